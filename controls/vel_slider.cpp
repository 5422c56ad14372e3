#include "controls/vel_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "controls/vel_accessible.h"

namespace murmova {

CVelSlider::CVelSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // The left button takes the focus itself (see mousePressEvent): the right button resets
    // the value and must not move the focus, which Qt's click focus would do.
    setFocusPolicy(Qt::TabFocus);
    // paintEvent covers every pixel (interior and frame).
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_shownPosition = value();
    InstallVelAccessibility();
}

void CVelSlider::SetFillColors(QColor fill, QColor fillFocused) {
    m_fillColor = fill;
    m_fillColorFocused = fillFocused;
    update();
}

void CVelSlider::SetCenterFill(bool on) {
    m_centerFill = on;
    update();
}

bool CVelSlider::SetMeterPosition(double position) {
    const QRect channel = ChannelRect();
    const int w = ThumbWidth();
    const double span = static_cast<double>(maximum()) - minimum();
    const double travel = channel.width() - w;
    const double steps = span > 0 ? std::clamp(position - minimum(), 0.0, span) : 0.0;
    // Rounded up as ThumbRect rounds, so that a level at the thumb's position meets its centre.
    const int offset = span > 0 ? static_cast<int>(std::ceil(steps * travel / span - 1e-9)) : 0;
    const int x = channel.left() + w / 2 + offset;
    if (x == m_meterX) {
        return false;
    }
    m_meterX = x;
    update(channel);
    return true;
}

void CVelSlider::SetMeterColors(QColor color, QColor beyondColor) {
    m_meterColor = color;
    m_meterBeyondColor = beyondColor;
    update();
}

int CVelSlider::ThumbWidth() const {
    // Odd, so that the thumb has a centre column over the position.
    return std::max(5, (height() / 2) | 1);
}

QRect CVelSlider::ChannelRect() const {
    const int w = ThumbWidth();
    // The channel starts one thumb width in, so the thumb at the minimum clears the frame;
    // a slider too narrow for that still gets a channel wider than its thumb.
    const int channelWidth = std::max(width() - 2 * w, w + 1);
    return QRect(w, 6, channelWidth, std::max(0, height() - 11));
}

QRect CVelSlider::ThumbRect(int position) const {
    const QRect channel = ChannelRect();
    const int w = ThumbWidth();
    const long long span = static_cast<long long>(maximum()) - minimum();
    const long long travel = channel.width() - w;
    long long offset = 0;
    if (span > 0) {
        // Rounded up, so that clicking a thumb's centre gives its position back wherever the
        // channel has at least a pixel per position (PositionFromX rounds down).
        const long long steps =
            std::clamp<long long>(static_cast<long long>(position) - minimum(), 0, span);
        offset = (steps * travel + span - 1) / span;
    }
    return QRect(channel.left() + static_cast<int>(offset), 4, w, std::max(0, height() - 7));
}

int CVelSlider::PositionFromX(int x) const {
    const int w = ThumbWidth();
    const long long span = static_cast<long long>(maximum()) - minimum();
    const long long travel = ChannelRect().width() - w;
    // The channel's left is one thumb width in, so its first thumb centre is at 3w/2.
    const long long position = minimum() + span * (x - 3 * w / 2) / travel;
    return static_cast<int>(std::clamp<long long>(position, INT_MIN, INT_MAX));
}

bool CVelSlider::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::HoverLeave:
            // The style's hover highlighting repaints the whole slider on every move; the kit
            // paints its own hover state, from the enter and leave events.
            return true;
        default:
            return QSlider::event(event);
    }
}

void CVelSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    painter.fillRect(VelSunkenInterior(client),
                     QColor(HasState(VS_HOVER) ? kVelHoverTint : kVelWhite));
    if (minimum() != maximum()) {
        const QRect channel = ChannelRect();
        const QRect thumb = ThumbRect();
        // One past the thumb's centre column: the fill reaches the position itself.
        const int x = thumb.left() + thumb.width() / 2 + 1;
        int from = channel.left();
        int to = x;
        if (m_centerFill) {
            const int mid = channel.left() + channel.width() / 2;
            from = std::min(x, mid);
            to = std::max(x, mid);
        }
        painter.fillRect(QRect(from, channel.top(), to - from, channel.height()),
                         hasFocus() ? m_fillColorFocused : m_fillColor);
        if (m_meterX >= 0) {
            // The middle third of the channel, so that the fill shows above and below it.
            const int bandTop = channel.top() + channel.height() / 3;
            const int bandHeight = channel.height() - 2 * (channel.height() / 3);
            const int end = channel.left() + channel.width();
            // Where the band passes the thumb's centre column.
            const int split = std::clamp(x - 1, m_meterX, end);
            if (split > m_meterX)
                painter.fillRect(QRect(m_meterX, bandTop, split - m_meterX, bandHeight),
                                 m_meterBeyondColor);
            painter.fillRect(QRect(split, bandTop, end - split, bandHeight), m_meterColor);
        }
        painter.fillRect(thumb, QColor(kVelThumbGrey));
        painter.fillRect(thumb.adjusted(1, 1, -1, -1), QColor(kVelWhite));
    }
    DrawVelSunkenFrame(painter, client);
}

