/*
 * Drives a CVelButton in a Host window with simulated mouse and keyboard input, and judges it by
 * the pixels it shows, the state it reports and the clicked signals it emits. The fixture places a
 * 40 x 30 button and counts its clicks. Fill loads a chosen set of solid-coloured pictures, so
 * that one pixel at the centre tells which slot was painted. Input is mostly followed by Settle
 * before a check, because repaints and posted clicks happen after the event that caused them. The
 * table-driven tests reuse one button for their cases, so a case has to undo or overwrite the
 * state it leaves.
 */
#include "controls/vel_button.h"

#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "controls/vel_drawing.h"
#include "kit_test_support.h"

namespace murmova::test {
namespace {

// The test pictures 9000 to 9005: one solid colour per slot, 16 x 12 pixels.
constexpr std::array<QRgb, 6> kSlotColour{qRgb(0, 0, 200),   qRgb(0, 160, 0),   qRgb(160, 0, 160),
                                          qRgb(200, 120, 0), qRgb(0, 160, 160), qRgb(120, 60, 0)};
// The mask drops the alpha byte, so that the constant compares equal to pixels that were masked
// the same way.
constexpr QRgb kRed = kVelSignalRed & 0xFFFFFF;

class ButtonTest : public testing::Test {
  public:
    void SetUp() override {
        button = new CVelButton;
        button->setText("OK");
        QObject::connect(button, &QAbstractButton::clicked, [this] { ++clicks; });
        // At this size (20, 15) is the middle, the point that Centre reads and Inside clicks. A 16
        // x 12 picture covers it with several pixels to spare, so the one-pixel shift of a pressed
        // face does not move the sample off the picture.
        host.Place(button, QRect(20, 20, 40, 30));
    }

    // Fills the slots whose bit is set in `mask` (bit 0 = slot 0) with their test picture.
    void Fill(unsigned mask) {
        std::array<int, 6> ids;
        for (int slot = 0; slot < 6; ++slot) {
            // Mask 0x09, for example, has bits 0 and 3 set and gives the ids 9000, -1, -1, 9003,
            // -1, -1.
            ids[slot] = (mask >> slot) & 1 ? 9000 + slot : -1;
        }
        // A slot emptied by -1 does not count as a failure, so this holds for any mask.
        // ASSERT_TRUE returns from Fill alone: the calling test is marked as failed but runs on.
        ASSERT_TRUE(button->LoadBitmaps(ids[0], ids[1], ids[2], ids[3], ids[4], ids[5]));
    }
    // As the window shows it, so that a state change the button does not repaint shows.
    QRgb Centre() { return Shown(button).pixel(20, 15) & 0xFFFFFF; }
    QPoint Inside() const { return QPoint(20, 15); }

