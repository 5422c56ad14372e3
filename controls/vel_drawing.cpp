#include "controls/vel_drawing.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace murmova {
namespace {

// The Windows faces the controls name are not on Linux; IPA's proportional Gothic is the
// closest in shape and covers the Japanese labels, its fixed-pitch sibling is the fallback.
void RegisterFaceSubstitutes() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList substitutes{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")};
        QFont::insertSubstitutions(QString::fromUtf16(kVelFaceUiGothic), substitutes);
        QFont::insertSubstitutions(QString::fromUtf16(kVelFacePGothic), substitutes);
    });
}

// a * b / c rounded half away from zero, as the platform's point-size conversion does.
int MulDiv(int a, int b, int c) {
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

}  // namespace

void DrawVelSunkenFrame(QPainter& painter, const QRect& client) {
    const QColor grey(kVelFrameGrey);
    const int l = client.left();
    const int t = client.top();
    const int w = client.width();
    const int h = client.height();
    painter.fillRect(QRect(l, t, w, 2), grey);
    painter.fillRect(QRect(l, t + h - 1, w, 1), grey);
    painter.fillRect(QRect(l, t + 2, 2, h - 3), grey);
    painter.fillRect(QRect(l + w - 1, t + 2, 1, h - 3), grey);
}

QRect VelSunkenInterior(const QRect& client) {
    return QRect(client.left() + 2, client.top() + 2, client.width() - 3, client.height() - 3);
}

QFont VelPointFont(const QString& face, int tenthsOfPoint, int dpiY) {
    RegisterFaceSubstitutes();
    QFont font = QApplication::font();
    font.setFamily(face);
    const int pixels = std::abs(MulDiv(dpiY, tenthsOfPoint, 720));
    if (pixels > 0) {
        font.setPixelSize(pixels);
    }
    return font;
}

QFont VelCellHeightFont(int cellHeight) {
    QFont font = QApplication::font();
    if (cellHeight <= 0) {
        return font;
    }
    // A line is taller than the em by the face's own leading; scale the em to hit the cell.
    font.setPixelSize(cellHeight);
    const int line = QFontMetrics(font).height();
    if (line > 0 && line != cellHeight) {
        font.setPixelSize(std::max(1, cellHeight * cellHeight / line));
    }
    return font;
}

int VelDialogBaseUnitHeight() {
    return std::max(1, QFontMetrics(QApplication::font()).height());
}

void DrawVelText(QPainter& painter, const QRect& rect, Qt::Alignment alignment,
                 const QString& text) {
    Qt::Alignment horizontal = alignment & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
    if (horizontal == 0) {
        horizontal = Qt::AlignLeft;
    }
    painter.drawText(rect, int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), text);
}

QPoint VelPicturePosition(const QRect& target, const QSize& picture) {
    return QPoint(target.left() + (target.width() - picture.width()) / 2,
                  target.top() + (target.height() - picture.height()) / 2);
}

void DrawVelPicture(QPainter& painter, const QRect& target, const QPixmap& picture) {
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.drawPixmap(VelPicturePosition(target, picture.deviceIndependentSize().toSize()),
                       picture);
    painter.restore();
}

QString VelBitmapPath(int id, const QString& folder, int scale) {
    const QString inFolder = folder.isEmpty() ? QString() : folder + u'/';
    const QString size = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
    return QStringLiteral(":/bitmaps/%1%2%3.png").arg(inFolder, QString::number(id), size);
}

namespace {

QString g_bitmapFolder;

QPixmap LoadVelBitmapFrom(const QString& folder, int id) {
    // On a high-density screen the picture rendered at twice its size keeps it sharp; its
    // device pixel ratio makes it cover the same logical area as the plain one.
    if (qGuiApp != nullptr && qGuiApp->devicePixelRatio() > 1.0) {
        QPixmap sharp(VelBitmapPath(id, folder, 2));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return sharp;
        }
    }
    return QPixmap(VelBitmapPath(id, folder));
}

}  // namespace

QPixmap LoadVelBitmap(int id) {
    if (id < 0 || id > 0xFFFF) {
        return QPixmap();
    }
    if (!g_bitmapFolder.isEmpty()) {
        QPixmap inFolder = LoadVelBitmapFrom(g_bitmapFolder, id);
        if (!inFolder.isNull()) {
            return inFolder;
        }
    }
    return LoadVelBitmapFrom(QString(), id);
}

void SetVelBitmapFolder(const QString& folder) {
    g_bitmapFolder = folder;
}

}  // namespace murmova
