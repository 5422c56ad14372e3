#include "res/resources.h"
#include "controls/vel_drawing.h"
#include "tests/res/picture_sizes.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

namespace murmova {
namespace {

QImage LoadImage(int id) {
    return QImage(VelBitmapPath(id)).convertToFormat(QImage::Format_ARGB32);
}

QImage LoadEnglishImage(int id) {
    return QImage(VelBitmapPath(id, QStringLiteral("en"))).convertToFormat(QImage::Format_ARGB32);
}

// The pictures stand for opaque 24-bit bitmaps of exactly their sizes, in both languages.
TEST(Pictures, HaveTheirSizesAndAreOpaque) {
    for (const PictureSize& expected : kPictureSizes) {
        for (const auto load : {LoadImage, LoadEnglishImage}) {
            SCOPED_TRACE(expected.id);
            SCOPED_TRACE(load == LoadImage ? "Japanese" : "English");
            const QImage image = load(expected.id);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(expected.width, expected.height));
            int transparent = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    transparent += qAlpha(image.pixel(x, y)) != 255;
            EXPECT_EQ(transparent, 0);
        }
        // On an ordinary screen the plain picture, one device pixel per logical pixel.
        const QPixmap loaded = LoadBitmapResource(expected.id);
        EXPECT_EQ(loaded.size(), QSize(expected.width, expected.height));
        EXPECT_EQ(loaded.devicePixelRatio(), 1.0);
    }
}

// The English pictures differ from the Japanese ones only in their captions, and each
// caption stays where the Japanese one was: within the card below the scene, on the button's
// face, beside or above the control a label names, clear of the panels' edges and of the
// controls drawn over the background.
TEST(Pictures, EnglishCaptionsStayWhereTheJapaneseOnesAre) {
    struct Area {
        int id;
        QRect rect;
    };
    const auto area = [](int id, int left, int top, int right, int bottom) {
        return Area{id, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))};
    };
    const Area areas[] = {
        area(129, 215, 211, 268, 231),  // volume label, right of the Mode panel
        area(129, 209, 236, 268, 255),  // speed label, right of the logo band
        area(129, 494, 236, 521, 255),  // speed unit
        area(129, 209, 259, 350, 278),  // repetition label
        area(129, 494, 259, 521, 278),  // repetition unit
        area(129, 14, 300, 53, 362),    // the settings panel's title, left of its separator
        area(129, 58, 313, 244, 335),   // interval label, above its slider
        area(129, 224, 336, 245, 358),  // interval unit, left of the panel's separator
        area(129, 250, 313, 508, 335),  // threshold label, above its slider
        area(129, 125, 378, 400, 412),  // the hint between the two command buttons
        area(130, 5, 108, 119, 138),    // the indicators' captions, below their scenes
        area(131, 5, 108, 119, 138),   area(132, 5, 90, 149, 116), area(133, 5, 90, 149, 116),
    };
    for (const PictureSize& picture : kPictureSizes) {
        SCOPED_TRACE(picture.id);
        const bool isButton = picture.width == 87;
        const QImage japanese = LoadImage(picture.id);
        const QImage english = LoadEnglishImage(picture.id);
        ASSERT_EQ(japanese.size(), english.size());
        int differing = 0;
        QString strays;
        for (int y = 0; y < japanese.height(); ++y) {
            for (int x = 0; x < japanese.width(); ++x) {
                if (japanese.pixel(x, y) == english.pixel(x, y))
                    continue;
                ++differing;
                // The command buttons' words stay on the face, inside its rounded edge.
                bool inside = isButton && QRect(QPoint(5, 5), QPoint(81, 29)).contains(x, y);
                for (const Area& a : areas)
                    inside = inside || (a.id == picture.id && a.rect.contains(x, y));
                if (!inside && strays.size() < 200)
                    strays += QStringLiteral(" (%1, %2)").arg(x).arg(y);
            }
        }
        EXPECT_GT(differing, 20) << "the English picture shows the Japanese caption";
        EXPECT_TRUE(strays.isEmpty())
            << "pixels outside the captions' places:" << strays.toStdString();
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

// The plain ids serve both languages: with the English folder chosen, the English picture
// comes first; with a folder that has no pictures, the plain ones load.
TEST(Pictures, EnglishPicturesLoadForTheSameIds) {
    SetVelBitmapFolder(QStringLiteral("en"));
    for (const PictureSize& picture : kPictureSizes) {
        SCOPED_TRACE(picture.id);
        EXPECT_EQ(LoadBitmapResource(picture.id).toImage().convertToFormat(QImage::Format_ARGB32),
                  LoadEnglishImage(picture.id));
    }
    for (const QString& folder : {QStringLiteral("de"), QString()}) {
        SetVelBitmapFolder(folder);
        for (const PictureSize& picture : kPictureSizes)
            EXPECT_EQ(
                LoadBitmapResource(picture.id).toImage().convertToFormat(QImage::Format_ARGB32),
                LoadImage(picture.id));
    }
}

TEST(Strings, DeviceFailureMessage) {
    EXPECT_EQ(
        LoadResourceString(kStringDeviceInitFailed),
        QStringLiteral("サウンドデバイスの初期化に失敗しました。\nアプリケーションを終了します。"));
}

}  // namespace
}  // namespace murmova
