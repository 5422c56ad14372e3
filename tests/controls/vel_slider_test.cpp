/*
 * Drives a CVelSlider with synthetic mouse, wheel and key input, then checks its value, its pixels
 * and two logs. The fixture fills reports from the HScroll signal, and binding records the calls
 * the slider makes on its combiner. A slider starts unbound, so a test that expects combiner calls
 * has to call Bind first. Moves made by the user appear in reports, and when bound also as Sync
 * calls; setValue appears in neither, which lets the tests set a starting value freely between
 * cases.
 */
#include "controls/vel_slider.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "kit_test_support.h"

namespace murmova::test {
namespace {

using Call = RecordingCombiner::Call;

class SliderTest : public testing::Test {
  protected:
    void SetUp() override {
        slider = new CVelSlider;
        slider->setRange(0, 50);
        slider->setPageStep(1);
        slider->setValue(25);
        QObject::connect(slider, &CVelSlider::HScroll,
                         [this](CVelSlider::ScrollCode code, int position) {
                             reports.emplace_back(code, position);
                         });
        host.Place(slider, QRect(20, 20, 177, 17));
    }

    void Bind() { slider->SetCombiner(&binding); }
    // ThumbRect(position) answers for a position the slider need not be at, so a test can aim
    // before anything moves. The thumb's width is odd, so halving it rounds down to the exact
    // middle column: a width of 11 gives an offset of 5, with five columns on either side.
    int CentreOf(int position) const {
        const QRect thumb = slider->ThumbRect(position);
        return thumb.left() + thumb.width() / 2;
    }
    // Row 8 is the middle of the 17 rows the fixture gives the slider, with eight rows above and
    // below.
    void Press(int x) { QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 8)); }
    void Click(int x, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(slider, button, Qt::NoModifier, QPoint(x, 8));
    }
    void Release(int x) {
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 8));
    }
    // The move names no button. Whether it drags depends on an earlier Press that has not been
    // followed by Release.
    void Drag(int x) { QTest::mouseMove(slider, QPoint(x, 8)); }
    // Builds the complete expected log. Comparing it with binding.calls checks the number of Sync
    // calls and also rejects a stray Reset or Wheel among them.
    std::vector<Call> Syncs(int count) {
        return std::vector<Call>(count, Call{"Sync", slider, {}, 0});
    }

    RecordingCombiner binding;  // outlives the host: closing it commits the focused edit
    Host host;
    CVelSlider* slider = nullptr;
    std::vector<std::pair<CVelSlider::ScrollCode, int>> reports;
};

TEST(SliderGeometry, ThumbSitsOverItsPositionAndTheChannelIsWiderThanTheThumb) {
    struct Case {
        QSize size;
        int min, max;
    };
    // The range 0..200 on a control 177 pixels wide has 201 positions, more than there are pixel
    // columns, so neighbouring positions must share a column there. The range -5..5 covers a
    // minimum that is not zero.
    const Case cases[] = {{{177, 17}, 0, 50}, {{177, 17}, 0, 200}, {{95, 17}, 0, 12},
                          {{95, 17}, 0, 19},  {{60, 30}, -5, 5},   {{12, 17}, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.width() << "x" << c.size.height() << " " << c.min << ".." << c.max);
        CVelSlider slider;
        slider.resize(c.size);
        slider.setRange(c.min, c.max);
        const QRect channel = slider.ChannelRect();
        const int w = slider.ThumbWidth();
        EXPECT_GT(channel.width(), w);
        EXPECT_EQ(w % 2, 1) << "the thumb needs a centre column";
        // The thumb travels exactly the channel: flush left at the minimum, right at the maximum.
        EXPECT_EQ(slider.ThumbRect(c.min).left(), channel.left());
        // Uses left plus width because QRect::right() is one less than that sum.
        EXPECT_EQ(slider.ThumbRect(c.max).left() + w, channel.left() + channel.width());
        // The thumb can travel channel width minus thumb width. If that is at least max - min,
        // each step has a column of its own and a position survives the trip to x and back. With
        // less travel, two positions can share a column and only the order of the thumbs can be
        // checked.
        const bool pixelPerPosition = channel.width() - w >= c.max - c.min;
        for (int p = c.min; p <= c.max; ++p) {
            const QRect thumb = slider.ThumbRect(p);
            // At the minimum the clamp compares the thumb with itself instead of asking for a
            // position below the range. Equality is allowed because neighbours may share a column.
            EXPECT_LE(slider.ThumbRect(std::max(c.min, p - 1)).left(), thumb.left());
            if (pixelPerPosition) {
                EXPECT_EQ(slider.PositionFromX(thumb.left() + w / 2), p) << "position " << p;
            }
        }
    }
}

