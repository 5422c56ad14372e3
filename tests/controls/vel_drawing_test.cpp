/*
 * Checks the drawing helpers by themselves, without a control around them: the sunken frame, the
 * placing and loading of pictures, and the fonts. The frame is painted into an image and compared
 * pixel by pixel; the others are checked by their return values. The edit, button and pad tests
 * rely on the same frame, rounding and font rules.
 */
#include "controls/vel_drawing.h"

#include <QApplication>
#include <QFontInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include "kit_test_support.h"

namespace murmova::test {
namespace {

TEST(SunkenFrame, TwoPixelsTopAndLeftOneRightAndBottomNothingElse) {
    const QRgb paper = qRgb(1, 2, 3);
    for (QSize size : {QSize(5, 5), QSize(42, 20), QSize(177, 17)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        // The client rectangle sits inside a larger image, to see nothing spills over.
        QImage image(size + QSize(6, 6), QImage::Format_RGB32);
        image.fill(paper);
        const QRect client(QPoint(3, 3), size);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            DrawVelSunkenFrame(painter, client);
        }
        const QRect interior = VelSunkenInterior(client);
        // The interior starts two pixels in from (3, 3) and loses three in each direction, so a 5
        // x 5 client leaves 2 x 2.
        EXPECT_EQ(interior, QRect(5, 5, size.width() - 3, size.height() - 3));
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                const bool frame = client.contains(x, y) && !interior.contains(x, y);
                ASSERT_EQ(image.pixel(x, y), frame ? kVelFrameGrey : paper) << x << "," << y;
            }
        }
    }
}

TEST(PicturePlacement, CentredWithIntegerHalvesTowardZero) {
    struct Case {
        QRect target;
        QSize picture;
        QPoint expected;
    };
    // A difference of -10 gives -5, while 1 and -1 both give 0.
    const Case cases[] = {
        {{0, 0, 60, 50}, {40, 30}, {10, 10}},   {{10, 20, 41, 31}, {40, 30}, {10, 20}},
        {{0, 0, 30, 20}, {40, 30}, {-5, -5}},   {{0, 0, 39, 29}, {40, 30}, {0, 0}},
        {{5, 5, 124, 143}, {124, 142}, {5, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelPicturePosition(c.target, c.picture), c.expected);
    }
}

TEST(Pictures, LoadedByResourceIdOnly) {
    EXPECT_EQ(LoadVelBitmap(9000).size(), QSize(16, 12));
    // The last id has 9000 in its low 16 bits, so it fails only if the whole number is looked at.
    for (int id : {-1, 8999, 0x10000 + 9000}) {
        EXPECT_TRUE(LoadVelBitmap(id).isNull()) << id;
    }
}

TEST(Fonts, WindowsFacesResolveToIpaGothicAtThePointSizeGiven) {
    struct Case {
        const char16_t* face;
        int tenths, dpi, pixels;
    };
    // The sign of the tenths is ignored: 10.4 points at 96 dpi are 10.4 x 96 / 72 = 13.87, rounded
    // to 14 pixels.
    const Case cases[] = {
        {kVelFacePGothic, -104, 96, 14},  // an edit 20 pixels high
        {kVelFaceUiGothic, 90, 96, 12},   // nine points
        {kVelFaceUiGothic, 90, 120, 15},
        {kVelFacePGothic, 7, 96, 1},
    };
    for (const Case& c : cases) {
        const QFont font = VelPointFont(QString::fromUtf16(c.face), c.tenths, c.dpi);
        EXPECT_EQ(font.pixelSize(), c.pixels) << c.tenths << " at " << c.dpi;
        // QFontInfo tells which family is really used after substitution, not the one asked for.
        EXPECT_TRUE(QFontInfo(font).family().startsWith("IPA"))
            << QFontInfo(font).family().toStdString();
        // Everything but the face and the height comes from the default GUI font.
        EXPECT_EQ(font.weight(), QApplication::font().weight());
        EXPECT_EQ(font.italic(), QApplication::font().italic());
    }
}

TEST(Fonts, CellHeightFontFillsTheCell) {
    for (int cell : {12, 20, 33}) {
        const int line = QFontMetrics(VelCellHeightFont(cell)).height();
        EXPECT_NEAR(line, cell, 2) << cell;
    }
}

}  // namespace
}  // namespace murmova::test
