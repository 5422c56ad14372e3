/*
 * Operates a CVelPad together with the two CVelEdits bound to its axes, and checks that marker,
 * published floats and edit texts agree. Clicks, drags and arrow keys on the pad move the marker
 * by whole steps, which sets the values and the texts; typing, wheel and right click in an edit go
 * the other way. In the expected numbers X is 100 x 2^(step / 12) and Y is the step negated, since
 * steps count downwards on the screen. Expect compares the three forms at once.
 */
#include "controls/vel_pad.h"

#include <QTest>

#include <gtest/gtest.h>

#include "controls/vel_drawing.h"
#include "controls/vel_edit.h"
#include "kit_test_support.h"

namespace murmova::test {
namespace {

// A 131-pixel pad with a margin of 4: the plotting area is 120 pixels across, so the centre
// is at (66, 66) and, with 12 steps to each edge, one step is 5 pixels.
class PadTest : public testing::Test {
  public:
    void SetUp() override {
        pad = new CVelPad;
        pad->SetMargin(4);
        pad->SetScale(12, 1, 12);
        editX = new CVelEdit;
        editY = new CVelEdit;
        pad->SetAxisX(&valueX, editX);
        pad->SetAxisY(&valueY, editY);
        host.Place(editX, QRect(170, 20, 60, 20));
        host.Place(editY, QRect(170, 50, 60, 20));
        host.Place(pad, QRect(20, 20, 131, 131));
    }

    void ClickAt(QPoint offset, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(pad, Qt::LeftButton, modifiers, pad->Centre() + offset);
        Settle();
    }
    void Expect(int stepX, int stepY, const char* textX, const char* textY) {
        EXPECT_EQ(pad->StepX(), stepX);
        EXPECT_EQ(pad->StepY(), stepY);
        EXPECT_EQ(editX->text().toStdString(), textX);
        EXPECT_EQ(editY->text().toStdString(), textY);
        // The published values are exact; the edits show them to two decimals.
        EXPECT_NEAR(valueX, editX->text().toFloat(), 0.005);
        EXPECT_NEAR(valueY, editY->text().toFloat(), 0.005);
    }