TEST_F(SliderTest, ClickMovesAtOnceAndDragFollowsUntilPinnedAtTheEnd) {
    Bind();
    Press(CentreOf(10));
    EXPECT_TRUE(slider->hasFocus());
    EXPECT_EQ(slider->value(), 10);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(CVelSlider::kThumbPosition, 10));
    EXPECT_EQ(binding.calls, Syncs(1));

    Drag(CentreOf(12));
    EXPECT_EQ(slider->value(), 12);
    EXPECT_EQ(reports.back(), std::make_pair(CVelSlider::kThumbTrack, 12));
    EXPECT_EQ(binding.calls, Syncs(2));

    // Beyond the right end the position pins at the maximum, and staying beyond sends nothing.
    Drag(slider->width() - 2);
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(reports.back(), std::make_pair(CVelSlider::kThumbTrack, 50));
    Drag(slider->width() + 40);
    Drag(slider->width() + 80);
    // The three reports are the press at 10, the move to 12 and the move to 50. The two moves
    // further out add none, since the value was already 50.
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(binding.calls, Syncs(3));

    Release(slider->width() + 80);
    EXPECT_EQ(reports.size(), 3u) << "releasing reports nothing";
    // The pointer returns over the channel with no button held, so a drag that had survived the
    // release would show up as 20.
    Drag(CentreOf(20));
    EXPECT_EQ(slider->value(), 50) << "the drag ended with the release";
    EXPECT_EQ(binding.calls, Syncs(3));
}

TEST_F(SliderTest, ClickBeyondEitherEndJumpsThereWithoutStartingADrag) {
    Bind();
    struct Case {
        int x, expected;
    };
    for (const Case c : {Case{1, 0}, Case{slider->width() - 2, 50}}) {
        // Starting from 25 makes both ends a real change. The logs are cleared afterwards so that
        // each case counts only its own press.
        slider->setValue(25);
        reports.clear();
        binding.calls.clear();
        Press(c.x);
        EXPECT_EQ(slider->value(), c.expected);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], std::make_pair(CVelSlider::kThumbPosition, c.expected));
        // The button is still down here. Had the press begun a drag, this move would bring the
        // value back to 25 and add a second Sync.
        Drag(CentreOf(25));
        EXPECT_EQ(slider->value(), c.expected) << "no drag began";
        EXPECT_EQ(binding.calls, Syncs(1));
        // Lets go of the button so that the next case starts with a fresh press.
        Release(CentreOf(25));
    }
}

TEST_F(SliderTest, EmptyRangeShowsOnlyInteriorAndFrameAndAClickOnlyFocuses) {
    Bind();
    slider->setRange(7, 7);
    Settle();
    const QImage image = Grab(slider);
    // The bounds leave out the frame, two pixels at the left and top and one at the right and
    // bottom. At width 177 the columns checked are 2 to 175.
    for (int x = 2; x < slider->width() - 1; ++x) {
        for (int y = 2; y < slider->height() - 1; ++y) {
            // The mask drops the alpha byte, so only red, green and blue are compared. The same
            // mask is used for the pixel checks below.
            ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, kVelWhite & 0xFFFFFF) << x << "," << y;
        }
    }
    Click(slider->width() / 2);
    EXPECT_TRUE(slider->hasFocus());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(binding.calls.empty());
}

TEST_F(SliderTest, RightButtonResetsThroughTheBindingWithoutTakingTheFocus) {
    Click(CentreOf(40), Qt::RightButton);
    EXPECT_EQ(slider->value(), 25) << "unbound, the right button does nothing";

    Bind();
    Click(CentreOf(40), Qt::RightButton);
    // The slider hands the reset over to its combiner and does not change its own value. The
    // recorder only logs the call, which is why the value is still 25.
    EXPECT_EQ(binding.calls, (std::vector<Call>{{"Reset", slider, {}, 0}}));
    EXPECT_EQ(slider->value(), 25);
    EXPECT_FALSE(slider->hasFocus());
    EXPECT_TRUE(reports.empty());
}