void CVelSlider::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::RightButton) {
        if (m_combiner != nullptr) {
            m_combiner->Reset(this);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (minimum() == maximum()) {
        return;
    }
    const int x = event->position().toPoint().x();
    const QRect channel = ChannelRect();
    if (x < channel.left()) {
        MoveAndReport(minimum(), kThumbPosition);
        return;
    }
    if (x >= channel.left() + channel.width()) {
        MoveAndReport(maximum(), kThumbPosition);
        return;
    }
    MoveAndReport(PositionFromX(x), kThumbPosition);
    m_dragging = true;
}

void CVelSlider::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (m_dragging && !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a popup took the mouse): the drag is over.
        m_dragging = false;
    }
    if (!m_dragging) {
        return;
    }
    const int x = event->position().toPoint().x();
    const QRect channel = ChannelRect();
    int position = 0;
    if (x < channel.left()) {
        position = minimum();
    } else if (x >= channel.left() + channel.width()) {
        position = maximum();
    } else {
        position = std::clamp(PositionFromX(x), minimum(), maximum());
    }
    if (position != value()) {
        MoveAndReport(position, kThumbTrack);
    }
}

void CVelSlider::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
    }
}

void CVelSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void CVelSlider::wheelEvent(QWheelEvent* event) {
    const int delta = std::clamp(event->angleDelta().y(), -32768, 32767);
    // A sideways scroll, or the empty event that ends a touchpad gesture, turns nothing; a
    // binding would still take it as a step (a choice steps down for any delta not above 0).
    if (delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_combiner != nullptr) {
        m_combiner->Wheel(this, event->modifiers(), static_cast<short>(delta));
        return;
    }
    // One notch of 120 moves 20 positions.
    const int before = value();
    setValue(before + delta / 6);
    if (value() != before) {
        Report(kThumbTrack);
    }
}

void CVelSlider::keyPressEvent(QKeyEvent* event) {
    SliderAction action = SliderNoAction;
    ScrollCode code = kLineUp;
    switch (event->key()) {
        // Up raises the position and Down lowers it; Page Up and Page Down keep the
        // trackbar's meaning (Page Up lowers).
        case Qt::Key_Left:
        case Qt::Key_Down:
            action = SliderSingleStepSub;
            code = kLineUp;
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            action = SliderSingleStepAdd;
            code = kLineDown;
            break;
        case Qt::Key_PageUp:
            action = SliderPageStepSub;
            code = kPageUp;
            break;
        case Qt::Key_PageDown:
            action = SliderPageStepAdd;
            code = kPageDown;
            break;
        case Qt::Key_Home:
            action = SliderToMinimum;
            code = kTop;
            break;
        case Qt::Key_End:
            action = SliderToMaximum;
            code = kBottom;
            break;
        default:
            event->ignore();
            return;
    }
    event->accept();
    const int before = value();
    triggerAction(action);
    if (value() != before) {
        Report(code);
    }
}

void CVelSlider::contextMenuEvent(QContextMenuEvent* event) {
    // The right button resets; there is no menu, and the parent gets none either.
    event->accept();
}

void CVelSlider::enterEvent(QEnterEvent* event) {
    if (SetState(VS_HOVER, true)) {
        update();
    }
    QSlider::enterEvent(event);
}

void CVelSlider::leaveEvent(QEvent* event) {
    if (SetState(VS_HOVER, false)) {
        update();
    }
    QSlider::leaveEvent(event);
}

void CVelSlider::sliderChange(SliderChange change) {
    if (change != SliderValueChange) {
        m_shownPosition = value();
        QSlider::sliderChange(change);
        return;
    }
    // Only the span the thumb swept changes: both thumbs and the fill between them.
    const QRect before = ThumbRect(m_shownPosition);
    const QRect after = ThumbRect(value());
    const int left = std::min(before.left(), after.left());
    const int right = std::max(before.left() + before.width(), after.left() + after.width());
    update(QRect(left, before.top(), right - left, before.height() + 1));
    m_shownPosition = value();
}

void CVelSlider::MoveAndReport(int position, ScrollCode code) {
    setValue(position);
    Report(code);
}

void CVelSlider::Report(ScrollCode code) {
    emit HScroll(code, value());
    if (m_combiner != nullptr) {
        m_combiner->Sync(this);
    }
}

}  // namespace murmova
