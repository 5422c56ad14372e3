// The five parameter bindings on real kit controls, driven by real input
// events: typing and Enter, focus loss, the right button, the wheel and the
// keyboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <memory>

#include "app/parameter_record.h"
#include "controls/vel_edit.h"
#include "controls/vel_slider.h"
#include "mainwnd/vel_slider_edit_combi.h"
#include "mainwnd/vel_slider_edit_combo.h"

namespace murmova {
namespace {

// The pointers do not own the controls: window_ is their parent and deletes them.
struct Pair {
    CVelSlider* slider;
    CVelEdit* edit;
};

// The five bindings with the parameter table's rules, on a window that is
// shown so that focus changes really happen. The figures expected below are
// the parameters' own (speed 1.0 to 6.0 in tenths, 2.0 at the start, ...).
class Bindings : public ::testing::Test {
  protected:
    // Makes the window and binds nothing yet, so that a test can put values into params_ before it
    // calls BindAll.
    void SetUp() override { window_ = std::make_unique<QWidget>(); }

    // Each test calls this once, after any change to params_, because binding reads the stored
    // value, brings it into range and sets both controls from it.
    void BindAll() {
        int y = 0;
        // Puts each pair on a row of its own, 25 pixels below the last, so that no control covers
        // another.
        auto make = [&] {
            Pair p{new CVelSlider(window_.get()), new CVelEdit(window_.get())};
            p.slider->setGeometry(0, y, 177, 17);
            p.edit->setGeometry(180, y, 42, 20);
            y += 25;
            return p;
        };
        speed_ = make();
        interval_ = make();
        repeat_ = make();
        threshold_ = make();
        volume_ = make();
        // A widget that belongs to no binding; MoveFocusAway gives it the focus to take it from an
        // edit.
        other_ = new QWidget(window_.get());
        other_->setFocusPolicy(Qt::StrongFocus);
        other_->setGeometry(0, y, 10, 10);
        bindSpeed_.BindFloat(speed_.slider, speed_.edit, &params_.speed, kParameters.speed);
        bindInterval_.BindFloat(interval_.slider, interval_.edit, &params_.interval,
                                kParameters.interval);
        bindRepeat_.Bind(repeat_.slider, repeat_.edit, &params_.repeat);
        bindThreshold_.BindInt(threshold_.slider, threshold_.edit, &params_.threshold,
                               kParameters.threshold);
        bindVolume_.BindInt(volume_.slider, volume_.edit, &params_.volume, kParameters.volume);
        window_->show();
        window_->activateWindow();
        // Keyboard focus exists only in the active window. Without this wait, setFocus() might not
        // yet send the focus events the tests depend on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // Replaces the edit's text by keystrokes (any character, "∞" too) and
    // confirms with Enter.
    static void TypeAndEnter(CVelEdit* edit, const QString& text) {
        edit->setFocus();
        // Select and Backspace empty the edit first. With an empty text the loop below sends
        // nothing, and Enter confirms an empty edit.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        for (QChar c : text) {
            // The character travels in the event's text, not in its key code, so one path serves
            // letters, digits and "∞" alike.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &release);
        }
        // Checked before Enter, since confirming may rewrite the text: "3.14" becomes "3.1". A
        // keystroke the edit refused shows up here and not as a wrong value later.
        ASSERT_EQ(edit->text(), text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Qt counts the angle in eighths of a degree, so 120 is one notch of a common wheel and a
    // positive delta turns away from the user. sendEvent delivers at once, and the result can be
    // checked on return.
    static void TurnWheel(QWidget* target, int delta) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    static void RightClick(QWidget* target) { QTest::mouseClick(target, Qt::RightButton); }

    void MoveFocusAway() {
        other_->setFocus();
        QApplication::processEvents();
    }

    // The bindings hold pointers to these values and to the controls. Reverse destruction ends the
    // bindings first, then the window with its controls, and params_ last; keep that order when
    // adding members.
    ParameterRecord params_;
    std::unique_ptr<QWidget> window_;
    Pair speed_{}, interval_{}, repeat_{}, threshold_{}, volume_{};
    QWidget* other_ = nullptr;
    CVelSliderEditCombi bindSpeed_, bindInterval_, bindThreshold_, bindVolume_;
    CVelSliderEditCombo bindRepeat_;
};

TEST_F(Bindings, DefaultsAreShownOnBothControls) {
    BindAll();
    // A float's position counts steps from its minimum: speed 2.0 is (2.0 - 1.0) / 0.1 = 10,
    // interval 0.3 is (0.3 - 0.1) / 0.1 = 2. For the integers the position is the value itself,
    // and for the repetition it is the index of the label, so index 4 reads "5".
    const struct {
        Pair pair;
        int minimum, maximum, position;
        const char* text;
    } expected[] = {
        {speed_, 0, 50, 10, "2.0"},    {interval_, 0, 19, 2, "0.3"},  {repeat_, 0, 12, 4, "5"},
        {threshold_, 0, 50, 25, "25"}, {volume_, 0, 200, 100, "100"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.text);
        EXPECT_EQ(e.pair.slider->minimum(), e.minimum);
        EXPECT_EQ(e.pair.slider->maximum(), e.maximum);
        EXPECT_EQ(e.pair.slider->pageStep(), 1);
        EXPECT_EQ(e.pair.slider->value(), e.position);
        EXPECT_EQ(e.pair.edit->text(), e.text);
        // Both controls must lead to the same binding, since input on either one has to update the
        // other.
        EXPECT_EQ(e.pair.slider->Combiner(), e.pair.edit->Combiner());
        EXPECT_NE(e.pair.slider->Combiner(), nullptr);
    }
}

TEST_F(Bindings, TypedSpeedIsStoredAsTypedAndShownRounded) {
    BindAll();
    const struct {
        const char* typed;
        float stored;
        const char* shown;
        int position;
    } cases[] = {
        {"3.14", 3.14f, "3.1", 21},
        {"9", 6.0f, "6.0", 50},
        {"abc", 2.0f, "2.0", 10},
        {"", 2.0f, "2.0", 10},
        {"0.2", 1.0f, "1.0", 0},
        {" 4.96x", 4.96f, "5.0", 40},
        // The position is rounded to a float before it is cut: 2.9999998 is 3.
        {"1.25", 1.25f, "1.2", 3},
        {"3.55", 3.55f, "3.5", 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TypeAndEnter(speed_.edit, QString::fromUtf8(c.typed));
        EXPECT_EQ(params_.speed.load(), c.stored);
        EXPECT_EQ(speed_.edit->text(), c.shown);
        EXPECT_EQ(speed_.slider->value(), c.position);
    }
}

// Enter stores 3.14 but leaves "3.1" in the edit. Losing the focus reads that text again, so the
// hidden second decimal is lost even though the user typed nothing more.
TEST_F(Bindings, LeavingTheEditStoresTheValueShown) {
    BindAll();
    TypeAndEnter(speed_.edit, "3.14");
    ASSERT_EQ(params_.speed.load(), 3.14f);
    MoveFocusAway();
    EXPECT_EQ(params_.speed.load(), 3.1f);
    EXPECT_EQ(speed_.edit->text(), "3.1");
}

TEST_F(Bindings, TypedIntegersAreReadAsIntegersAndClamped) {
    BindAll();
    // Reading stops at the first character that is not part of an integer, so "12.7" is 12 and is
    // not rounded to 13. "x" gives the default 25, not the 12 before it. A number too large for 32
    // bits must end at the maximum and not wrap round to some other value.
    const struct {
        const char* typed;
        int stored;
        const char* shown;
    } cases[] = {
        {"-3", 0, "0"},  {"75", 50, "50"},          {"12.7", 12, "12"},
        {"x", 25, "25"}, {"99999999999", 50, "50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TypeAndEnter(threshold_.edit, c.typed);
        EXPECT_EQ(params_.threshold.load(), c.stored);
        EXPECT_EQ(threshold_.edit->text(), c.shown);
        EXPECT_EQ(threshold_.slider->value(), c.stored);
    }
}

TEST_F(Bindings, TypedRepetitionMustEqualALabel) {
    BindAll();
    // The rows build on each other: text that matches no label keeps the index already set, unlike
    // the numbers, which go to their default. So "0", "11" and "s" stay at 6 after "7", and " 3"
    // stays at 9 after "10", because blanks and letter case count. Labels "1" to "10" have the
    // indices 0 to 9, followed by "∞", "S" and "X" at 10 to 12.
    const struct {
        const char* typed;
        int index;
        const char* shown;
    } cases[] = {
        {"7", 6, "7"},  {"0", 6, "7"},   {"11", 6, "7"},  {"s", 6, "7"},  {"∞", 10, "∞"},
        {"S", 11, "S"}, {"10", 9, "10"}, {" 3", 9, "10"}, {"X", 12, "X"}, {"1", 0, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TypeAndEnter(repeat_.edit, QString::fromUtf8(c.typed));
        EXPECT_EQ(params_.repeat.load(), c.index);
        EXPECT_EQ(repeat_.edit->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(repeat_.slider->value(), c.index);
    }
}

TEST_F(Bindings, RightClickRestoresTheDefault) {
    BindAll();
    const struct {
        Pair pair;
        const char* typed;
        const char* shownAfterReset;
        int positionAfterReset;
    } cases[] = {
        {interval_, "1.7", "0.3", 2}, {speed_, "5", "2.0", 10},   {repeat_, "X", "5", 4},
        {threshold_, "3", "25", 25},  {volume_, "7", "100", 100},
    };
    for (const auto& c : cases) {
        // Each pair is reset twice, once through the slider and once through the edit, with a new
        // value typed in between.
        for (QWidget* target :
             {static_cast<QWidget*>(c.pair.slider), static_cast<QWidget*>(c.pair.edit)}) {
            SCOPED_TRACE(std::string(c.typed) + " then right click on " +
                         target->metaObject()->className());
            TypeAndEnter(c.pair.edit, c.typed);
            // Makes sure the value really left its default; otherwise a right click that did
            // nothing would pass.
            ASSERT_NE(c.pair.edit->text(), c.shownAfterReset);
            RightClick(target);
            EXPECT_EQ(c.pair.edit->text(), c.shownAfterReset);
            EXPECT_EQ(c.pair.slider->value(), c.positionAfterReset);
        }
    }
    // The controls could show the default while the record kept the typed value, so the stored
    // values are compared as well.
    EXPECT_EQ(params_.interval.load(), 0.3f);
    EXPECT_EQ(params_.speed.load(), 2.0f);
    EXPECT_EQ(params_.repeat.load(), 4);
    EXPECT_EQ(params_.threshold.load(), 25);
    EXPECT_EQ(params_.volume.load(), 100);
}

// Reset acts on a control of its own binding. Given another pair's slider or null it must leave
// the value alone: speed stays at 5.0 and does not return to 2.0.
TEST_F(Bindings, OnlyTheBoundControlsReset) {
    BindAll();
    TypeAndEnter(speed_.edit, "5");
    bindSpeed_.Reset(interval_.slider);
    bindSpeed_.Reset(nullptr);
    EXPECT_EQ(params_.speed.load(), 5.0f);
}

TEST_F(Bindings, WheelStepsAndStopsAtTheEnds) {
    BindAll();
    // One notch is one step, here 0.1, and the edit and the slider follow the stored value.
    TurnWheel(speed_.slider, 120);
    EXPECT_EQ(params_.speed.load(), 2.1f);
    EXPECT_EQ(speed_.edit->text(), "2.1");
    EXPECT_EQ(speed_.slider->value(), 11);

    // At the maximum a further notch changes nothing, and nothing is saved up beyond the end: one
    // notch back gives 5.9 at once.
    TypeAndEnter(speed_.edit, "6");
    TurnWheel(speed_.slider, 120);
    EXPECT_EQ(params_.speed.load(), 6.0f);
    TurnWheel(speed_.edit, -120);
    EXPECT_EQ(params_.speed.load(), 5.9f);
    EXPECT_EQ(speed_.edit->text(), "5.9");

    // Half a notch moves a float by half a step, an integer not at all.
    TypeAndEnter(speed_.edit, "2");
    // 60 is half of 120, so speed gains 0.05, a value between two slider positions. For the volume
    // half a step is cut to 0, while -240 is two whole steps, from 100 to 98.
    TurnWheel(speed_.slider, 60);
    EXPECT_EQ(params_.speed.load(), 2.05f);
    TurnWheel(volume_.slider, 60);
    EXPECT_EQ(params_.volume.load(), 100);
    TurnWheel(volume_.slider, -240);
    EXPECT_EQ(params_.volume.load(), 98);

    // The repetition stops at both ends and does not wrap: "X" stays at index 12 and "1" at index
    // 0. The last turn, from "1" to "2", shows that the wheel does move it away from an end.
    TypeAndEnter(repeat_.edit, "X");
    TurnWheel(repeat_.slider, 120);
    EXPECT_EQ(params_.repeat.load(), 12);
    EXPECT_EQ(repeat_.edit->text(), "X");
    TypeAndEnter(repeat_.edit, "1");
    TurnWheel(repeat_.edit, -120);
    EXPECT_EQ(params_.repeat.load(), 0);
    EXPECT_EQ(repeat_.edit->text(), "1");
    TurnWheel(repeat_.slider, 120);
    EXPECT_EQ(repeat_.edit->text(), "2");
}

// A sideways scroll (a tilt wheel, a touchpad, Alt with the wheel) and the zero-length event
// that ends a touchpad gesture carry no vertical turn; the repetition, which steps down for
// any delta that is not positive, must not move for them.
TEST_F(Bindings, WheelEventsWithoutAVerticalTurnStepNothing) {
    BindAll();
    const struct {
        QPoint angle;
        Qt::ScrollPhase phase;
    } events[] = {{QPoint(120, 0), Qt::NoScrollPhase}, {QPoint(0, 0), Qt::ScrollEnd}};
    for (QWidget* target :
         {static_cast<QWidget*>(repeat_.slider), static_cast<QWidget*>(repeat_.edit),
          static_cast<QWidget*>(volume_.slider)}) {
        for (const auto& e : events) {
            SCOPED_TRACE(testing::Message() << target->metaObject()->className() << " "
                                            << e.angle.x() << "," << e.angle.y());
            const QPointF at(target->width() / 2.0, target->height() / 2.0);
            QWheelEvent event(at, target->mapToGlobal(at), QPoint(), e.angle, Qt::NoButton,
                              Qt::NoModifier, e.phase, false);
            QApplication::sendEvent(target, &event);
            // Compared with the defaults after each event, so that two wrong steps in opposite
            // directions cannot cancel out.
            EXPECT_EQ(params_.repeat.load(), 4);
            EXPECT_EQ(repeat_.edit->text(), "5");
            EXPECT_EQ(params_.volume.load(), 100);
        }
    }
}

TEST_F(Bindings, KeysOnASliderMoveOnePositionAndTheValueFollows) {
    BindAll();
    interval_.slider->setFocus();
    // From position 2 to 3, which is 0.1 + 3 * 0.1 = 0.4. That sum is a computed float, so the
    // stored value is compared with a small tolerance.
    QTest::keyClick(interval_.slider, Qt::Key_Right);
    EXPECT_EQ(interval_.slider->value(), 3);
    EXPECT_EQ(interval_.edit->text(), "0.4");
    EXPECT_FLOAT_EQ(params_.interval.load(), 0.4f);
    // Page Up moves towards the minimum on these sliders: two presses with a page step of 1 go
    // from 3 to 1. The Up arrow, tried on the repetition below, goes the other way, from 4 to 5.
    QTest::keyClick(interval_.slider, Qt::Key_PageUp);
    QTest::keyClick(interval_.slider, Qt::Key_PageUp);
    EXPECT_EQ(interval_.slider->value(), 1);
    EXPECT_EQ(interval_.edit->text(), "0.2");
    QTest::keyClick(interval_.slider, Qt::Key_End);
    EXPECT_EQ(params_.interval.load(), 2.0f);
    EXPECT_EQ(interval_.edit->text(), "2.0");

    repeat_.slider->setFocus();
    QTest::keyClick(repeat_.slider, Qt::Key_Up);
    EXPECT_EQ(params_.repeat.load(), 5);
    EXPECT_EQ(repeat_.edit->text(), "6");
}

TEST_F(Bindings, StoredValuesAreBroughtIntoRangeWhenBound) {
    // Set before BindAll, as values from an earlier session might be. Binding writes the clamped
    // value back to the record, so other readers of params_ get 6.0 and not 17.0.
    params_.speed = 17.0f;
    params_.repeat = 17;
    params_.threshold = -4;
    params_.volume = 201;
    BindAll();
    EXPECT_EQ(params_.speed.load(), 6.0f);
    EXPECT_EQ(params_.repeat.load(), 12);
    EXPECT_EQ(repeat_.edit->text(), "X");
    EXPECT_EQ(params_.threshold.load(), 0);
    EXPECT_EQ(params_.volume.load(), 200);
}

// The index picks a label, so a negative one has to be corrected before it is used. It goes to the
// first label, not to the default index 4.
TEST_F(Bindings, NegativeRepeatIndexIsClampedToTheFirstChoice) {
    params_.repeat = -2;
    BindAll();
    EXPECT_EQ(params_.repeat.load(), 0);
    EXPECT_EQ(repeat_.edit->text(), "1");
    EXPECT_EQ(repeat_.slider->value(), 0);
}

TEST(BindingSetUp, StoredIntervalMovesOntoTheNearestPosition) {
    // Binding moves a stored float onto a slider position, whereas typing keeps what was typed.
    // 0.34 is 2.4 steps above 0.1 and goes to position 2, or 0.3; 1.25 is 11.5 steps and goes up
    // to 12, or 1.3. 0.0 is below the range and becomes 0.1.
    const struct {
        float stored;
        int position;
        float bound;
        const char* shown;
    } cases[] = {
        {0.34f, 2, 0.3f, "0.3"},
        {0.25f, 2, 0.3f, "0.3"},
        {1.25f, 12, 1.3f, "1.3"},
        {0.0f, 0, 0.1f, "0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        QWidget window;
        CVelSlider slider(&window);
        CVelEdit edit(&window);
        std::atomic<float> interval{c.stored};
        // Declared after the controls and the value it points to, so it is destroyed before them.
        CVelSliderEditCombi binding;
        binding.BindFloat(&slider, &edit, &interval, kParameters.interval);
        EXPECT_EQ(slider.value(), c.position);
        // The bound value is calculated from the position and may differ from the literal in its
        // last bits.
        EXPECT_NEAR(interval.load(), c.bound, 1e-6);
        EXPECT_EQ(edit.text(), c.shown);
    }
}

TEST(BindingSetUp, ReversedRangesAreSwapped) {
    QWidget window;
    CVelSlider slider(&window);
    CVelEdit edit(&window);
    std::atomic<float> f{0.0f};
    CVelSliderEditCombi floats;
    // The limits come as 2.0 and 1.0 and are used as 1.0 to 2.0. With steps of 0.5 that makes
    // positions 0 to 2, and the stored 0.0 is raised to 1.0.
    floats.BindFloat(&slider, &edit, &f, {"f", 2.0f, 1.0f, 0.5f, 1.5f});
    EXPECT_EQ(slider.maximum(), 2);
    EXPECT_EQ(f.load(), 1.0f);
    EXPECT_EQ(edit.text(), "1.0");

    std::atomic<int32_t> i{5};
    CVelSliderEditCombi ints;
    // The same controls are bound again, now to an integer, and take over its range. The slider
    // runs from -10 to 0 because an integer's position is its value, and the stored 5 is lowered
    // to 0.
    ints.BindInt(&slider, &edit, &i, {"i", 0, -10, 1, -3});
    EXPECT_EQ(slider.minimum(), -10);
    EXPECT_EQ(slider.maximum(), 0);
    EXPECT_EQ(i.load(), 0);
    edit.setText("x");
    // setText alone confirms nothing; Sync reads the edit as Enter would. "x" is no number, so the
    // default -3 is stored, which also shows that swapping the limits left the default as it was.
    ints.Sync(&edit);
    EXPECT_EQ(i.load(), -3);
}

}  // namespace
}  // namespace murmova