TEST_F(SliderTest, WheelGoesToTheBinding) {
    Bind();
    SendWheel(slider, 120, Qt::ShiftModifier);
    SendWheel(slider, -240);
    // The modifiers and the delta arrive unscaled, and both wheel turns leave the value to the
    // combiner.
    EXPECT_EQ(binding.calls, (std::vector<Call>{{"Wheel", slider, Qt::ShiftModifier, 120},
                                                {"Wheel", slider, Qt::NoModifier, -240}}));
    EXPECT_EQ(slider->value(), 25);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SliderTest, UnboundWheelMovesTwentyPositionsANotchWithinTheRange) {
    struct Case {
        int start, delta, expected;
    };
    // A notch is a delta of 120 and moves 20 positions, so 60 moves 10. From 45 a notch up would
    // reach 65 and stops at 50; from 10 a notch down would reach -10 and stops at 0. A move cut
    // short by the range is still reported once, with the position reached.
    const Case cases[] = {{10, 120, 30}, {45, 120, 50}, {10, -120, 0}, {10, 60, 20}};
    for (const Case& c : cases) {
        slider->setValue(c.start);
        reports.clear();
        SendWheel(slider, c.delta);
        EXPECT_EQ(slider->value(), c.expected) << c.start << " " << c.delta;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], std::make_pair(CVelSlider::kThumbTrack, c.expected));
    }
    reports.clear();
    slider->setValue(50);
    SendWheel(slider, 120);
    EXPECT_TRUE(reports.empty()) << "no change at the end, nothing to report";
}

TEST_F(SliderTest, KeysStepThePositionAndEachChangeSyncsOnce) {
    Bind();
    slider->setFocus();
    struct Case {
        Qt::Key key;
        int start, expected;
        CVelSlider::ScrollCode code;
    };
    // The codes follow the position and not the key's name: Up raises the value and reports
    // kLineDown. The page keys run the other way round, PageUp lowering the value. They move by 1
    // because the fixture sets the page step to 1.
    const Case cases[] = {
        {Qt::Key_Up, 25, 26, CVelSlider::kLineDown},
        {Qt::Key_Down, 25, 24, CVelSlider::kLineUp},
        {Qt::Key_Right, 25, 26, CVelSlider::kLineDown},
        {Qt::Key_Left, 25, 24, CVelSlider::kLineUp},
        {Qt::Key_PageUp, 25, 24, CVelSlider::kPageUp},
        {Qt::Key_PageDown, 25, 26, CVelSlider::kPageDown},
        {Qt::Key_Home, 25, 0, CVelSlider::kTop},
        {Qt::Key_End, 25, 50, CVelSlider::kBottom},
    };
    for (const Case& c : cases) {
        slider->setValue(c.start);
        reports.clear();
        binding.calls.clear();
        QTest::keyClick(slider, c.key);
        EXPECT_EQ(slider->value(), c.expected) << QTest::toString(c.key);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], std::make_pair(c.code, c.expected));
        EXPECT_EQ(binding.calls, Syncs(1));
    }
    // At the maximum a key that would raise the value changes nothing, so neither a report nor a
    // Sync may follow.
    slider->setValue(50);
    reports.clear();
    binding.calls.clear();
    QTest::keyClick(slider, Qt::Key_Up);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(binding.calls.empty());
}

TEST_F(SliderTest, ProgrammaticMovesReportNothingAndRepaintOnlyTheSweptSpan) {
    Bind();
    PaintRecorder recorder(slider);
    slider->setValue(30);
    Settle();
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(binding.calls.empty());
    // Without this the loop below would pass on an empty list, even if the move had painted
    // nothing.
    ASSERT_FALSE(recorder.regions.empty());
    // The union covers the old thumb, the new thumb and the fill between them, with one more row
    // allowed at the bottom.
    const QRect swept = slider->ThumbRect(25).united(slider->ThumbRect(30)).adjusted(0, 0, 0, 1);
    for (const QRegion& region : recorder.regions) {
        EXPECT_TRUE(QRegion(swept).contains(region.boundingRect()))
            << "painted " << QTest::toString(region.boundingRect());
    }
    // Keeps the containment check meaningful: a swept span as wide as the control would accept a
    // full repaint.
    EXPECT_LT(swept.width(), slider->width() / 2);

    // The swept span is all that changed: what the window shows equals a full repaint.
    EXPECT_EQ(Shown(slider), Grab(slider));
}

