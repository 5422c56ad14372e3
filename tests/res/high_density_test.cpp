// Runs with QT_SCALE_FACTOR=2: every logical pixel is two device pixels wide and high.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include "controls/vel_button.h"
#include "controls/vel_drawing.h"
#include "res/resources.h"
#include "tests/res/picture_sizes.h"

namespace murmova {
namespace {

QImage Argb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The picture of `id` in `folder` ("" or "en"), at twice its size or at its size.
QImage SharpPicture(int id, const QString& folder = {}) {
    return Argb(QImage(VelBitmapPath(id, folder, 2)));
}
QImage PlainPicture(int id, const QString& folder) {
    return Argb(QImage(VelBitmapPath(id, folder)));
}

// Pixels of `image` inside `area` that differ from `picture` placed at the area's corner.
int DifferingPixels(const QImage& image, const QRect& area, const QImage& picture) {
    int differing = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            differing += image.pixel(area.x() + x, area.y() + y) != picture.pixel(x, y);
    return differing;
}

// Mean absolute difference per channel between `picture` and `sharp` shrunk to its size.
double MeanDifference(const QImage& picture, const QImage& sharp) {
    const QImage shrunk =
        sharp.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb a = picture.pixel(x, y), b = shrunk.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        }
    }
    return sum / (3.0 * picture.width() * picture.height());
}

TEST(HighDensity, TheScreenHasTwoDevicePixelsPerLogicalPixel) {
    EXPECT_EQ(qGuiApp->devicePixelRatio(), 2.0);
}

// Each picture, in each language, is the twice-size rendering of the same source, at its
// logical size.
TEST(HighDensity, EveryPictureLoadsSharpAtItsLogicalSize) {
    for (const QString& folder : {QString(), QStringLiteral("en")}) {
        SCOPED_TRACE(folder.toStdString());
        SetVelBitmapFolder(folder);
        for (const PictureSize& expected : kPictureSizes) {
            SCOPED_TRACE(expected.id);
            const QPixmap picture = LoadBitmapResource(expected.id);
            ASSERT_FALSE(picture.isNull());
            EXPECT_EQ(picture.devicePixelRatio(), 2.0);
            EXPECT_EQ(picture.deviceIndependentSize().toSize(),
                      QSize(expected.width, expected.height));
            const QImage sharp = SharpPicture(expected.id, folder);
            ASSERT_EQ(sharp.size(), QSize(2 * expected.width, 2 * expected.height));
            EXPECT_EQ(Argb(picture.toImage()), sharp);
            // Shrunk, it is the plain picture, give or take the edges' smoothing.
            EXPECT_LT(MeanDifference(PlainPicture(expected.id, folder), sharp), 4.0);
        }
    }
    SetVelBitmapFolder(QString());
}

// A button shows the sharp picture pixel for pixel, centred in its logical rectangle; the
// picture's logical size is what the layout sees.
TEST(HighDensity, ButtonDrawsTheSharpPictureInItsLogicalPlace) {
    const struct {
        int dim, lit;
        QSize button, picture;
    } buttons[] = {
        {kBitmapRecordingDim, kBitmapRecordingLit, {124, 143}, {124, 142}},
        {kBitmapPlaybackDim, kBitmapPlaybackLit, {154, 120}, {154, 120}},
        {kBitmapExitNormal, kBitmapExitNormal, {84, 32}, {87, 33}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.dim);
        CVelButton button;
        button.SetFramed(false);
        ASSERT_TRUE(button.LoadBitmaps(b.dim, b.dim, b.dim, b.lit, b.lit, b.lit));
        EXPECT_EQ(button.sizeHint(), b.picture);
        button.resize(b.button);
        for (const bool lit : {false, true}) {
            button.SetLit(lit);
            const QPixmap grabbed = button.grab();
            EXPECT_EQ(grabbed.devicePixelRatio(), 2.0);
            const QImage image = Argb(grabbed.toImage());
            ASSERT_EQ(image.size(), 2 * b.button);
            // The picture's corner, in device pixels; a wider picture overhangs both sides.
            const QPoint corner = 2 * QPoint((b.button.width() - b.picture.width()) / 2,
                                             (b.button.height() - b.picture.height()) / 2);
            const QImage sharp = SharpPicture(lit ? b.lit : b.dim);
            const QRect shown = QRect(QPoint(0, 0), image.size()) & QRect(corner, sharp.size());
            EXPECT_EQ(DifferingPixels(image, shown, sharp.copy(shown.translated(-corner))), 0);
        }
    }
}

}  // namespace
}  // namespace murmova
