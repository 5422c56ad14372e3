/*
 * Shows a marker on a two-axis pad and ties it to two floats and their edits: X runs exponentially
 * around 100, Y linearly around 0. Mouse and arrow keys go through SetMarker, which snaps to steps
 * and then writes values and texts. The edits work the other way: Sync, Reset and Wheel parse the
 * text, limit it and move the marker without snapping the value. The background is a stored
 * pixmap, rebuilt when size, margin or picture changes.
 */
#include "controls/vel_pad.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "controls/scan_number.h"
#include "controls/vel_drawing.h"
#include "controls/vel_edit.h"

namespace murmova {
namespace {

constexpr int kMarkerHalf = 3;  // the marker is the 7 x 7 square around its position

// The edit's text read as "%f"; `otherwise` when it begins with no number or with NaN.
double EditNumber(const CVelEdit& edit, double otherwise) {
    const QByteArray text = edit.text().toUtf8();
    float value = 0;
    return ScanFloat(text.constData(), value) && !std::isnan(value) ? value : otherwise;
}

// Snaps one axis: the offset is held to +-half; the edge is step +-steps; elsewhere the step
// and then the pixel offset are rounded half away from zero.
void SnapAxis(double offset, int half, int steps, int& point, int& step) {
    // An axis too small to draw has a half of 0; the marker stays in its centre and the division
    // by the step size is not reached.
    if (half <= 0) {
        point = 0;
        step = 0;
    } else if (offset <= -half) {
        point = -half;
        step = -steps;
    } else if (offset >= half) {
        point = half;
        step = steps;
    } else {
        // With half 50 and 12 steps a step is 4.17 pixels: offset 10 is 2.4 steps, so step 2,
        // drawn at 8.33, thus pixel 8. The published value comes from the step, not from the
        // rounded pixel.
        const double size = static_cast<double>(half) / steps;
        step = static_cast<int>(std::round(offset / size));
        point = static_cast<int>(std::round(step * size));
    }
}

}  // namespace

CVelPad::CVelPad(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CVelPad::SetMargin(int pixels) {
    m_margin = std::max(0, pixels);
    RenderBackground();
    update();
}

void CVelPad::SetScale(int steps, int octaves, int rangeY) {
    // All three are divisors further down; the floor of 1 keeps those divisions defined.
    m_steps = std::max(1, steps);
    m_octaves = std::max(1, octaves);
    m_rangeY = std::max(1, rangeY);
    update();
}

// Both pointers are borrowed and may be null. The float's present content is neither read nor
// shown. Becoming the edit's binding is what brings its commits, steps and resets to this pad.
void CVelPad::SetAxisX(float* value, CVelEdit* edit) {
    m_valueX = value;
    m_editX = edit;
    if (edit != nullptr) {
        edit->SetCombiner(this);
    }
}

void CVelPad::SetAxisY(float* value, CVelEdit* edit) {
    m_valueY = value;
    m_editY = edit;
    if (edit != nullptr) {
        edit->SetCombiner(this);
    }
}

bool CVelPad::LoadBackground(int id) {
    m_background = LoadVelBitmap(id);
    RenderBackground();
    update();
    return !m_background.isNull();
}

QRect CVelPad::Area() const {
    const int inset = 2 + m_margin;
    return QRect(inset, inset, std::max(0, width() - 1 - m_margin - inset),
                 std::max(0, height() - 1 - m_margin - inset));
}

int CVelPad::HalfWidth() const {
    // Dividing before doubling makes the half even, so the quarter marks fall on whole pixels: an
    // area of 191 gives 47 * 2 = 94, with quarters at 47.
    return Area().width() / 4 * 2;
}
int CVelPad::HalfHeight() const {
    return Area().height() / 4 * 2;
}

QPoint CVelPad::Centre() const {
    const QRect area = Area();
    return QPoint(area.left() + HalfWidth(), area.top() + HalfHeight());
}

double CVelPad::StepWidth() const {
    return static_cast<double>(HalfWidth()) / m_steps;
}
double CVelPad::StepHeight() const {
    return static_cast<double>(HalfHeight()) / m_steps;
}

void CVelPad::SetMarker(double dx, double dy, Qt::KeyboardModifiers locks) {
    // Control leaves X alone, Shift leaves Y alone, and both together move nothing. A locked axis
    // is not published either, so a typed value between two steps survives.
    const bool moveX = !(locks & Qt::ControlModifier);
    const bool moveY = !(locks & Qt::ShiftModifier);
    if (moveX) {
        SnapAxis(dx, HalfWidth(), m_steps, m_pointX, m_stepX);
    }
    if (moveY) {
        SnapAxis(dy, HalfHeight(), m_steps, m_pointY, m_stepY);
    }
    InvalidateMarker();
    if (moveX) {
        PublishX();
    }
    if (moveY) {
        PublishY();
    }
}

// Repaints the squares where the marker was and where it goes, so the new point must be set before
// the call. The position recorded here is also where the arrow keys step from.
void CVelPad::InvalidateMarker() {
    const QPoint centre = Centre();
    const QSize square(2 * kMarkerHalf + 1, 2 * kMarkerHalf + 1);
    const QPoint corner(kMarkerHalf, kMarkerHalf);
    update(QRect(centre + QPoint(m_drawnX, m_drawnY) - corner, square));
    update(QRect(centre + QPoint(m_pointX, m_pointY) - corner, square));
    m_drawnX = m_pointX;
    m_drawnY = m_pointY;
}

void CVelPad::PublishX() {
    // Equal steps multiply by an equal factor: with 2 octaves and 12 steps, step 6 gives 100 *
    // 2^(2 * 6 / 12) = 200 and step -12 gives 25.
    const double value = 100.0 * std::exp2(static_cast<double>(m_octaves) * m_stepX / m_steps);
    if (m_valueX != nullptr) {
        *m_valueX = static_cast<float>(value);
    }
    if (m_editX != nullptr) {
        m_editX->setText(QString::asprintf("%3.2f", value));
    }
}

void CVelPad::PublishY() {
    // Rows grow downwards but the value grows upwards, hence the minus: with range 12 and 12
    // steps, step -3 publishes 3.00.
    const double value = -static_cast<double>(m_rangeY) * m_stepY / m_steps;
    if (m_valueY != nullptr) {
        *m_valueY = static_cast<float>(value);
    }
    if (m_editY != nullptr) {
        m_editY->setText(QString::asprintf("%2.2f", value));
    }
}

double CVelPad::SyncX() {
    double value = EditNumber(*m_editX, 100.0);
    // The logarithm needs a positive number; zero and negative input become 100.
    if (!(value > 0)) {
        value = 100.0;
    }
    // With 2 octaves, 800 gives log2(8) / 2 = 1.5, held to 1 and written back as 400; 200 gives
    // 0.5, halfway from the centre to the right edge.
    const double ratio = std::clamp(std::log2(value / 100.0) / m_octaves, -1.0, 1.0);
    value = 100.0 * std::exp2(m_octaves * ratio);
    if (m_valueX != nullptr) {
        *m_valueX = static_cast<float>(value);
    }
    m_editX->setText(QString::asprintf("%2.2f", value));
    m_pointX = static_cast<int>(std::round(HalfWidth() * ratio));
    m_stepX = StepWidth() > 0 ? static_cast<int>(std::round(m_pointX / StepWidth())) : 0;
    return value;
}

double CVelPad::SyncY() {
    const double value = std::clamp(EditNumber(*m_editY, 0.0), -double(m_rangeY), double(m_rangeY));
    if (m_valueY != nullptr) {
        *m_valueY = static_cast<float>(value);
    }
    m_editY->setText(QString::asprintf("%2.2f", value));
    // With range 12 and a half height of 96, the value 3 puts the marker 24 pixels above the
    // centre.
    m_pointY = static_cast<int>(std::round(-value * HalfHeight() / m_rangeY));
    m_stepY = StepHeight() > 0 ? static_cast<int>(std::round(m_pointY / StepHeight())) : 0;
    return value;
}

void CVelPad::Sync(QWidget* source) {
    // A null source would compare equal to an axis without an edit, and SyncX or SyncY would then
    // dereference that null edit.
    if (source == nullptr) {
        return;
    }
    if (source == m_editX) {
        SyncX();
    } else if (source == m_editY) {
        SyncY();
    } else {
        return;
    }
    InvalidateMarker();
}

void CVelPad::Reset(QWidget* source) {
    if (source == nullptr) {
        return;
    }
    if (source == m_editX) {
        m_editX->setText(QString::asprintf("%f", 100.0));
    } else if (source == m_editY) {
        m_editY->setText(QString::asprintf("%f", 0.0));
    } else {
        return;
    }
    Sync(source);
}

void CVelPad::Wheel(QWidget* source, Qt::KeyboardModifiers, short delta) {
    if (source == nullptr) {
        return;
    }
    const double notches = delta / 120.0;
    if (source == m_editX) {
        // SyncX first commits what the field holds, so the step starts from the limited value. A
        // notch is 1, rounded to a whole number: 120.4 goes up to 121. The closing Sync holds the
        // result to the range.
        const double value = std::round(SyncX() + notches);
        m_editX->setText(QString::asprintf("%2.2f", value));
    } else if (source == m_editY) {
        const double value = std::round((SyncY() + 0.1 * notches) * 10.0) / 10.0;
        m_editY->setText(QString::asprintf("%2.2f", value));
    } else {
        return;
    }
    Sync(source);
}

void CVelPad::RenderBackground() {
    const qreal ratio = devicePixelRatioF();
    m_offscreen = QPixmap(size() * ratio);
    m_offscreen.setDevicePixelRatio(ratio);
    QPainter painter(&m_offscreen);
    const QRect client = rect();
    const QRect interior = VelSunkenInterior(client);
    painter.fillRect(client, QColor(kVelWhite));
    if (!m_background.isNull()) {
        DrawVelPicture(painter, interior, m_background);
    }

    const QRect area = Area();
    const int x0 = area.left();
    const int y0 = area.top();
    const int hx = HalfWidth();
    const int hy = HalfHeight();
    const int cx = x0 + hx;
    const int cy = y0 + hy;
    const int tick = width() / 32;
    const int smallTick = width() / 64;
    // Width 0 is Qt's cosmetic pen, one device pixel wide at whatever ratio.
    painter.setPen(QPen(QColor(kVelThumbGrey), 0));
    // The axes through the centre, with ticks at their ends and at the quarters.
    painter.drawLine(x0, cy, x0 + 2 * hx, cy);
    painter.drawLine(cx, y0, cx, y0 + 2 * hy);
    for (int x : {x0, x0 + 2 * hx}) {
        painter.drawLine(x, cy - tick, x, cy + tick);
    }
    for (int y : {y0, y0 + 2 * hy}) {
        painter.drawLine(cx - tick, y, cx + tick, y);
    }
    for (int x : {x0 + hx / 2, x0 + 3 * hx / 2}) {
        painter.drawLine(x, cy - smallTick, x, cy + smallTick);
    }
    for (int y : {y0 + hy / 2, y0 + 3 * hy / 2}) {
        painter.drawLine(cx - smallTick, y, cx + smallTick, y);
    }
    // Right-angled marks halfway to each corner, their arms towards the centre.
    for (int x : {x0 + hx / 2, x0 + 3 * hx / 2}) {
        for (int y : {y0 + hy / 2, y0 + 3 * hy / 2}) {
            const int towardsX = x < cx ? tick : -tick;
            const int towardsY = y < cy ? tick : -tick;
            painter.drawLine(x, y, x + towardsX, y);
            painter.drawLine(x, y, x, y + towardsY);
        }
    }
    DrawVelSunkenFrame(painter, client);
}

void CVelPad::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_offscreen);
    const QPoint marker = Centre() + QPoint(m_pointX, m_pointY);
    const QRect square(marker - QPoint(kMarkerHalf, kMarkerHalf),
                       QSize(2 * kMarkerHalf + 1, 2 * kMarkerHalf + 1));
    painter.fillRect(square, QColor(kVelInk));
    painter.fillRect(square.adjusted(1, 1, -1, -1), QColor(kVelSignalRed));
}

