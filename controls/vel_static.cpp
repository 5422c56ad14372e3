/*
 * Paints a label as one of two pictures or as text. The enter and leave events flip the VS_HOVER
 * bit and repaint only when it changes; paintEvent reads that bit to pick the picture and falls
 * back to text when the picked one is null.
 */
#include "controls/vel_static.h"

#include <QPainter>

#include "controls/vel_drawing.h"

namespace murmova {

CVelStatic::CVelStatic(QWidget* parent) : QLabel(parent) {}

bool CVelStatic::LoadBitmaps(int normal, int hover) {
    m_bitmapNormal = LoadVelBitmap(normal);
    m_bitmapHover = LoadVelBitmap(hover);
    update();
    return (normal < 0 || !m_bitmapNormal.isNull()) && (hover < 0 || !m_bitmapHover.isNull());
}

void CVelStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& picture = HasState(VS_HOVER) ? m_bitmapHover : m_bitmapNormal;
    if (!picture.isNull()) {
        DrawVelPicture(painter, rect(), picture);
        return;
    }
    // At 96 dpi a label 21 pixels high gives 20 * 768 / 96 = 160; the integer division drops any
    // remainder.
    const int tenths = (height() - 1) * 768 / logicalDpiY();
    painter.setFont(VelPointFont(QString::fromUtf16(kVelFaceUiGothic), tenths, logicalDpiY()));
    painter.setPen(palette().color(QPalette::WindowText));
    DrawVelText(painter, rect(), alignment(), text());
}

void CVelStatic::enterEvent(QEnterEvent* event) {
    if (SetState(VS_HOVER, true)) {
        update();
    }
    QLabel::enterEvent(event);
}

void CVelStatic::leaveEvent(QEvent* event) {
    if (SetState(VS_HOVER, false)) {
        update();
    }
    QLabel::leaveEvent(event);
}

}  // namespace murmova
