/*
 * Exercises a CVelEdit in a Host window through the mouse, keys, wheel, drops and the
 * accessibility interface. The fixture's RecordingCombiner notes the calls the edit makes on its
 * binding: Sync to commit, Wheel to step and Reset. Bind attaches it, so a test can also check the
 * edit unbound. Many tests put the caret somewhere first, because a selection left from an earlier
 * step would hide whether the next step selected the text. Looks are checked by comparing grabbed
 * images pixel by pixel.
 */
#include "controls/vel_edit.h"

#include <QAccessible>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

#include "controls/vel_drawing.h"
#include "kit_test_support.h"

namespace murmova::test {
namespace {

using Call = RecordingCombiner::Call;

// Collects the key presses that reach a widget.
class KeyRecorder : public QObject {
  public:
    // The filter watches without taking anything. Installed on the host, it lists the key presses
    // that the focused edit did not accept, since Qt passes those on to the parent.
    explicit KeyRecorder(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        }
        return false;
    }
    std::vector<int> keys;
};

class EditTest : public testing::Test {
  public:
    void SetUp() override {
        edit = new CVelEdit;
        edit->setAlignment(Qt::AlignCenter);
        edit->setText("2.0");
        // The middle of the edit is (21, 10), where Click lands by default. The centred text is
        // short enough for x = 38 to be right of it, so a click there puts the caret at the end.
        host.Place(edit, QRect(20, 20, 42, 20));
    }

    // Kept out of SetUp, so that a test chooses whether the edit has a binding and from when.
    void Bind() { edit->SetCombiner(&binding); }
    void Click(Qt::MouseButton button, QPoint pos = QPoint(21, 10)) {
        QTest::mouseClick(edit, button, Qt::NoModifier, pos);
        Settle();
    }
    // The whole text selected with the cursor at its beginning.
    void ExpectAllSelected() {
        EXPECT_EQ(edit->selectedText(), edit->text());
        EXPECT_EQ(edit->cursorPosition(), 0);
    }
    // Comparing with this one-element list also fails on a repeated or additional call. The
    // parameters put delta first because it is given more often; the Call itself takes the flags
    // before it.
    std::vector<Call> One(const char* op, short delta = 0,
                          Qt::KeyboardModifiers flags = Qt::NoModifier) {
        return {Call{op, edit, flags, delta}};
    }

    RecordingCombiner binding;  // outlives the host: closing it commits the focused edit
    Host host;
    CVelEdit* edit = nullptr;
};

TEST_F(EditTest, FirstClickSelectsAllAndAFurtherClickPlacesTheCaret) {
    Click(Qt::LeftButton);
    EXPECT_TRUE(edit->hasFocus());
    ExpectAllSelected();
    Click(Qt::LeftButton, QPoint(38, 10));
    EXPECT_FALSE(edit->hasSelectedText());
    // Position 3 is the end of "2.0".
    EXPECT_EQ(edit->cursorPosition(), 3);
}

TEST_F(EditTest, MiddleClickFocusesAndSelectsAllWithoutPasting) {
    // On X11 a QLineEdit pastes the primary selection on a middle click, which would alter the
    // text.
    Click(Qt::MiddleButton);
    EXPECT_TRUE(edit->hasFocus());
    ExpectAllSelected();
    EXPECT_EQ(edit->text(), "2.0");
}

TEST_F(EditTest, EnterCommitsSelectsAllAndKeepsTheFocusAndTheKey) {
    Bind();
    KeyRecorder parentKeys(&host);
    // The click selects "2.0", so the typed text replaces it instead of being added to it.
    Click(Qt::LeftButton);
    QTest::keyClicks(edit, "3.14");
    QTest::keyClick(edit, Qt::Key_Return);
    Settle();
    // One Sync for the whole entry: typing the four characters commits nothing, Enter does.
    EXPECT_EQ(binding.calls, One("Sync"));
    EXPECT_EQ(edit->text(), "3.14");
    ExpectAllSelected();
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_TRUE(parentKeys.keys.empty()) << "Enter must not reach a dialog's default button";

    // Unbound, Enter still selects the whole text.
    edit->SetCombiner(nullptr);
    // Placing the cursor drops the selection, so the check below shows what Enter itself does.
    // Key_Enter is the keypad's key, Key_Return the one used above.
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_Enter);
    ExpectAllSelected();
}

