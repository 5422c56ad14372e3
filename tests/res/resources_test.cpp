#include "res/resources.h"
#include "tests/res/picture_sizes.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

namespace murmova {
namespace {

QImage LoadImage(int id) {
    return QImage(BitmapResourcePath(id)).convertToFormat(QImage::Format_ARGB32);
}

// The pictures stand for opaque 24-bit bitmaps of exactly their sizes.
TEST(Pictures, HaveTheirSizesAndAreOpaque) {
    for (const PictureSize& expected : kPictureSizes) {
        SCOPED_TRACE(expected.id);
        const QImage image = LoadImage(expected.id);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(expected.width, expected.height));
        int transparent = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                transparent += qAlpha(image.pixel(x, y)) != 255;
        EXPECT_EQ(transparent, 0);
        // On an ordinary screen the plain picture, one device pixel per logical pixel.
        const QPixmap loaded = LoadBitmapResource(expected.id);
        EXPECT_EQ(loaded.size(), image.size());
        EXPECT_EQ(loaded.devicePixelRatio(), 1.0);
    }
}

TEST(Pictures, UnknownIdIsNull) {
    EXPECT_TRUE(LoadBitmapResource(134).isNull());
    EXPECT_TRUE(LoadResourceString(106).isEmpty());
}

// Counts the pixels of a strongly saturated colour whose hue lies within
// `hueTolerance` degrees of `hue`.
int CountVivid(const QImage& image, int hue, int hueTolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y)).toHsv();
            const int distance = std::abs(c.hsvHue() - hue);
            if (c.hsvSaturation() > 150 && c.value() > 120 &&
                std::min(distance, 360 - distance) <= hueTolerance)
                ++count;
        }
    }
    return count;
}

// The indicators are washed out while idle and lit in red (recording) or
// blue (playback); a swapped id would light the wrong scene.
TEST(Pictures, IndicatorsAreDimOrLitInTheirColour) {
    constexpr int kRed = 0, kBlue = 215;
    const int someArea = 300;
    EXPECT_EQ(CountVivid(LoadImage(kBitmapRecordingDim), kRed, 30), 0);
    EXPECT_EQ(CountVivid(LoadImage(kBitmapPlaybackDim), kBlue, 30), 0);
    EXPECT_GT(CountVivid(LoadImage(kBitmapRecordingLit), kRed, 20), someArea);
    EXPECT_GT(CountVivid(LoadImage(kBitmapPlaybackLit), kBlue, 20), someArea);
    EXPECT_EQ(CountVivid(LoadImage(kBitmapRecordingLit), kBlue, 30), 0);
    EXPECT_EQ(CountVivid(LoadImage(kBitmapPlaybackLit), kRed, 30), 0);
}

// Mean lightness of the face below the text, where every state differs
// only in its gradient.
double FaceLightness(int id) {
    const QImage image = LoadImage(id);
    double sum = 0;
    int n = 0;
    for (int x = 10; x < 20; ++x)
        for (int y = 8; y < 26; ++y, ++n)
            sum += QColor::fromRgb(image.pixel(x, y)).lightness();
    return sum / n;
}

TEST(Pictures, CommandFacesAreLighterOnHoverAndDarkerWhenPressed) {
    const struct {
        int normal, hover, pressed;
    } buttons[] = {{kBitmapExitNormal, kBitmapExitHover, kBitmapExitPressed},
                   {kBitmapSettingsNormal, kBitmapSettingsHover, kBitmapSettingsPressed}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.normal);
        EXPECT_GT(FaceLightness(b.hover), FaceLightness(b.normal) + 10);
        EXPECT_LT(FaceLightness(b.pressed), FaceLightness(b.normal) - 10);
    }
}

TEST(AppIcon, HasThreeSizesWithTransparentCorners) {
    const QIcon icon = LoadAppIcon();
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        const QImage image =
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0);
        // The disc is dark red; its middle carries the cream dot.
        const QColor edge = QColor::fromRgb(image.pixel(size / 2, size - 3));
        EXPECT_GT(edge.red(), 2 * edge.blue());
        const QColor centre = QColor::fromRgb(image.pixel(size / 2, size / 2));
        EXPECT_GT(centre.lightness(), 170);
    }
}

TEST(Strings, DeviceFailureMessage) {
    EXPECT_EQ(
        LoadResourceString(kStringDeviceInitFailed),
        QStringLiteral("サウンドデバイスの初期化に失敗しました。\nアプリケーションを終了します。"));
}

}  // namespace
}  // namespace murmova
