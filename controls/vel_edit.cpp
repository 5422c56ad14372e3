#include "controls/vel_edit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

#include "controls/vel_accessible.h"
#include "controls/vel_drawing.h"
#include "controls/vel_input.h"

namespace murmova {

CVelEdit::CVelEdit(QWidget* parent) : QLineEdit(parent) {
    InstallVelAccessibility();
    setFrame(false);
    // These margins put the edited text exactly where the framed look draws it, so the text
    // does not jump when the edit gains or loses the focus.
    setTextMargins(2, 1, 2, 0);
    // The left and middle buttons take the focus themselves; the right button resets the value
    // and must not focus the edit, which Qt's click focus would do.
    setFocusPolicy(Qt::TabFocus);
    // Dropped text would change what the edit shows without a commit, leaving it showing a
    // value that is not the one in use.
    setAcceptDrops(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(kVelWhite));
    colours.setColor(QPalette::Text, QColor(kVelInk));
    setPalette(colours);
    connect(qApp, &QApplication::focusChanged, this, &CVelEdit::OnFocusChanged);
}

void CVelEdit::SelectAll() {
    const int length = static_cast<int>(text().size());
    setSelection(length, -length);
}

void CVelEdit::CommitAsUser(const QString& text) {
    setText(text);
    if (m_combiner != nullptr)
        m_combiner->Sync(this);
}

QRect CVelEdit::CharacterRect(int offset) const {
    const QString shown = text();
    if (offset < 0 || offset >= shown.size())
        return QRect();
    // Measured from the cursor, whose rectangle is centred on it.
    const QRect cursor = cursorRect();
    const QFontMetrics metrics(font());
    const int x = cursor.left() + cursor.width() / 2 +
                  metrics.horizontalAdvance(shown.left(offset)) -
                  metrics.horizontalAdvance(shown.left(cursorPosition()));
    return QRect(x, cursor.top(), metrics.horizontalAdvance(shown.at(offset)), metrics.height());
}

void CVelEdit::SetTextOffsetY(int pixels) {
    m_textOffsetY = pixels;
    update();
}

void CVelEdit::resizeEvent(QResizeEvent* event) {
    if (event->size().height() != event->oldSize().height()) {
        // Negative for edits taller than 7 pixels; only the magnitude counts.
        const int tenths = (7 - height()) * 768 / logicalDpiY();
        setFont(VelPointFont(QString::fromUtf16(kVelFacePGothic), tenths, logicalDpiY()));
    }
    QLineEdit::resizeEvent(event);
}

void CVelEdit::paintEvent(QPaintEvent* event) {
    if (hasFocus() && !isReadOnly()) {
        QLineEdit::paintEvent(event);
        return;
    }
    PaintFramed();
}

void CVelEdit::PaintFramed() {
    QPainter painter(this);
    const QRect client = rect();
    DrawVelSunkenFrame(painter, client);
    painter.fillRect(VelSunkenInterior(client),
                     QColor(HasState(VS_HOVER) ? kVelHoverTint : kVelWhite));
    painter.setPen(QColor(kVelInk));
    painter.setFont(font());
    const int top = 2 - m_textOffsetY;
    const QRect textRect(4, top, client.width() - 8, client.height() - 1 - top);
    DrawVelText(painter, textRect, alignment(), displayText());
}

void CVelEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Consumed, so a dialog's default button does not fire as well.
            if (m_combiner != nullptr) {
                m_combiner->Sync(this);
            }
            SelectAll();
            event->accept();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (m_combiner == nullptr) {
                break;
            }
            m_combiner->Wheel(this, Qt::NoModifier, event->key() == Qt::Key_Up ? 120 : -120);
            SelectAll();
            event->accept();
            return;
        case Qt::Key_Space:
            // A number has no spaces; the key goes to the parent instead.
            ForwardKeyToParent(*this, *event);
            event->accept();
            return;
        default:
            break;
    }
    QLineEdit::keyPressEvent(event);
}

void CVelEdit::focusInEvent(QFocusEvent* event) {
    if (isReadOnly()) {
        // OnFocusChanged hands the focus back.
        return;
    }
    update();
    QLineEdit::focusInEvent(event);
}

void CVelEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    update();
    if (m_combiner != nullptr && !isReadOnly()) {
        m_combiner->Sync(this);
    }
}

void CVelEdit::OnFocusChanged(QWidget* previous, QWidget* current) {
    if (current != this || !isReadOnly()) {
        return;
    }
    if (previous != nullptr) {
        previous->setFocus(Qt::OtherFocusReason);
    } else {
        clearFocus();
    }
}

void CVelEdit::mousePressEvent(QMouseEvent* event) {
    if (isReadOnly()) {
        event->accept();
        return;
    }
    const bool hadFocus = hasFocus();
    switch (event->button()) {
        case Qt::LeftButton:
            setFocus(Qt::MouseFocusReason);
            QLineEdit::mousePressEvent(event);
            if (!hadFocus) {
                SelectAll();
            }
            update();
            return;
        case Qt::MiddleButton:
            // Focus and select, but no paste of the X11 selection into a number.
            setFocus(Qt::MouseFocusReason);
            if (!hadFocus) {
                SelectAll();
            }
            event->accept();
            return;
        case Qt::RightButton:
            if (m_combiner != nullptr) {
                m_combiner->Reset(this);
            }
            event->accept();
            return;
        default:
            QLineEdit::mousePressEvent(event);
            return;
    }
}

void CVelEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (isReadOnly() || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void CVelEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (isReadOnly() || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

void CVelEdit::mouseMoveEvent(QMouseEvent* event) {
    if (isReadOnly()) {
        event->accept();
        return;
    }
    QLineEdit::mouseMoveEvent(event);
}

void CVelEdit::wheelEvent(QWheelEvent* event) {
    const int delta = std::clamp(event->angleDelta().y(), -32768, 32767);
    // No vertical turn (a sideways scroll, the end of a touchpad gesture): not a step.
    if (m_combiner == nullptr || delta == 0) {
        QLineEdit::wheelEvent(event);
        return;
    }
    m_combiner->Wheel(this, event->modifiers(), static_cast<short>(delta));
    SelectAll();
    event->accept();
}

void CVelEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The right button resets the value; a menu on top of that would only get in the way.
    event->accept();
}

void CVelEdit::enterEvent(QEnterEvent* event) {
    if (!isReadOnly() && SetState(VS_HOVER, true)) {
        update();
    }
    QLineEdit::enterEvent(event);
}

void CVelEdit::leaveEvent(QEvent* event) {
    if (SetState(VS_HOVER, false)) {
        update();
    }
    QLineEdit::leaveEvent(event);
}

void CVelEdit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ReadOnlyChange) {
        const bool readOnly = isReadOnly();
        setFocusPolicy(readOnly ? Qt::NoFocus : Qt::TabFocus);
        if (readOnly) {
            SetState(VS_HOVER, false);
            if (hasFocus()) {
                clearFocus();
            }
        }
        update();
    }
    QLineEdit::changeEvent(event);
}

}  // namespace murmova
