#include "controls/vel_button.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "controls/vel_accessible.h"
#include "controls/vel_drawing.h"

namespace murmova {

CVelButton::CVelButton(QWidget* parent) : QAbstractButton(parent) {
    // The left button takes the focus in mousePressEvent; the other buttons must not.
    setFocusPolicy(Qt::TabFocus);
    InstallVelAccessibility();
}

bool CVelButton::LoadBitmaps(int normal, int hover, int pressed, int litNormal, int litHover,
                             int litPressed) {
    const std::array<int, kSlotCount> ids{normal, hover, pressed, litNormal, litHover, litPressed};
    bool allLoaded = true;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        m_bitmaps[slot] = LoadVelBitmap(ids[slot]);
        if (ids[slot] >= 0 && m_bitmaps[slot].isNull()) {
            allLoaded = false;
        }
    }
    updateGeometry();
    update();
    return allLoaded;
}

void CVelButton::SetLit(bool on) {
    if (SetState(VS_LIT, on)) {
        update();
        // A screen reader announces recording and playback from this change.
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void CVelButton::SetFramed(bool on) {
    m_framed = on;
    update();
}

void CVelButton::SetRound(bool on) {
    m_round = on;
    update();
}

QSize CVelButton::sizeHint() const {
    if (!m_bitmaps[kNormal].isNull()) {
        return m_bitmaps[kNormal].deviceIndependentSize().toSize();
    }
    return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(16, 10);
}

int CVelButton::ChooseSlot() const {
    const bool pushed = isDown();
    const bool hover = HasState(VS_HOVER);
    // Lit, the lit pictures are tried before the plain ones. Within a group the state's own
    // picture comes first (pushed, then hover), then the group's normal picture, so a single
    // picture serves every state.
    const int firstGroup = IsLit() ? kLitNormal : kNormal;
    for (int group = firstGroup; group >= 0; group -= kLitNormal) {
        const int pushedSlot = pushed ? group + kPressed : -1;
        const int hoverSlot = hover ? group + kHover : -1;
        for (int slot : {pushedSlot, hoverSlot, group + kNormal}) {
            if (slot >= 0 && !m_bitmaps[slot].isNull()) {
                return slot;
            }
        }
    }
    return -1;
}

void CVelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_round) {
        PaintRound(painter);
    } else {
        PaintPictures(painter);
    }
}

void CVelButton::PaintRound(QPainter& painter) {
    const QColor edge(hasFocus() ? kVelFocusBlue : kVelFrameGrey);
    const QColor face(HasState(VS_HOVER) ? kVelHoverTint : kVelWhite);
    const bool pressed = HasState(VS_PRESSED) && isDown();
    painter.fillRect(rect(), QColor(kVelRoundSurround));
    painter.setRenderHint(QPainter::Antialiasing);
    // The ellipse's box leaves room for the one-pixel shadow to the lower right.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -2.5, -1.5);
    const QRectF shifted = box.translated(1, 1);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(edge);
    painter.drawEllipse(pressed ? box : shifted);
    const QRectF faceBox = pressed ? shifted : box;
    painter.setBrush(face);
    painter.drawEllipse(faceBox);
    if (IsLit()) {
        const qreal inset = std::floor((faceBox.width() + 1) / 3);
        painter.setPen(QPen(QColor(kVelSignalRed), 1));
        painter.setBrush(QColor(kVelSignalRed));
        painter.drawEllipse(faceBox.adjusted(inset, inset, -inset, -inset));
    }
}

void CVelButton::PaintPictures(QPainter& painter) {
    QRect face = rect();
    if (m_framed) {
        const bool pressed = HasState(VS_PRESSED) && isDown();
        painter.fillRect(rect(), QColor(hasFocus() ? kVelFocusBlue : kVelFrameGrey));
        // Pressed, the face shifts one pixel down and to the right.
        face = pressed ? face.adjusted(2, 2, -1, -1) : face.adjusted(1, 1, -2, -2);
        painter.fillRect(face, QColor(HasState(VS_HOVER) ? kVelHoverTint : kVelWhite));
    }
    const int slot = ChooseSlot();
    if (slot >= 0) {
        DrawVelPicture(painter, face, m_bitmaps[slot]);
    } else {
        painter.setFont(VelCellHeightFont((face.height() - 2) * 18 / VelDialogBaseUnitHeight()));
        painter.setPen(palette().color(QPalette::ButtonText));
        DrawVelText(painter, face, Qt::AlignHCenter, text());
    }
    // Lit without a lit picture: a red mark in the face's top-left corner says so.
    if (IsLit() && slot < kLitNormal) {
        painter.fillRect(QRect(face.topLeft(), QSize(3, 3)), QColor(kVelSignalRed));
    }
}

void CVelButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        SetState(VS_PRESSED, true);
        setFocus(Qt::MouseFocusReason);
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void CVelButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        SetState(VS_PRESSED, false);
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void CVelButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click presses nothing, so the pair clicks once.
    update();
    event->accept();
}

void CVelButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            QMetaObject::invokeMethod(
                this, [this] { emit clicked(isChecked()); }, Qt::QueuedConnection);
            update();
            event->accept();
            return;
        default:
            QAbstractButton::keyPressEvent(event);
    }
}

void CVelButton::keyReleaseEvent(QKeyEvent* event) {
    // The press has clicked already; Qt's button would click again on the release.
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void CVelButton::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

void CVelButton::enterEvent(QEnterEvent* event) {
    if (SetState(VS_HOVER, true)) {
        update();
    }
    QAbstractButton::enterEvent(event);
}

void CVelButton::leaveEvent(QEvent* event) {
    if (SetState(VS_HOVER, false)) {
        update();
    }
    QAbstractButton::leaveEvent(event);
}

}  // namespace murmova