    Host host;
    CVelButton* button = nullptr;
    int clicks = 0;
};

TEST_F(ButtonTest, LoadBitmapsFillsWhatItCanAndSaysWhetherAllLoaded) {
    EXPECT_TRUE(button->LoadBitmaps(9000, 9001, 9002, 9003, 9004, 9005));
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_FALSE(button->Bitmap(CVelButton::Slot(slot)).isNull()) << slot;
    }
    // A missing id and one beyond 16 bits fail; negative ids empty their slot; the rest load.
    EXPECT_FALSE(button->LoadBitmaps(9000, 8999, -1, 0x10000 + 9003, 9004, -1));
    // The six slots were full before this second call, so the empty ones below show that a failed
    // id clears its slot instead of leaving the earlier picture there.
    EXPECT_FALSE(button->Bitmap(CVelButton::kNormal).isNull());
    EXPECT_TRUE(button->Bitmap(CVelButton::kHover).isNull());
    EXPECT_TRUE(button->Bitmap(CVelButton::kPressed).isNull());
    // The low 16 bits of 0x10000 + 9003 are 9003, a picture that exists. Cutting the id to 16 bits
    // would load it and leave this slot filled.
    EXPECT_TRUE(button->Bitmap(CVelButton::kLitNormal).isNull());
    EXPECT_FALSE(button->Bitmap(CVelButton::kLitHover).isNull());
    EXPECT_TRUE(button->Bitmap(CVelButton::kLitPressed).isNull());
    EXPECT_TRUE(button->LoadBitmaps(-1, -1, -1, -1, -1, -1));
}

TEST_F(ButtonTest, PicturesFollowHoverPushAndLit) {
    struct Case {
        unsigned filled;  // bit n: slot n holds a picture
        bool lit, hover, pushed;
        int shown;  // slot whose picture is at the centre
    };
    // With the six slots full, the expected slot is 0 plain, 1 hovered or 2 pushed, plus 3 when
    // lit. The later rows leave slots empty: with 0x07, lit and pushed would be slot 5, but slots
    // 3 to 5 are empty and slot 2 shows.
    const Case cases[] = {
        {0x3F, false, false, false, 0},
        {0x3F, false, true, false, 1},
        {0x3F, false, true, true, 2},
        {0x3F, true, false, false, 3},
        {0x3F, true, true, false, 4},
        {0x3F, true, true, true, 5},
        // One picture serves every state.
        {0x01, false, true, false, 0},
        {0x01, false, true, true, 0},
        {0x01, true, true, true, 0},
        // Lit without lit pictures falls back to the plain ones.
        {0x07, true, true, false, 1},
        {0x07, true, true, true, 2},
        // Lit with only a lit normal picture shows it in every state.
        {0x09, true, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filled " << c.filled << " lit " << c.lit << " hover "
                                        << c.hover << " pushed " << c.pushed);
        Fill(c.filled);
        button->SetLit(c.lit);
        // The pushed rows have hover set as well, since the press lands on the same point the
        // mouse has just moved to.
        if (c.hover) {
            MoveMouseInto(button, Inside());
        }
        if (c.pushed) {
            QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, Inside());
            Settle();
        }
        EXPECT_EQ(Centre(), kSlotColour[c.shown] & 0xFFFFFF);
        // Releasing and then moving the mouse out returns the button to plain for the next row.
        // The lit state needs no undoing, because each row sets it.
        if (c.pushed) {
            QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, Inside());
        }
        MoveMouseOutOf(button);
    }
}

TEST_F(ButtonTest, LitMarkerOnlyWithoutALitPicture) {
    struct Case {
        bool framed;
        unsigned filled;
        bool marker;
    };
    // The marker is expected exactly where bits 3 to 5 are clear: 0x00 and 0x01 have no lit
    // picture, 0x09 and 0x3F do. The frame makes no difference to that, only to where the marker
    // sits.
    const Case cases[] = {{true, 0x01, true},
                          {false, 0x01, true},
                          {true, 0x00, true},
                          {true, 0x09, false},
                          {false, 0x3F, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "framed " << c.framed << " filled " << c.filled);
        Fill(c.filled);
        button->SetFramed(c.framed);
        button->SetLit(true);
        Settle();
        const int corner = c.framed ? 1 : 0;  // the face's top-left corner
        const QImage image = Grab(button);
        // Three pixels down the diagonal from the corner belong to the marker and the fourth does
        // not. Framed, that is (1, 1) to (3, 3) red and (4, 4) not. Comparing with c.marker also
        // checks that the red is absent where no marker is due.
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ((image.pixel(corner + d, corner + d) & 0xFFFFFF) == kRed, c.marker);
        }
        EXPECT_NE(image.pixel(corner + 3, corner + 3) & 0xFFFFFF, kRed);
        button->SetLit(false);
        Settle();
        EXPECT_NE(PixelAt(button, corner, corner), kRed) << "the marker goes with the lit state";
    }
}

TEST_F(ButtonTest, SetLitRepaintsOnlyOnAChange) {
    PaintRecorder recorder(button);
    // The button starts unlit, so this asks for the state it already has and must not cause a
    // paint.
    button->SetLit(false);
    Settle();
    EXPECT_TRUE(recorder.regions.empty());
    // The first call is a change and the second is not; together they may cost one paint.
    button->SetLit(true);
    button->SetLit(true);
    Settle();
    EXPECT_EQ(recorder.regions.size(), 1u);
    EXPECT_TRUE(button->IsLit());
}