TEST_F(SliderTest, PaintsFrameFillToTheThumbCentreAndThumb) {
    const QRect channel = slider->ChannelRect();
    const QRect thumb = slider->ThumbRect();
    const int centre = thumb.left() + thumb.width() / 2;
    const int row = channel.top() + channel.height() / 2;
    const QImage image = Grab(slider);
    auto at = [&](int x, int y) { return image.pixel(x, y) & 0xFFFFFF; };
    const QRgb grey = kVelFrameGrey & 0xFFFFFF;
    // The last column and the last row, 176 and 16 at the fixture's size.
    const int r = slider->width() - 1;
    const int b = slider->height() - 1;
    // Two frame pixels at the top and left, one at the right and bottom.
    for (QPoint p :
         {QPoint(50, 0), QPoint(50, 1), QPoint(0, 8), QPoint(1, 8), QPoint(r, 8), QPoint(50, b)}) {
        EXPECT_EQ(at(p.x(), p.y()), grey) << p.x() << "," << p.y();
    }
    EXPECT_EQ(at(2, 8), kVelWhite & 0xFFFFFF);
    EXPECT_EQ(at(r - 1, 8), kVelWhite & 0xFFFFFF);
    EXPECT_EQ(at(50, b - 1), kVelWhite & 0xFFFFFF);

    // Unfocused fill from the channel's left to the thumb, nothing right of it.
    const QRgb fill = QColor(kVelThumbGrey).rgb() & 0xFFFFFF;
    EXPECT_EQ(at(channel.left(), row), fill);
    EXPECT_EQ(at(thumb.left() - 1, row), fill);
    EXPECT_EQ(at(channel.left(), channel.top() - 1), kVelWhite & 0xFFFFFF);
    EXPECT_EQ(at(thumb.left() + thumb.width() + 1, row), kVelWhite & 0xFFFFFF);
    // The thumb: grey outline two pixels beyond the channel, white inside.
    EXPECT_EQ(at(thumb.left(), row), kVelThumbGrey & 0xFFFFFF);
    // The outline is crossed at rows 4 and 13 of 17, while row 3, just above it, must still be
    // interior.
    EXPECT_EQ(at(centre, 4), kVelThumbGrey & 0xFFFFFF);
    EXPECT_EQ(at(centre, slider->height() - 4), kVelThumbGrey & 0xFFFFFF);
    EXPECT_EQ(at(centre, row), kVelWhite & 0xFFFFFF);
    EXPECT_EQ(at(centre, 3), kVelWhite & 0xFFFFFF);

    // Focused, the same fill in the focused colour.
    slider->SetFillColors(QColor(150, 107, 112), QColor(92, 29, 40));
    slider->setFocus();
    Settle();
    EXPECT_EQ(PixelAt(slider, thumb.left() - 1, row), qRgb(92, 29, 40) & 0xFFFFFF);
    slider->clearFocus();
    Settle();
    EXPECT_EQ(PixelAt(slider, thumb.left() - 1, row), qRgb(150, 107, 112) & 0xFFFFFF);
}

TEST_F(SliderTest, CenterFillRunsFromTheMiddleToTheThumb) {
    slider->SetCenterFill(true);
    // 45 lies well right of the middle, so there is fill between the two. An ordinary fill would
    // also colour the column just left of the middle, which must stay white here.
    slider->setValue(45);
    Settle();
    const QRect channel = slider->ChannelRect();
    const int mid = channel.left() + channel.width() / 2;
    const int row = channel.top() + 1;
    const QRgb fill = kVelThumbGrey & 0xFFFFFF;
    EXPECT_EQ(PixelAt(slider, mid - 1, row), kVelWhite & 0xFFFFFF);
    EXPECT_EQ(PixelAt(slider, mid, row), fill);
    EXPECT_EQ(PixelAt(slider, slider->ThumbRect().left() - 1, row), fill);
}