// Assistive tools read the field's selection as it stands, forwards or backwards, and its text
// as one run of attributes: a run that does not hold its offset makes a screen reader read the
// text one character short ("10 selected" for 100).
TEST_F(EditTest, AssistiveToolsReadTheSelectionExactlyAndWhatTheyWriteIsCommitted) {
    Bind();
    edit->setText("100");
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(field->textInterface(), nullptr);
    QAccessibleTextInterface* text = field->textInterface();
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_TRUE(field->state().editable);
    EXPECT_EQ(field->text(QAccessible::Value), "100");

    // A negative length selects leftwards from the first number and leaves the cursor at the left
    // end. So 2, -1 covers the character from 1 to 2 with the cursor at 1. Tools must get start
    // before end in both directions, with the cursor telling which way the selection was made.
    const struct {
        const char* name;
        int from, length;  // as QLineEdit::setSelection takes them
        int start, end, cursor;
    } cases[] = {
        {"forwards, as Tab selects", 0, 3, 0, 3, 3},
        {"backwards, as SelectAll selects", 3, -3, 0, 3, 0},
        {"a part backwards", 2, -1, 1, 2, 1},
        {"a part forwards", 1, 2, 1, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit->setSelection(c.from, c.length);
        // The -1 values make an interface that leaves its outputs untouched fail the comparison.
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(text->selectionCount(), 1);
        EXPECT_EQ(text->cursorPosition(), c.cursor);
        EXPECT_EQ(text->text(start, end), edit->selectedText());
    }
    edit->SelectAll();
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), "100") << "SelectAll";
    edit->deselect();
    EXPECT_EQ(text->selectionCount(), 0);

    for (int offset = 0; offset < text->characterCount(); ++offset) {
        SCOPED_TRACE(offset);
        text->attributes(offset, &start, &end);
        // The run goes from start up to but not including end, so an offset equal to end is
        // already outside it.
        EXPECT_LE(start, offset);
        EXPECT_GT(end, offset);
        // Left to right, each character after the one before.
        EXPECT_FALSE(text->characterRect(offset).isEmpty());
        if (offset > 0) {
            EXPECT_GT(text->characterRect(offset).left(), text->characterRect(offset - 1).left());
        }
    }

    ASSERT_NE(field->editableTextInterface(), nullptr);
    // Replaces the three characters of "100"; the setText below goes through the other way a tool
    // can write.
    field->editableTextInterface()->replaceText(0, 3, "150");
    EXPECT_EQ(edit->text(), "150");
    field->setText(QAccessible::Value, "2.5");
    EXPECT_EQ(edit->text(), "2.5");
    // The calls were never cleared in this test, so exactly two also means that setText on the
    // edit itself and the selections above committed nothing.
    EXPECT_EQ(binding.calls, (std::vector<Call>{{"Sync", edit, {}, 0}, {"Sync", edit, {}, 0}}))
        << "a text a tool writes is committed as Enter commits it";
}