TEST_F(ButtonTest, PicturesAreCentredAndClippedToTheFace) {
    // The picture 9010 is 40 x 30; each pixel is (6 x column, 8 x row, 90).
    ASSERT_TRUE(button->LoadBitmaps(9010, -1, -1, -1, -1, -1));
    // Without the frame the face is the whole button, so the sizes in the table are face sizes.
    button->SetFramed(false);
    struct Case {
        QSize size;
        QPoint at;        // button pixel
        QPoint expected;  // picture pixel shown there, or (-1, -1) for none
    };
    // The picture starts at half the difference in size. For 30 x 20 that is (-5, -5), so button
    // pixel (0, 0) shows picture pixel (5, 5), coloured (30, 40, 90). For 39 x 29 the half of -1
    // must become 0; rounding down would show picture pixel (1, 1) instead.
    const Case cases[] = {
        {{30, 20}, {0, 0}, {5, 5}},     {{30, 20}, {29, 19}, {34, 24}},
        {{60, 50}, {10, 10}, {0, 0}},   {{60, 50}, {9, 10}, {-1, -1}},
        {{60, 50}, {49, 39}, {39, 29}}, {{60, 50}, {50, 39}, {-1, -1}},
        {{41, 31}, {0, 0}, {0, 0}},     {{39, 29}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " at "
                                        << c.at.x() << "," << c.at.y());
        button->resize(c.size);
        Settle();
        const QRgb expected = c.expected.x() < 0 ? qRgb(255, 255, 255)  // the host shows through
                                                 : qRgb(6 * c.expected.x(), 8 * c.expected.y(), 90);
        // The host is grabbed rather than the button, because beside the picture the expected
        // white is the host's own background.
        EXPECT_EQ(Grab(&host).pixel(button->geometry().topLeft() + c.at) & 0xFFFFFF,
                  expected & 0xFFFFFF);
    }
}

TEST_F(ButtonTest, FramedFaceShowsFocusHoverAndPress) {
    auto at = [this](int x, int y) { return PixelAt(button, x, y); };
    // For the 40 x 30 button r is 39 and b is 29, so the plain face runs from (1, 1) to (37, 27).
    const int r = button->width() - 1;
    const int b = button->height() - 1;
    EXPECT_EQ(at(0, 0), kVelFrameGrey & 0xFFFFFF);
    EXPECT_EQ(at(r, b), kVelFrameGrey & 0xFFFFFF);
    EXPECT_EQ(at(r - 1, b - 1), kVelFrameGrey & 0xFFFFFF) << "two pixels right and below";
    EXPECT_EQ(at(1, 1), kVelWhite & 0xFFFFFF);
    EXPECT_EQ(at(r - 2, b - 2), kVelWhite & 0xFFFFFF);

    MoveMouseInto(button, Inside());
    EXPECT_EQ(at(1, 1), kVelHoverTint & 0xFFFFFF);

    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, Inside());
    Settle();
    EXPECT_TRUE(button->hasFocus());
    EXPECT_TRUE(button->HasState(VS_PRESSED));
    // Pressed, the face moves a pixel down and right, and the edge is the focus colour.
    EXPECT_EQ(at(1, 1), kVelFocusBlue & 0xFFFFFF);
    EXPECT_EQ(at(2, 2), kVelHoverTint & 0xFFFFFF);
    // This pixel was frame before the press. The face now reaches it because it has moved as a
    // whole and kept its size.
    EXPECT_EQ(at(r - 1, b - 1), kVelHoverTint & 0xFFFFFF);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, Inside());
    Settle();
    EXPECT_FALSE(button->HasState(VS_PRESSED));
    // The release moves the face back to (1, 1), but the focus stays, so the edge remains blue.
    EXPECT_EQ(at(0, 0), kVelFocusBlue & 0xFFFFFF);
    EXPECT_EQ(at(1, 1), kVelHoverTint & 0xFFFFFF);
}

TEST_F(ButtonTest, WithoutPicturesTheTextShows) {
    button->resize(84, 32);
    Settle();
    const QImage image = Grab(button);
    int dark = 0;
    // The two outer pixels on each side are left out, so that the frame cannot be counted as text.
    for (int x = 2; x < 82; ++x) {
        for (int y = 2; y < 30; ++y) {
            dark += qGray(image.pixel(x, y)) < 100;
        }
    }
    EXPECT_GT(dark, 10);
}