    // Both floats are declared before the host and so outlive it, because the pad in it was given
    // their addresses.
    float valueX = 0;
    float valueY = 0;
    Host host;
    CVelPad* pad = nullptr;
    CVelEdit* editX = nullptr;
    CVelEdit* editY = nullptr;
};

TEST_F(PadTest, GeometryFollowsTheMargin) {
    EXPECT_EQ(pad->Centre(), QPoint(66, 66));
    EXPECT_DOUBLE_EQ(pad->StepWidth(), 5.0);
    EXPECT_DOUBLE_EQ(pad->StepHeight(), 5.0);
}

TEST_F(PadTest, ClickSnapsToTheStepGridAndPublishesBothAxes) {
    // 12 / 5 rounds to 2 steps; -23 / 5 to -5 steps (half away from zero).
    ClickAt(QPoint(12, -23));
    EXPECT_TRUE(pad->hasFocus());
    // The marker stands on the grid and not where the click was: 2 and -5 steps of 5 pixels are
    // (10, -25).
    EXPECT_EQ(pad->MarkerOffset(), QPoint(10, -25));
    Expect(2, -5, "112.25", "5.00");
}

TEST_F(PadTest, DraggingBeyondTheEdgesPinsAtTheEnds) {
    QTest::mousePress(pad, Qt::LeftButton, Qt::NoModifier, pad->Centre());
    QTest::mouseMove(pad, QPoint(300, 300));
    QTest::mouseRelease(pad, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    Settle();
    // The 60 pixels are 12 steps of 5, the edge of the plotting area, however far out the mouse
    // went.
    EXPECT_EQ(pad->MarkerOffset(), QPoint(60, 60));
    Expect(12, 12, "200.00", "-12.00");
    QTest::mouseMove(pad, pad->Centre());
    EXPECT_EQ(pad->StepX(), 12) << "released: moves no longer drag";
}

TEST_F(PadTest, ControlAndShiftLockAnAxis) {
    ClickAt(QPoint(20, 20));
    // The first click set steps 4 and 4. Control keeps X at 4 while Y follows to -6; the Shift
    // click below keeps Y at -6, though 10 pixels would be step 2, and moves X.
    ClickAt(QPoint(-30, -30), Qt::ControlModifier);
    Expect(4, -6, "125.99", "6.00");
    ClickAt(QPoint(-30, 10), Qt::ShiftModifier);
    Expect(-6, -6, "70.71", "6.00");
}

TEST_F(PadTest, ArrowsStepAndHomeCentres) {
    pad->setFocus();
    QTest::keyClick(pad, Qt::Key_Right);
    QTest::keyClick(pad, Qt::Key_Right);
    // Up lowers the step and so raises the value: step -1 is shown as 1.00.
    QTest::keyClick(pad, Qt::Key_Up);
    Settle();
    Expect(2, -1, "112.25", "1.00");
    QTest::keyClick(pad, Qt::Key_Left);
    QTest::keyClick(pad, Qt::Key_Down);
    QTest::keyClick(pad, Qt::Key_Down);
    Settle();
    Expect(1, 1, "105.95", "-1.00");
    QTest::keyClick(pad, Qt::Key_Home);
    Settle();
    Expect(0, 0, "100.00", "0.00");
    EXPECT_EQ(pad->MarkerOffset(), QPoint(0, 0));
}

// The keys step from where the marker stands, whether or not a repaint has run since it moved.
TEST_F(PadTest, ArrowsAfterHomeStepFromTheCentreBeforeAnyRepaint) {
    pad->setFocus();
    QTest::keyClick(pad, Qt::Key_Right);
    QTest::keyClick(pad, Qt::Key_Right);
    Settle();
    QTest::keyClick(pad, Qt::Key_Home);
    // No Settle comes between the two keys. Home has to have set step 0 already, or Left would go
    // from 2 to 1 and give 105.95.
    QTest::keyClick(pad, Qt::Key_Left);
    Settle();
    Expect(-1, 0, "94.39", "0.00");
    EXPECT_EQ(pad->MarkerOffset(), QPoint(-5, 0));
}

TEST_F(PadTest, TypedValuesAreCorrectedAndMoveTheMarker) {
    struct Case {
        bool horizontal;
        const char* typed;
        const char* shown;
        int step;
    };
    // Numbers beyond the range are pulled to its end, as 1000 to 200.00. Text that is no number
    // goes to the centre value, and on X so do zero and negatives, which no step can stand for.
    // The edit does not accept a typed space, so " 50" arrives as 50, one octave down at step -12.
    const Case cases[] = {
        {true, "141.42", "141.42", 6}, {true, "abc", "100.00", 0},   {true, "0", "100.00", 0},
        {true, "-5", "100.00", 0},     {true, "1000", "200.00", 12}, {true, " 50", "50.00", -12},
        {false, "-3", "-3.00", 3},     {false, "20", "12.00", -12},  {false, "x", "0.00", 0},
        {false, "nan", "0.00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CVelEdit* edit = c.horizontal ? editX : editY;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text().toStdString(), c.shown);
        EXPECT_EQ(c.horizontal ? pad->StepX() : pad->StepY(), c.step);
        // A typed value is published as the edit shows it, so this is stricter than the tolerance
        // in Expect.
        EXPECT_FLOAT_EQ(c.horizontal ? valueX : valueY, edit->text().toFloat());
    }
}

TEST_F(PadTest, EditsResetAndStepThroughThePad) {
    QTest::mouseClick(editX, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(editX->text().toStdString(), "100.00");
    // Two notches of 120 add 2.00 on X, while one notch on Y changes it by 0.10.
    SendWheel(editX, 240);
    EXPECT_EQ(editX->text().toStdString(), "102.00");
    SendWheel(editY, -120);
    EXPECT_EQ(editY->text().toStdString(), "-0.10");
    EXPECT_FLOAT_EQ(valueY, -0.1f);
    QTest::mouseClick(editY, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(editY->text().toStdString(), "0.00");
}

TEST_F(PadTest, PaintsFrameGridAndMarkerAndRepaintsTheMarkerWhereItMoved) {
    const QPoint centre = pad->Centre();
    QImage image = Grab(pad);
    auto at = [&](QPoint p) { return image.pixel(p) & 0xFFFFFF; };
    EXPECT_EQ(at({0, 0}), kVelFrameGrey & 0xFFFFFF);
    EXPECT_EQ(at({130, 130}), kVelFrameGrey & 0xFFFFFF);
    EXPECT_EQ(at(centre), kVelSignalRed & 0xFFFFFF);
    // The marker is a 7 x 7 square, three pixels to each side of its centre, so (3, 3) is its
    // corner.
    EXPECT_EQ(at(centre + QPoint(3, 3)), kVelInk & 0xFFFFFF);
    EXPECT_EQ(at(centre + QPoint(20, 0)), kVelThumbGrey & 0xFFFFFF) << "the horizontal axis";
    EXPECT_EQ(at(centre + QPoint(20, 1)), kVelWhite & 0xFFFFFF);

    // Attached after the first grab, so that it notes just the paints caused by the click.
    PaintRecorder recorder(pad);
    ClickAt(QPoint(30, 0));
    ASSERT_FALSE(recorder.regions.empty());
    // Only the old and the new marker squares are painted again.
    const QRegion squares = QRegion(QRect(centre - QPoint(3, 3), QSize(7, 7))) +
                            QRegion(QRect(centre + QPoint(27, -3), QSize(7, 7)));
    for (const QRegion& region : recorder.regions) {
        // A region that equals its intersection with the two squares lies wholly inside them.
        EXPECT_EQ(squares.intersected(region), region);
    }
    // Reads what the partial repaints left in the window; a fresh full paint would hide a marker
    // that was not erased. The lambda holds image by reference and so reads the new one.
    image = Shown(pad);
    EXPECT_EQ(at(centre + QPoint(30, 0)), kVelSignalRed & 0xFFFFFF);
    EXPECT_EQ(at(centre + QPoint(2, 0)), kVelThumbGrey & 0xFFFFFF) << "the old marker is gone";
}

}  // namespace
}  // namespace murmova::test