void CVelPad::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF offset = event->position() - QPointF(Centre());
    // Rounding down, not towards zero, keeps pixels equally wide on both sides of the centre: -0.4
    // belongs to -1, 0.4 to 0.
    SetMarker(std::floor(offset.x()), std::floor(offset.y()), event->modifiers());
    m_dragging = true;
    // An edit that loses the focus here commits through Sync. Its text is by then the one
    // SetMarker published, unless its axis was locked.
    setFocus(Qt::MouseFocusReason);
}

void CVelPad::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (m_dragging) {
        const QPointF offset = event->position() - QPointF(Centre());
        SetMarker(std::floor(offset.x()), std::floor(offset.y()), event->modifiers());
    }
}

void CVelPad::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        InvalidateMarker();
    }
}

void CVelPad::keyPressEvent(QKeyEvent* event) {
    // One step size plus a pixel from where the marker is drawn, so rounding lands on the
    // next step; the other axis stays.
    const double across = StepWidth() + 1;
    const double down = StepHeight() + 1;
    switch (event->key()) {
        case Qt::Key_Left:
            // The modifier is passed as a lock, whatever keys are held: Shift fixes Y, and Control
            // below fixes X.
            SetMarker(m_drawnX - across, m_drawnY, Qt::ShiftModifier);
            break;
        case Qt::Key_Right:
            SetMarker(m_drawnX + across, m_drawnY, Qt::ShiftModifier);
            break;
        case Qt::Key_Up:
            SetMarker(m_drawnX, m_drawnY - down, Qt::ControlModifier);
            break;
        case Qt::Key_Down:
            SetMarker(m_drawnX, m_drawnY + down, Qt::ControlModifier);
            break;
        case Qt::Key_Home:
            // The drawn position is cleared along with the point, so InvalidateMarker could no
            // longer find the old marker; the whole pad is repainted instead.
            m_pointX = m_pointY = m_stepX = m_stepY = 0;
            m_drawnX = m_drawnY = 0;
            update();
            PublishX();
            PublishY();
            setFocus(Qt::OtherFocusReason);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void CVelPad::enterEvent(QEnterEvent* event) {
    SetState(VS_HOVER, true);
    QWidget::enterEvent(event);
}

void CVelPad::leaveEvent(QEvent* event) {
    SetState(VS_HOVER, false);
    QWidget::leaveEvent(event);
}

void CVelPad::resizeEvent(QResizeEvent* event) {
    // Axes, ticks and frame are placed by the size, so the pixmap must be redrawn before the next
    // paint copies it.
    RenderBackground();
    QWidget::resizeEvent(event);
}

}  // namespace murmova