TEST_F(ButtonTest, PressMoveOutAndBackRepaintsPushedAndPlain) {
    Fill(0x07);
    MoveMouseInto(button, Inside());
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, Inside());
    Settle();
    EXPECT_EQ(Centre(), kSlotColour[2] & 0xFFFFFF);
    // This point is outside the 40 x 30 button, while the left button is still held down.
    QTest::mouseMove(button, QPoint(80, 80));
    Settle();
    EXPECT_FALSE(button->isDown());
    EXPECT_NE(Centre(), kSlotColour[2] & 0xFFFFFF);
    QTest::mouseMove(button, Inside());
    Settle();
    EXPECT_EQ(Centre(), kSlotColour[2] & 0xFFFFFF);
    // The drag leaves once more before the release, since letting go inside would count as a
    // click.
    QTest::mouseMove(button, QPoint(80, 80));
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(80, 80));
    Settle();
    EXPECT_EQ(clicks, 0) << "released outside: no click";
}

TEST_F(ButtonTest, ClicksFromMouseDoubleClickAndKeys) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, Inside());
    EXPECT_EQ(clicks, 1);

    clicks = 0;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, Inside());
    // QWidget by default treats a double click as another press, and the release after it would
    // then make a second click.
    QTest::mouseDClick(button, Qt::LeftButton, Qt::NoModifier, Inside());
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, Inside());
    EXPECT_EQ(clicks, 1) << "a double click is one click";

    clicks = 0;
    QTest::mouseClick(button, Qt::RightButton, Qt::NoModifier, Inside());
    EXPECT_EQ(clicks, 0);

    // Enter clicks, once, after the current event (it is posted).
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    // Still zero here: the click waits in the event queue until Settle runs it.
    EXPECT_EQ(clicks, 0);
    Settle();
    EXPECT_EQ(clicks, 1);

    // Space clicks as Enter does, once for the press and its release, and goes no further.
    clicks = 0;
    std::vector<int> parentKeys;
    struct Recorder : QObject {
        std::vector<int>* keys;
        // A key press that the button does not accept goes on to its parent, where this filter
        // notes it. Returning false lets the event continue as usual.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) {
                keys->push_back(static_cast<QKeyEvent*>(e)->key());
            }
            return false;
        }
    } recorder;
    recorder.keys = &parentKeys;
    host.installEventFilter(&recorder);
    QTest::keyClick(button, Qt::Key_Space);
    Settle();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(parentKeys.empty());
}

TEST_F(ButtonTest, RightButtonTakesNoFocus) {
    QTest::mouseClick(button, Qt::RightButton, Qt::NoModifier, Inside());
    EXPECT_FALSE(button->hasFocus());
    EXPECT_FALSE(button->HasState(VS_PRESSED));
}

TEST_F(ButtonTest, RoundLook) {
    button->SetRound(true);
    button->resize(31, 31);
    Settle();
    EXPECT_EQ(PixelAt(button, 0, 0), kVelRoundSurround & 0xFFFFFF);
    EXPECT_EQ(PixelAt(button, 14, 14), kVelWhite & 0xFFFFFF);
    button->SetLit(true);
    Settle();
    EXPECT_EQ(PixelAt(button, 14, 14), kRed);
    // A third of 31 pixels reaches about 5 from the centre, so a point 8 above it must still be
    // face.
    EXPECT_EQ(PixelAt(button, 14, 6), kVelWhite & 0xFFFFFF) << "the dot is a third of the face";
    // The edge: grey unfocused, blue with the focus.
    const QImage unfocused = Grab(button);
    button->setFocus();
    Settle();
    const QImage focused = Grab(button);
    // The leftmost pixel at mid-height lies on the circle's edge. Its channels are compared
    // instead of an exact colour: near-equal blue and red is grey, clearly more blue than red is
    // the focus colour.
    const QRgb before = unfocused.pixel(0, 15);
    const QRgb after = focused.pixel(0, 15);
    EXPECT_LT(std::abs(qBlue(before) - qRed(before)), 10) << "grey";
    EXPECT_GT(qBlue(after), qRed(after) + 40) << "blue";
}

}  // namespace
}  // namespace murmova::test