TEST_F(EditTest, LeavingTheEditCommitsOnce) {
    Bind();
    struct Case {
        const char* how;
        // A plain function pointer is enough, because the lambdas capture nothing and get the
        // fixture as an argument.
        void (*leave)(EditTest&);
    };
    const Case cases[] = {
        {"Tab", [](EditTest& t) { QTest::keyClick(t.edit, Qt::Key_Tab); }},
        {"click elsewhere",
         [](EditTest& t) { QTest::mouseClick(t.host.elsewhere, Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Brings the focus back for the second case. Clearing afterwards leaves only the calls
        // made by leaving the edit.
        Click(Qt::LeftButton);
        binding.calls.clear();
        c.leave(*this);
        Settle();
        EXPECT_FALSE(edit->hasFocus());
        EXPECT_EQ(binding.calls, One("Sync"));
    }
}

TEST_F(EditTest, SpaceIsNotTypedButGoesToTheParentAndBackspaceDeletes) {
    KeyRecorder parentKeys(&host);
    Click(Qt::LeftButton);
    // The first click selected everything; this one drops the selection and puts the caret after
    // the last character. Backspace then removes just the "0" instead of the whole text.
    Click(Qt::LeftButton, QPoint(38, 10));
    QTest::keyClick(edit, Qt::Key_Space, Qt::NoModifier);
    Settle();
    EXPECT_EQ(edit->text(), "2.0");
    EXPECT_EQ(parentKeys.keys, std::vector<int>{Qt::Key_Space});
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "2.");
}

TEST_F(EditTest, UpDownAndWheelStepThroughTheBindingAndSelectAll) {
    Bind();
    Click(Qt::LeftButton, QPoint(38, 10));
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(binding.calls, One("Wheel", 120));
    ExpectAllSelected();

    binding.calls.clear();
    // Moving the cursor removes the selection that the previous step made, so the next check
    // cannot pass on what was left over.
    edit->setCursorPosition(2);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(binding.calls, One("Wheel", -120));
    ExpectAllSelected();

    binding.calls.clear();
    edit->setCursorPosition(2);
    // Two notches of 120 sent in one event must arrive as one call with the full 240 and the
    // modifier, not as two steps.
    SendWheel(edit, 240, Qt::ControlModifier);
    EXPECT_EQ(binding.calls, One("Wheel", 240, Qt::ControlModifier));
    ExpectAllSelected();
}

TEST_F(EditTest, UnboundUpDownAndWheelLeaveTheTextAlone) {
    Click(Qt::LeftButton);
    // Leaves the caret at the end with nothing selected, so a selection made by an unbound step
    // would show.
    Click(Qt::LeftButton, QPoint(38, 10));
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Down);
    SendWheel(edit, 120);
    EXPECT_EQ(edit->text(), "2.0");
    EXPECT_FALSE(edit->hasSelectedText());
}

TEST_F(EditTest, RightButtonResetsWithoutFocusingTheEdit) {
    // Without a binding there is nothing to reset, and the click must still not take the focus.
    Click(Qt::RightButton);
    EXPECT_FALSE(edit->hasFocus());
    Bind();
    Click(Qt::RightButton);
    EXPECT_EQ(binding.calls, One("Reset"));
    EXPECT_FALSE(edit->hasFocus());
    EXPECT_EQ(edit->text(), "2.0");
}

TEST_F(EditTest, ReadOnlyEditTakesNoFocusNoClicksAndNoHover) {
    Bind();
    edit->setReadOnly(true);
    Settle();
    // Taken after the change to read-only has been painted, so the later comparison is about hover
    // alone.
    const QImage before = Grab(edit);

    // Focus set from code is refused as well, not just focus from a click or Tab.
    edit->setFocus();
    Settle();
    EXPECT_FALSE(edit->hasFocus());
    EXPECT_TRUE(host.elsewhere->hasFocus()) << "the focus goes back where it came from";

    for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
        Click(button);
    }
    EXPECT_FALSE(edit->hasFocus());
    EXPECT_FALSE(edit->hasSelectedText());
    EXPECT_TRUE(binding.calls.empty());

    MoveMouseInto(edit, QPoint(21, 10));
    EXPECT_FALSE(edit->HasState(VS_HOVER));
    EXPECT_EQ(Grab(edit), before);

    QTest::keyClick(host.elsewhere, Qt::Key_Tab);
    EXPECT_FALSE(edit->hasFocus()) << "Tab passes a read-only edit by";
}