// The meter's band runs from the channel's maximum end to its position, on the thumb's
// scale, pinned at the ends; the part on the minimum side of the thumb's centre in the other
// colour. Only a move of the band repaints, and only the channel.
TEST_F(SliderTest, MeterBandRunsFromTheMaximumEndToItsPositionAndRepaintsOnlyTheChannel) {
    constexpr QRgb kMeter = qRgb(150, 107, 112);
    constexpr QRgb kBeyond = qRgb(255, 31, 31);
    slider->SetMeterColors(QColor(kMeter), QColor(kBeyond));
    const QRect channel = slider->ChannelRect();
    const int row = channel.top() + channel.height() / 2;
    const int end = channel.left() + channel.width();
    // The value stays at 25, so 10.0 and -7.5 put the band's start on the minimum side of the
    // thumb and the others on the maximum side. 63.0 and 50.0 both pin to 50 and are kept apart,
    // since each case expects its first SetMeterPosition to move the band.
    const struct {
        double position;
        int pinnedTo;  // the step whose thumb centre the band starts at
    } cases[] = {{10.0, 10}, {27.0, 27}, {63.0, 50}, {40.0, 40}, {-7.5, 0}, {50.0, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        PaintRecorder recorder(slider);
        EXPECT_TRUE(slider->SetMeterPosition(c.position));
        EXPECT_FALSE(slider->SetMeterPosition(c.position)) << "the same place again";
        Settle();
        for (const QRegion& region : recorder.regions)
            EXPECT_TRUE(QRegion(channel).contains(region.boundingRect()));
        EXPECT_EQ(slider->MeterX(), CentreOf(c.pinnedTo));
        const QImage image = Grab(slider);
        auto at = [&](int x) { return image.pixel(x, row) & 0xFFFFFF; };
        const int x = slider->MeterX();
        const bool beyondThumb = c.pinnedTo < slider->value();
        EXPECT_EQ(at(x), (beyondThumb ? kBeyond : kMeter) & 0xFFFFFF);
        // The column before the start must show neither meter colour, which fixes the start to the
        // exact pixel.
        EXPECT_NE(at(x - 1), kBeyond & 0xFFFFFF);
        EXPECT_NE(at(x - 1), kMeter & 0xFFFFFF);
        if (beyondThumb) {
            EXPECT_EQ(at(slider->ThumbRect().left() - 1), kBeyond & 0xFFFFFF);
        }
        EXPECT_EQ(at(end - 1), kMeter & 0xFFFFFF);
        // The band leaves the channel's top row free. Left of the thumb the ordinary grey fill
        // shows there, right of it the white interior.
        EXPECT_EQ(image.pixel(x, channel.top()) & 0xFFFFFF,
                  (beyondThumb ? kVelThumbGrey : kVelWhite) & 0xFFFFFF)
            << "the fill above the band";
        EXPECT_EQ(Shown(slider), image);
    }
    // Between steps it moves by the pixel, not by the step.
    slider->SetMeterPosition(30.0);
    const int atStep = slider->MeterX();
    // Half a step must land strictly between the centres of 30 and 31, so rounding to either step
    // fails.
    slider->SetMeterPosition(30.5);
    EXPECT_GT(slider->MeterX(), atStep);
    EXPECT_LT(slider->MeterX(), CentreOf(31));
}

TEST_F(SliderTest, HoverTintsOnlyTheInteriorOncePerEntry) {
    const QImage before = Grab(slider);
    {
        // The recorder lives only in this block, so the grabs further down are not counted.
        // Entering paints once and leaving once more, which makes two.
        PaintRecorder recorder(slider);
        MoveMouseInto(slider, QPoint(30, 3));
        EXPECT_TRUE(slider->HasState(VS_HOVER));
        EXPECT_EQ(recorder.regions.size(), 1u);
        for (int x : {40, 50, 60}) {
            MoveMouseInto(slider, QPoint(x, 3));
        }
        EXPECT_EQ(recorder.regions.size(), 1u) << "moving inside repaints nothing";
        MoveMouseOutOf(slider);
        EXPECT_FALSE(slider->HasState(VS_HOVER));
        EXPECT_EQ(recorder.regions.size(), 2u);
    }
    EXPECT_EQ(Grab(slider), before);

    MoveMouseInto(slider, QPoint(30, 3));
    const QImage hovered = Grab(slider);
    EXPECT_EQ(hovered.pixel(30, 3) & 0xFFFFFF, kVelHoverTint & 0xFFFFFF);
    // Frame, fill and thumb stay as they were; only white interior pixels changed.
    for (int x = 0; x < before.width(); ++x) {
        for (int y = 0; y < before.height(); ++y) {
            if (before.pixel(x, y) != hovered.pixel(x, y)) {
                ASSERT_EQ(before.pixel(x, y) & 0xFFFFFF, kVelWhite & 0xFFFFFF) << x << "," << y;
                ASSERT_EQ(hovered.pixel(x, y) & 0xFFFFFF, kVelHoverTint & 0xFFFFFF);
            }
        }
    }
}

}  // namespace
}  // namespace murmova::test
