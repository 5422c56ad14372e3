/*
 * Places a CVelStatic in a host window and judges it by the pixels it draws. InkSpan reduces a
 * grab to the columns that hold dark pixels, which shows where aligned text lands; the height test
 * scans rows in the same way. The picture test compares one pixel with the known colours of two
 * test pictures as the mouse enters and leaves.
 */
#include "controls/vel_static.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "controls/vel_drawing.h"
#include "kit_test_support.h"

namespace murmova::test {
namespace {

constexpr QRgb kNormalPicture = qRgb(0, 0, 200);  // test picture 9000
constexpr QRgb kHoverPicture = qRgb(0, 160, 0);   // test picture 9001

class StaticTest : public testing::Test {
  public:
    void SetUp() override {
        label = new CVelStatic;
        label->setText("音量 Volume");
        host.Place(label, QRect(20, 20, 120, 16));
    }

    // Columns holding dark (text) pixels: the leftmost and the rightmost.
    std::pair<int, int> InkSpan() {
        // Returns {-1, -1} when nothing dark was drawn, so callers check first against 0. Both
        // test pictures count as dark too: qGray gives 31 for the blue and 80 for the green, below
        // the limit of 128.
        const QImage image = Grab(label);
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (qGray(image.pixel(x, y)) < 128) {
                    // Columns are visited left to right, so the first hit is kept and the last one
                    // overwritten.
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
        }
        return {first, last};
    }

    Host host;
    CVelStatic* label = nullptr;
};

TEST_F(StaticTest, NoPicturesShowTheTextAlignedAsAsked) {
    label->setAlignment(Qt::AlignLeft);
    Settle();
    const auto left = InkSpan();
    ASSERT_GE(left.first, 0) << "the text is drawn";
    EXPECT_LT(left.first, 4);
    const int width = left.second - left.first;

    label->setAlignment(Qt::AlignRight);
    Settle();
    EXPECT_GT(InkSpan().second, label->width() - 5);

    label->setAlignment(Qt::AlignHCenter);
    Settle();
    const auto centred = InkSpan();
    EXPECT_NEAR(centred.first, (label->width() - width) / 2, 3);
}

TEST_F(StaticTest, TextIsSizedToTheHeight) {
    label->setText("国");
    for (int height : {12, 16, 30}) {
        label->resize(60, height);
        Settle();
        const QImage image = Grab(label);
        // With no ink these starting values give a negative height, at 12 rows -1 - 12 + 1 = -12,
        // and the check below fails.
        int top = height, bottom = -1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) {
                    top = std::min(top, y);
                    bottom = y;
                }
            }
        }
        // The glyph fills most of the height: the font follows the control, not a fixed size.
        EXPECT_GE(bottom - top + 1, height * 7 / 10) << height;
    }
}

TEST_F(StaticTest, PictureChangesWithHoverWithoutStandingInForTheOther) {
    ASSERT_TRUE(label->LoadBitmaps(9000, 9001));
    EXPECT_EQ(PixelAt(label, 60, 8), kNormalPicture & 0xFFFFFF);
    MoveMouseInto(label, QPoint(60, 8));
    EXPECT_TRUE(label->HasState(VS_HOVER));
    EXPECT_EQ(PixelAt(label, 60, 8), kHoverPicture & 0xFFFFFF);
    MoveMouseOutOf(label);
    EXPECT_FALSE(label->HasState(VS_HOVER));
    EXPECT_EQ(PixelAt(label, 60, 8), kNormalPicture & 0xFFFFFF);

    // Only a normal picture: hovering shows the text instead.
    ASSERT_TRUE(label->LoadBitmaps(9000, -1));
    MoveMouseInto(label, QPoint(60, 8));
    // Ruling out the blue picture comes first, because InkSpan would take it for text.
    EXPECT_NE(PixelAt(label, 60, 8), kNormalPicture & 0xFFFFFF);
    EXPECT_GE(InkSpan().first, 0);
    EXPECT_FALSE(label->LoadBitmaps(8999, -1));
}

}  // namespace
}  // namespace murmova::test