TEST_F(EditTest, FramedLookHoverAndEditingLook) {
    const QImage framed = Grab(edit);
    auto at = [](const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; };
    const QRgb grey = kVelFrameGrey & 0xFFFFFF;
    const QRgb white = kVelWhite & 0xFFFFFF;
    // For the 42 x 20 edit r is 41 and b is 19. The frame takes columns 0, 1 and 41 and rows 0, 1
    // and 19, which leaves (2, 2) to (40, 18) as the interior.
    const int r = edit->width() - 1;
    const int b = edit->height() - 1;
    for (QPoint p : {QPoint(10, 0), QPoint(10, 1), QPoint(0, 10), QPoint(1, 10), QPoint(r, 10),
                     QPoint(10, b), QPoint(0, 0), QPoint(r, b)}) {
        EXPECT_EQ(at(framed, p.x(), p.y()), grey) << p.x() << "," << p.y();
    }
    EXPECT_EQ(at(framed, 2, 2), white);
    EXPECT_EQ(at(framed, r - 1, b - 1), white);
    // The text is drawn in ink, centred: dark pixels in the middle, none near the sides.
    int inkColumnsLeft = 0, inkColumnsMiddle = 0;
    // The counters add up dark pixels, not columns. Those with x below 8 count as left, where
    // centred text must leave none.
    for (int x = 2; x < r; ++x) {
        for (int y = 2; y < b; ++y) {
            if (qGray(framed.pixel(x, y)) < 100) {
                (x < 8 ? inkColumnsLeft : inkColumnsMiddle)++;
            }
        }
    }
    EXPECT_GT(inkColumnsMiddle, 0);
    EXPECT_EQ(inkColumnsLeft, 0);

    // Hover tints the interior's background only: the frame stays, and so does the text's
    // shape (its smoothed edges blend into the new tint).
    MoveMouseInto(edit, QPoint(21, 10));
    EXPECT_TRUE(edit->HasState(VS_HOVER));
    const QImage hovered = Grab(edit);
    EXPECT_EQ(at(hovered, 2, 2), kVelHoverTint & 0xFFFFFF);
    for (int x = 0; x <= r; ++x) {
        for (int y = 0; y <= b; ++y) {
            // The unhovered image decides what is expected of a pixel: grey stays grey, white
            // takes the tint, and dark text stays dark with some room for blending. The tones
            // between are the smoothed edges of the text and are not compared.
            if (at(framed, x, y) == grey) {
                ASSERT_EQ(at(hovered, x, y), grey) << x << "," << y;
            }
            if (qGray(framed.pixel(x, y)) < 60) {
                ASSERT_LT(qGray(hovered.pixel(x, y)), 80) << "text moved at " << x << "," << y;
            }
            if (at(framed, x, y) == white) {
                ASSERT_EQ(at(hovered, x, y), kVelHoverTint & 0xFFFFFF) << x << "," << y;
            }
        }
    }

    // Editing: QLineEdit paints white without the frame.
    Click(Qt::LeftButton);
    const QImage editing = Grab(edit);
    // The corner was frame grey before the click, so white here means the frame is gone while the
    // edit has the focus.
    EXPECT_EQ(at(editing, 0, 0), white);
    EXPECT_EQ(at(editing, 10, b), white);
    MoveMouseOutOf(edit);
    EXPECT_FALSE(edit->HasState(VS_HOVER));
}

// The font follows the height, however often the edit has been painted at another.
TEST_F(EditTest, FontIsTheGothicFaceSizedFromTheHeight) {
    // Going back to 20 after 26 shows that the size is worked out afresh from the height and not
    // from the font set before.
    for (int height : {20, 26, 20}) {
        SCOPED_TRACE(height);
        edit->resize(edit->width(), height);
        Grab(edit);
        // (7 - height) x 768 / dpi tenths of a point, converted back at the same resolution.
        const int dpi = edit->logicalDpiY();
        // At 96 dpi a height of 20 gives -13 x 768 / 96 = -104 tenths, and 96 x 104 / 720 = 13.87
        // rounds to 14 pixels. The first division is done in integers, so the order of the two
        // steps matters at other resolutions.
        const int tenths = (7 - height) * 768 / dpi;
        const int pixels = static_cast<int>(std::lround(std::abs(double(dpi) * tenths / 720)));
        EXPECT_EQ(edit->font().pixelSize(), pixels);
        EXPECT_TRUE(QFontInfo(edit->font()).family().startsWith("IPA"))
            << QFontInfo(edit->font()).family().toStdString();
    }
}

// Text dragged onto the edit would change what it shows without a commit, so that it shows a
// value that is not the one in use; the edit takes no drops.
TEST_F(EditTest, DroppedTextIsNotTaken) {
    Bind();
    QMimeData data;
    data.setText("5");
    // Delivered to the window, as the window system delivers a drop.
    const QPointF at = edit->mapTo(&host, QPointF(21, 10));
    // A drop is preceded by an enter event, which is where a widget says whether it would take the
    // data. Both are sent to the window with the position in the host's coordinates, not the
    // edit's.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(host.windowHandle(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(host.windowHandle(), &drop);
    Settle();
    EXPECT_EQ(edit->text(), "2.0");
}

}  // namespace
}  // namespace murmova::test
