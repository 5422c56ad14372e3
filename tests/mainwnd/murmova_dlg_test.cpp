// The main dialog on the offscreen platform, with the engine on the stepped simulated sound
// device: its layout, its keys, the indicators, the three ways of ending and what each saves,
// a sound device that cannot be opened and why, minimising, and the recording-settings command.

#include "mainwnd/murmova_dlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "app/parameter_store.h"
#include "app/parameter_table.h"
#include "engine/simulated_audio.h"
#include "mainwnd/dialog_template.h"
#include "mainwnd/window_layout.h"
#include "res/resources.h"

namespace murmova {
namespace {

// Answers every message box that comes up with OK, noting what it said.
class MessageBoxAnswerer {
  public:
    // The fields are copies taken while the box is still up, so a test can check them after the
    // box has closed.
    struct Seen {
        QString text;
        QString informativeText;
        QMessageBox::Icon icon;
        bool dialogVisible;  // whether the main dialog was on the screen meanwhile
    };

    // The dialog is not owned and may be null, in which case dialogVisible is recorded as false. A
    // non-null one has to stay alive while boxes can still come up, since the timer reads it.
    explicit MessageBoxAnswerer(const QWidget* dialog) : dialog_(dialog) {
        // Polling works because a modal box runs its own event loop inside the call that opened
        // it: the test's code is blocked there, but timers still fire.
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            // Noted before the click, which closes the box and lets the code that opened it go on
            // and discard it.
            seen.push_back({box->text(), box->informativeText(), box->icon(),
                            dialog_ != nullptr && dialog_->isVisible()});
            // The box must have an OK button, since button() gives null for a standard button that
            // is not there.
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start();
    }

    std::vector<Seen> seen;

  private:
    const QWidget* dialog_;
    QTimer timer_;
};

// What the process writes to its standard error while this lives.
class StderrCapture {
  public:
    // The redirection is made on the file descriptor, not on the stream, so it catches text from
    // any library in the process that writes to standard error. The first flush sends text
    // buffered earlier to its old destination instead of into the capture.
    StderrCapture() {
        std::fflush(stderr);
        // A second descriptor for the real standard error, kept so that Restore can put it back.
        saved_ = dup(STDERR_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    // Restoring comes first, so a capture whose Text was not called still gives standard error
    // back before its file is closed.
    ~StderrCapture() {
        Restore();
        std::fclose(file_);
    }
    // A copy would restore and close the same descriptor and file a second time.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Reading ends the capture: what is written afterwards goes to the real standard error. A
    // second call gives the same text again, because Restore then does nothing and the file is
    // read from its start.
    std::string Text() {
        Restore();
        std::string text;
        // The redirected writes moved the offset that the file shares with standard error to the
        // end, so reading has to start over from the beginning.
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
            text += static_cast<char>(c);
        return text;
    }

  private:
    // Runs at most once to effect: Text and the destructor both call it, and the -1 in saved_
    // turns the later call into nothing.
    void Restore() {
        if (saved_ < 0)
            return;
        // Text still in the stream's buffer has to reach the file before the descriptor points
        // elsewhere, or it would be missing from the capture.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    // The descriptor of the real standard error while capturing, -1 once it has been put back.
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// Counts the paint events a widget receives.
// Counts the events of types first to last that reach an object.
class EventCounter : public QObject {
  public:
    // Both ends of the range count, so Paint to Paint counts one type and User to MaxUser counts
    // the application's own events. Counting starts here: events delivered earlier are not in it.
    EventCounter(QObject* target, QEvent::Type first, QEvent::Type last)
        : first_(first), last_(last) {
        target->installEventFilter(this);
    }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() >= first_ && event->type() <= last_)
            ++count;
        // False passes the event on to the target, so counting does not change what the object
        // does.
        return false;
    }

  private:
    const QEvent::Type first_;
    const QEvent::Type last_;
};

// Each test gets a fresh fixture, and so its own empty settings folder and simulated device. A
// test either calls Open and drives the dialog and device by hand, or calls RunModal to go through
// the real DoModal and its result. Within one test the settings file outlives the dialogs, which
// is how a loop can pass values from one dialog to the next.
class MainDialog : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The file lies in the test's temporary folder and does not exist until WriteIni or a dialog's
    // saving creates it.
    std::string IniPath() const {
        return (dir_.path() + QStringLiteral("/Murmova.ini")).toStdString();
    }

    // Constructs the dialog without initialising it, so a test can look at it before OnInitDialog.
    // A dialog already held is destroyed after the new one is built; loops that call Open reset
    // dialog_ first.
    void Make() { dialog_ = std::make_unique<CMurmovaDlg>(&sim_, IniPath()); }

    // Initialised and shown, without a modal run.
    void Open() {
        Make();
        // Called by hand because no DoModal runs here to do it.
        dialog_->OnInitDialog();
        dialog_->show();
        // Waiting for the active window, not just a visible one, matters to tests that read the
        // focus or send keys to the focused widget.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    }

    // The modal run, with `during` called once the window is on the screen. A dialog still
    // open after it (or after 20 s) fails the test and is closed, so nothing hangs.
    int RunModal(const std::function<void(CMurmovaDlg&)>& during) {
        Make();
        bool ran = false;
        // Queued now and delivered once DoModal's event loop turns, so `during` runs inside the
        // modal run. It has to end the dialog itself, by the exit button or by closing it.
        QTimer::singleShot(0, dialog_.get(), [&] {
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
            during(*dialog_);
            ran = true;
        });
        // The dialog is the timer's context, so destroying it drops the timer: a loop's later run
        // is not cut short by the watchdog of an earlier one.
        QTimer::singleShot(20000, dialog_.get(), [this] {
            ADD_FAILURE() << "the dialog did not end";
            dialog_->reject();
        });
        // The dialog object stays in dialog_ after the return, so callers can still ask it about
        // its engine and then read the saved file.
        const int result = dialog_->DoModal();
        // Catches a DoModal that returned before the callback had finished, when the checks inside
        // it would have been silently left out.
        EXPECT_TRUE(ran);
        return result;
    }

    // T must be the control's class or a base of it. Otherwise the cast gives null, which is
    // reported with the id and then returned, and callers use the result without testing it.
    template <typename T>
    T* Control(int id) const {
        auto* control = qobject_cast<T*>(FindControl(dialog_.get(), id));
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }

    // Replaces the whole file. The text is on the disk once the local QFile is destroyed at the
    // end of the function, so a dialog made afterwards reads it.
    void WriteIni(const char* text) const {
        QFile file(QString::fromStdString(IniPath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // The settings file's five values; -1 for a key that is missing.
    struct Values {
        float speed, interval;
        int32_t repeat, threshold, volume;
    };
    // Loading goes over a record filled with -1, so a key that the dialog did not write shows up
    // as -1 and cannot pass for a default value.
    Values Saved() const {
        ParameterRecord saved;
        saved.speed = -1.0f;
        saved.interval = -1.0f;
        saved.repeat = -1;
        saved.threshold = -1;
        saved.volume = -1;
        LoadParameters(saved, IniPath());
        return {saved.speed, saved.interval, saved.repeat, saved.threshold, saved.volume};
    }

    // Selecting first makes the keys replace the old text. No Return follows, so the entry is left
    // uncommitted unless the test sends one.
    static void Type(CVelEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // Members are destroyed in reverse order, so the dialog goes first, while the device it was
    // given a pointer to and the folder it saves in still exist.
    QTemporaryDir dir_;
    SimulatedAudio sim_{SimulatedAudio::Mode::kStepped};
    std::unique_ptr<CMurmovaDlg> dialog_;
};

TEST_F(MainDialog, ControlsSitAtTheirTablePlacesWhateverTheFont) {
    // The template's own geometry is in units of the dialog font; the table must win over it
    // for the usual font and for a much wider one.
    const QFont usual = QApplication::font();
    // Six more pixels after each character widen the font's average character, and with it the
    // units the template is measured in.
    QFont wide = usual;
    wide.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    // The volume slider's place under each font before OnInitDialog, when the template's own
    // geometry still holds.
    std::vector<QRect> before;
    for (const QFont& font : {usual, wide}) {
        SCOPED_TRACE(font.toString().toStdString());
        QApplication::setFont(font);
        Make();
        before.push_back(Control<QWidget>(kIdVolumeSlider)->geometry());
        dialog_->OnInitDialog();
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        EXPECT_EQ(dialog_->size(), QSize(522, 414));
        // The table ends with an entry whose id is 0.
        for (const WindowLayoutItem* item = g_windowLayoutItem; item->id != 0; ++item) {
            SCOPED_TRACE(item->id);
            QWidget* control = FindControl(dialog_.get(), item->id);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->geometry(), QRect(item->x, item->y, item->width, item->height));
        }
        // Gone before the next font is set, so each dialog lives under one font from start to end.
        dialog_.reset();
    }
    // The font belongs to the whole application, so later tests would otherwise run with the wide
    // one.
    QApplication::setFont(usual);
    // Without a difference here, the fonts would not have moved anything and the loop above would
    // not show that the table wins.
    EXPECT_NE(before[0], before[1]) << "the fonts should have placed the template differently";
}

TEST_F(MainDialog, TemplateOrderIsTheTabOrderAndStaticsStayHidden) {
    Open();
    // The keyboard starts at the first control in tab order.
    QWidget* focused = QApplication::focusWidget();
    // On a failure the message gives the id of the control that has the focus, or -1 if none has
    // it.
    EXPECT_EQ(focused, Control<QWidget>(kIdRecording))
        << (focused ? focused->property(kControlIdProperty).toInt() : -1);
    // Walks Qt's focus chain in step with the template: `control` is the widget that the next tab
    // stop in the template should be.
    QWidget* control = Control<QWidget>(kIdRecording);
    for (int i = 0; i < g_mainDialogTemplate.controlCount; ++i) {
        const DialogControlTemplate& t = g_mainDialogTemplate.controls[i];
        SCOPED_TRACE(t.id);
        EXPECT_EQ(FindControl(dialog_.get(), t.id)->isVisible(), t.visible);
        // For a control without a tab stop just the visibility is compared, and the walk stays
        // where it is.
        if (!t.tabStop)
            continue;
        EXPECT_EQ(control, FindControl(dialog_.get(), t.id));
        control = control->nextInFocusChain();
        // The chain also holds labels and hidden widgets, which Tab passes over. It is circular,
        // so the search ends at the latest on the control it started from.
        while (control->focusPolicy() == Qt::NoFocus || !control->isVisible())
            control = control->nextInFocusChain();
    }
    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Murmova(ムルモヴァ)"));
    EXPECT_FALSE(dialog_->windowIcon().isNull());
}

TEST_F(MainDialog, EnterAndEscapeLeaveItOpenWhereverTheFocusIs) {
    const int result = RunModal([this](CMurmovaDlg& dialog) {
        for (int id : {kIdRecording, kIdVolumeSlider, kIdSpeedEdit, kIdRepeatSlider}) {
            SCOPED_TRACE(id);
            QWidget* control = Control<QWidget>(id);
            control->setFocus();
            // In a plain QDialog, Return and Enter press the default button and Escape rejects, so
            // these are the keys that could end the run by accident.
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(QApplication::focusWidget(), key);
                // Lets anything the key has queued take effect before the visibility is checked.
                QApplication::processEvents();
                EXPECT_TRUE(dialog.isVisible()) << "key " << key;
            }
        }
        // Escape also goes straight to the dialog, with no control in between to swallow it.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        QTest::mouseClick(Control<QWidget>(kIdExit), Qt::LeftButton);
    });
    // Accepted comes from the exit button. An Escape that had got through would have given
    // Rejected.
    EXPECT_EQ(result, QDialog::Accepted);
}

TEST_F(MainDialog, NotificationsLightTheIndicatorsAndRepaintOnlyOnAChange) {
    Open();
    auto* recording = Control<CVelButton>(kIdRecording);
    auto* playback = Control<CVelButton>(kIdPlayback);
    // Paints left over from showing the window are delivered before the counters are installed, so
    // counting starts from zero.
    QApplication::processEvents();
    EventCounter recordingPaints(recording, QEvent::Paint, QEvent::Paint);
    EventCounter playbackPaints(playback, QEvent::Paint, QEvent::Paint);
    // Only a change reaches the window: an idle one does not wake ten times a second.
    EventCounter notifications(dialog_.get(), QEvent::User, QEvent::MaxUser);
    struct Step {
        int code;
        int lParam;
    };
    // The engine repeats each state ten times a second.
    const Step stream[] = {
        {WM_RECORDING_STATE, 0}, {WM_PLAYBACK_STATE, 0},  {WM_RECORDING_STATE, 1},
        {WM_PLAYBACK_STATE, 0},  {WM_RECORDING_STATE, 1}, {WM_RECORDING_STATE, 1},
        {WM_RECORDING_STATE, 0}, {WM_PLAYBACK_STATE, 1},  {WM_PLAYBACK_STATE, 1},
        {WM_RECORDING_STATE, 0}, {WM_PLAYBACK_STATE, 1},  {WM_PLAYBACK_STATE, 0},
        {WM_PLAYBACK_STATE, 0},
    };
    // The test's own model of the two indicators. Both start dark, so the zeros at the head of the
    // stream are no change.
    bool recordingLit = false;
    bool playbackLit = false;
    int recordingChanges = 0;
    int playbackChanges = 0;
    for (const Step& step : stream) {
        dialog_->PostNotification(step.code, step.lParam);
        QApplication::processEvents();
        // References pick the pair of variables for the step's indicator, so the lines below serve
        // both.
        bool& lit = step.code == WM_RECORDING_STATE ? recordingLit : playbackLit;
        int& changes = step.code == WM_RECORDING_STATE ? recordingChanges : playbackChanges;
        // For recording the stream reads 0, 1, 1, 1, 0, 0, which flips twice; playback reads 0, 0,
        // 1, 1, 1, 0, 0, also two flips.
        if (lit != (step.lParam != 0))
            ++changes;
        lit = step.lParam != 0;
        EXPECT_EQ(recording->IsLit(), recordingLit);
        EXPECT_EQ(playback->IsLit(), playbackLit);
        // A repaint is delivered a moment after it is asked for.
        (void)QTest::qWaitFor([&] {
            // Running into the timeout is not a failure in itself, so the result is dropped: the
            // exact comparisons below report a missing repaint, and one too many as well.
            return recordingPaints.count >= recordingChanges &&
                   playbackPaints.count >= playbackChanges;
        });
        EXPECT_EQ(recordingPaints.count, recordingChanges);
        EXPECT_EQ(playbackPaints.count, playbackChanges);
    }
    // Time for a surplus repaint that is still on its way to arrive and be counted.
    QTest::qWait(100);
    EXPECT_EQ(recordingPaints.count, 2);
    EXPECT_EQ(playbackPaints.count, 2);
    // Thirteen notifications were posted and four of them changed something, so four events may
    // reach the window.
    EXPECT_EQ(notifications.count, recordingChanges + playbackChanges);
    // Lit and dark are different pictures on the screen.
    dialog_->PostNotification(WM_RECORDING_STATE, 1);
    QApplication::processEvents();
    const QImage lit = recording->grab().toImage();
    dialog_->PostNotification(WM_RECORDING_STATE, 0);
    QApplication::processEvents();
    EXPECT_NE(recording->grab().toImage(), lit);
}

TEST_F(MainDialog, SpeechOnTheDeviceLightsRecordingThenPlayback) {
    // One second of a loud vowel-like tone after one second of room noise.
    constexpr int kRate = CAudioEngine::kSampleRate;
    // The signal is computed from the absolute frame number, so the tone runs on without a jump
    // from block to block and each run hears the same samples.
    sim_.SetSource([](int64_t first, int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            const int64_t f = first + i;
            const double t = static_cast<double>(f) / kRate;
            // The voice covers frames from kRate up to but not including 2 * kRate, the second
            // second of the stream.
            const bool voiced = f >= kRate && f < 2 * kRate;
            const double tone = std::sin(2 * std::numbers::pi * 220 * t) +
                                0.5 * std::sin(2 * std::numbers::pi * 660 * t);
            // The two sines add up to 1.5 at most, so the tone stays within 13500 and fits 16
            // bits. The noise runs from -2 to 2: frame 1 gives 7919 % 5 - 2 = 2.
            out[i] = static_cast<int16_t>(voiced ? 9000 * tone : (f * 7919 % 5) - 2);
        }
    });
    Open();
    ASSERT_TRUE(dialog_->IsEngineOpen());
    auto* recording = Control<CVelButton>(kIdRecording);
    auto* playback = Control<CVelButton>(kIdPlayback);
    // The first and last tick at which each indicator was lit, -1 if it was not. The lower bounds
    // below fail on -1, so an indicator that stays dark is caught.
    int firstRecording = -1, lastRecording = -1, firstPlayback = -1, lastPlayback = -1;
    for (int tick = 1; tick <= 150; ++tick) {
        sim_.Step();
        QApplication::processEvents();
        if (recording->IsLit()) {
            if (firstRecording < 0)
                firstRecording = tick;
            lastRecording = tick;
        }
        if (playback->IsLit()) {
            if (firstPlayback < 0)
                firstPlayback = tick;
            lastPlayback = tick;
        }
    }
    // Ticks are 100 ms: the voice starts in tick 11 and ends in tick 20.
    EXPECT_GE(firstRecording, 10);
    // One tick of leeway on either side of tick 11.
    EXPECT_LE(firstRecording, 12);
    EXPECT_GE(lastRecording, 20);
    // The recording may run on for up to ten ticks, one second, after the voice has stopped, while
    // the silence is being recognised.
    EXPECT_LE(lastRecording, 30);
    // Playback must wait until recording has gone dark, and then has three ticks to start.
    EXPECT_GT(firstPlayback, lastRecording);
    EXPECT_LE(firstPlayback, lastRecording + 3);
    // Still lit in the last tick, it would have left 150 here.
    EXPECT_LT(lastPlayback, 150) << "playback should have ended after its five repetitions";
    EXPECT_FALSE(recording->IsLit());
    EXPECT_FALSE(playback->IsLit());
}

// While the sound device is missing the bottom bar says so in one line; it goes when the
// device is back, and the indicators stay dark meanwhile.
TEST_F(MainDialog, BottomBarSaysSoWhileTheSoundDeviceIsMissing) {
    Open();
    ASSERT_TRUE(dialog_->IsEngineOpen());
    // Looks the bar up at each call, and counts a missing or hidden bar as not waiting, whatever
    // text it holds.
    const auto waiting = [this] {
        const CBarMessage* bar = dialog_->findChild<CBarMessage*>();
        return bar != nullptr && bar->isVisible() &&
               bar->Text() == QStringLiteral("サウンドデバイスを待っています…");
    };
    sim_.Step(3);
    QApplication::processEvents();
    EXPECT_FALSE(waiting());
    // The switch alone is not enough: the device has to be stepped and the events processed before
    // the dialog can show the change.
    sim_.SetMissing(true);
    sim_.Step(3);
    QApplication::processEvents();
    EXPECT_TRUE(waiting());
    EXPECT_FALSE(Control<CVelButton>(kIdRecording)->IsLit());
    EXPECT_FALSE(Control<CVelButton>(kIdPlayback)->IsLit());
    sim_.SetMissing(false);
    sim_.Step(3);
    QApplication::processEvents();
    EXPECT_FALSE(waiting());
}

// The Pause key pauses listening wherever the focus is (no control takes it) and resumes it;
// while paused the bottom bar says so, and a resume is announced there for a while. A sound
// device that goes missing meanwhile takes the bar (the user knows of the pause, not of the
// device), and the pause shows again once the device is back.
TEST_F(MainDialog, PauseKeyPausesListeningAndTheBarSaysSoUnlessTheDeviceIsMissing) {
    Open();
    ASSERT_TRUE(dialog_->IsEngineOpen());
    // Gives an empty string for a missing or hidden bar too, so comparing with QString() means
    // that no message is on the screen.
    const auto bar = [this] {
        const CBarMessage* message = dialog_->findChild<CBarMessage*>();
        return message != nullptr && message->isVisible() ? message->Text() : QString();
    };
    const QString paused = QStringLiteral("一時停止中 — 再生キーで再開");
    // The accessors are held to the literal texts, so a changed wording fails here and not just in
    // a comparison of the accessor with itself.
    EXPECT_EQ(CMurmovaDlg::PausedMessage(), paused);
    const QString resumed = QStringLiteral("聞いています");
    EXPECT_EQ(CMurmovaDlg::ResumedMessage(), resumed);
    const QString waiting = QStringLiteral("サウンドデバイスを待っています…");
    sim_.Step(3);
    QApplication::processEvents();
    // Two buttons, a slider and an edit, so the key is tried on widgets that treat keys
    // differently.
    for (int id : {kIdRecording, kIdVolumeSlider, kIdSpeedEdit, kIdExit}) {
        SCOPED_TRACE(id);
        Control<QWidget>(id)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Pause);
        QApplication::processEvents();
        EXPECT_TRUE(dialog_->IsPaused());
        EXPECT_EQ(bar(), paused);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Pause);
        QApplication::processEvents();
        EXPECT_FALSE(dialog_->IsPaused());
        // Read straight after the resume, while the announcement is up. The next round's pause
        // then has to replace it.
        EXPECT_EQ(bar(), resumed);
    }
    // The edit had the focus for two presses of the key, so a character let through would show in
    // its text.
    EXPECT_EQ(Control<CVelEdit>(kIdSpeedEdit)->text(), QStringLiteral("2.0"))
        << "the key typed nothing";

    // Paused first, then the device is lost: from here on two messages compete for the bar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Pause);
    sim_.Step(3);
    QApplication::processEvents();
    EXPECT_EQ(bar(), paused);
    EXPECT_FALSE(Control<CVelButton>(kIdRecording)->IsLit());
    sim_.SetMissing(true);
    sim_.Step(3);
    QApplication::processEvents();
    EXPECT_EQ(bar(), waiting);
    sim_.SetMissing(false);
    sim_.Step(3);
    QApplication::processEvents();
    // The pause outlived the missing device, and its message returns without another key press.
    EXPECT_EQ(bar(), paused);
    dialog_->SetPaused(false);
    EXPECT_EQ(bar(), resumed);
    // Ten times the announcement's length is a generous limit for slow machines; the wait ends as
    // soon as the bar is empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar().isEmpty(); },
                                10 * CBarMessage::kAnnouncementTime.count()))
        << "the hint again after the announcement";
    dialog_->SetPaused(false);
    EXPECT_EQ(bar(), QString()) << "listening already: nothing to announce";
}

TEST_F(MainDialog, ExitButtonAndCloseBoxBothSaveTheSettings) {
    struct Case {
        const char* name;
        bool viaCloseBox;
        int result;
    };
    for (const Case& c : {Case{"exit button", false, QDialog::Accepted},
                          Case{"close box", true, QDialog::Rejected}}) {
        SCOPED_TRACE(c.name);
        // Without this the second case would start from the values the first one saved, and would
        // pass even if closing saved nothing.
        QFile::remove(QString::fromStdString(IniPath()));
        const int result = RunModal([&](CMurmovaDlg& dialog) {
            EXPECT_TRUE(dialog.IsEngineOpen());
            EXPECT_FALSE(dialog.EngineFailed());
            Type(Control<CVelEdit>(kIdVolumeEdit), QStringLiteral("150"));
            // Return commits the volume, so the two edits cover a committed and an uncommitted
            // entry.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // Typed and not committed: the end keeps it all the same.
            Type(Control<CVelEdit>(kIdIntervalEdit), QStringLiteral("1.2"));
            if (c.viaCloseBox)
                dialog.close();
            else
                QTest::mouseClick(Control<QWidget>(kIdExit), Qt::LeftButton);
        });
        // The two ways differ in their result, since closing a QDialog rejects it, but both have
        // to save.
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(dialog_->IsEngineOpen());
        const Values saved = Saved();
        EXPECT_EQ(saved.volume, 150);
        EXPECT_FLOAT_EQ(saved.interval, 1.2f);
        // The three values left alone must be written with their defaults, not left out, which
        // Saved would show as -1.
        EXPECT_FLOAT_EQ(saved.speed, 2.0f);
        EXPECT_EQ(saved.repeat, 4);
        EXPECT_EQ(saved.threshold, 25);
    }
}

TEST_F(MainDialog, ExitReadsTheEditsBackAndKeepsTheDialogOpenOnAWrongNumber) {
    struct Case {
        int id;
        const char* text;
        const char* message;
    };
    // Covers letters, an empty edit, trailing characters, a fraction where an integer is wanted,
    // and a space inside a number.
    const Case cases[] = {
        {kIdSpeedEdit, "abc", "Please enter a number."},
        {kIdIntervalEdit, "", "Please enter a number."},
        {kIdSpeedEdit, "2.5x", "Please enter a number."},
        {kIdThresholdEdit, "12.7", "Please enter an integer."},
        {kIdVolumeEdit, "9 9", "Please enter an integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared outside the run so its list can be checked afterwards, and filled inside
        // because the dialog does not exist before.
        std::unique_ptr<MessageBoxAnswerer> answerer;
        const int result = RunModal([&](CMurmovaDlg& dialog) {
            answerer = std::make_unique<MessageBoxAnswerer>(&dialog);
            auto* edit = Control<CVelEdit>(c.id);
            edit->setText(QString::fromUtf8(c.text));
            // The click returns after the message box has been answered, so the checks below can
            // look at the result without waiting.
            QTest::mouseClick(Control<QWidget>(kIdExit), Qt::LeftButton);
            EXPECT_TRUE(dialog.isVisible());
            // The focus goes to the edit with the wrong number, ready for correcting.
            EXPECT_EQ(dialog.focusWidget(), edit);
            ASSERT_EQ(answerer->seen.size(), 1u);
            EXPECT_EQ(answerer->seen[0].text, QString::fromUtf8(c.message));
            // A number with spaces around it is one.
            edit->setText(QStringLiteral(" 1.5 "));
            // These two take integers, so " 1.5 " would bring up a second box and keep the dialog
            // open.
            if (c.id == kIdThresholdEdit || c.id == kIdVolumeEdit)
                edit->setText(QStringLiteral(" 40 "));
            QTest::mouseClick(Control<QWidget>(kIdExit), Qt::LeftButton);
        });
        EXPECT_EQ(result, QDialog::Accepted);
        // Still the one box from the first click: the corrected number was taken without a
        // message.
        EXPECT_EQ(answerer->seen.size(), 1u);
        const Values saved = Saved();
        switch (c.id) {
            case kIdSpeedEdit:
                EXPECT_FLOAT_EQ(saved.speed, 1.5f);
                break;
            case kIdIntervalEdit:
                EXPECT_FLOAT_EQ(saved.interval, 1.5f);
                break;
            case kIdThresholdEdit:
                EXPECT_EQ(saved.threshold, 40);
                break;
            default:
                EXPECT_EQ(saved.volume, 40);
                break;
        }
    }
}

// The five sliders against the parameter table, read back from the settings file that the
// dialog saves: Home gives the minimum, one position up from there one step more, End the
// maximum, the right button the default; and the slider has one position for each step.
TEST_F(MainDialog, SlidersFollowTheParameterTable) {
    // Everything is held as double, so parameters stored as float and as integer fit the same
    // table and the same comparison.
    struct Parameter {
        int slider;
        double minimum, maximum, step, defaultValue;
        double (*saved)(const Values&);
    };
    // The spec is taken as auto because the table's rows differ in their value type.
    const auto row = [](int slider, const auto& spec, double (*saved)(const Values&)) {
        return Parameter{slider,
                         static_cast<double>(spec.minimum),
                         static_cast<double>(spec.maximum),
                         static_cast<double>(spec.step),
                         static_cast<double>(spec.defaultValue),
                         saved};
    };
    const Parameter parameters[] = {
        row(kIdSpeedSlider, kParameters.speed, [](const Values& v) -> double { return v.speed; }),
        row(kIdIntervalSlider, kParameters.interval,
            [](const Values& v) -> double { return v.interval; }),
        row(kIdRepeatSlider, kParameters.repeat,
            [](const Values& v) -> double { return v.repeat; }),
        row(kIdThresholdSlider, kParameters.threshold,
            [](const Values& v) -> double { return v.threshold; }),
        row(kIdVolumeSlider, kParameters.volume,
            [](const Values& v) -> double { return v.volume; }),
    };
    struct Gesture {
        const char* name;
        void (*apply)(CVelSlider*);
        double (*expected)(const Parameter&);
    };
    // In this order each gesture starts from values that differ from the one it expects.
    const Gesture gestures[] = {
        {"Home", [](CVelSlider* s) { QTest::keyClick(s, Qt::Key_Home); },
         [](const Parameter& p) { return p.minimum; }},
        {"Home, Right",
         [](CVelSlider* s) {
             // Home first, so the single step is counted from the minimum wherever the slider
             // stood.
             QTest::keyClick(s, Qt::Key_Home);
             QTest::keyClick(s, Qt::Key_Right);
         },
         [](const Parameter& p) { return p.minimum + p.step; }},
        {"End", [](CVelSlider* s) { QTest::keyClick(s, Qt::Key_End); },
         [](const Parameter& p) { return p.maximum; }},
        {"right button", [](CVelSlider* s) { QTest::mouseClick(s, Qt::RightButton); },
         [](const Parameter& p) { return p.defaultValue; }},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        // A new dialog for each gesture, loading what the previous one saved: from the defaults to
        // the minimum, one step up, the maximum and back to the defaults.
        Open();
        for (const Parameter& p : parameters) {
            auto* slider = Control<CVelSlider>(p.slider);
            // Rounded, because dividing by a fractional step kept as a float need not give a whole
            // number.
            EXPECT_EQ(slider->maximum() - slider->minimum(),
                      std::lround((p.maximum - p.minimum) / p.step))
                << "slider " << p.slider;
            g.apply(slider);
        }
        // Ends the dialog without a modal run. It saves as well, so the values can be read from
        // the file next.
        dialog_->DestroyWindow();
        const Values saved = Saved();
        for (const Parameter& p : parameters)
            EXPECT_NEAR(p.saved(saved), g.expected(p), 1e-5) << "slider " << p.slider;
        dialog_.reset();
    }
}

TEST_F(MainDialog, DeviceThatCannotBeOpenedIsReportedWithItsCauseAndTheSettingsAreStillSaved) {
    // Two values differ from the defaults, so saving plain defaults after the failure would be
    // noticed. The volume is missing here and must come out as its default, 100.
    WriteIni("[Parameters]\nspeed=3.5\nrepeat=10\n");
    struct Case {
        SimulatedAudio::Faults faults;
        const char* cause;
        const char* shown;  // in the window's language, Japanese; the simulation's own words stay
    };
    // One fault in each, so the three stages of opening fail one at a time.
    SimulatedAudio::Faults input, output, start;
    input.failInputOpen = true;
    output.failOutputOpen = true;
    start.failStart = true;
    for (const Case& c :
         {Case{input, "no input device", "no input device"},
          Case{output, "no output device", "no output device"},
          Case{start, "the sound input could not be started", "録音を開始できませんでした"}}) {
        SCOPED_TRACE(c.cause);
        sim_.SetFaults(c.faults);
        Make();
        MessageBoxAnswerer answerer(dialog_.get());
        // A watchdog of its own: RunModal cannot be used, as it waits for a window that must not
        // appear in this test.
        QTimer::singleShot(20000, dialog_.get(), [this] {
            ADD_FAILURE() << "the dialog did not end";
            dialog_->reject();
        });
        StderrCapture errors;
        // The run ends by itself once the box is answered, and still with Accepted.
        EXPECT_EQ(dialog_->DoModal(), QDialog::Accepted);
        EXPECT_TRUE(dialog_->EngineFailed());
        const std::string written = errors.Text();
        // The match starts at the colon, so whatever stands before it on the line is left open,
        // while the newline fixes the end of the cause.
        EXPECT_NE(
            written.find(": the sound devices could not be opened: " + std::string(c.cause) + "\n"),
            std::string::npos)
            << written;
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].text, LoadResourceString(kStringDeviceInitFailed));
        EXPECT_EQ(answerer.seen[0].informativeText, QString::fromUtf8(c.shown));
        EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(answerer.seen[0].dialogVisible);
        // Whatever had been opened before the failing stage must have been closed again.
        EXPECT_EQ(sim_.OpenDeviceCount(), 0);
        const Values saved = Saved();
        EXPECT_FLOAT_EQ(saved.speed, 3.5f);
        EXPECT_EQ(saved.repeat, 10);
        EXPECT_EQ(saved.volume, 100);
        dialog_.reset();
    }
}

TEST_F(MainDialog, BackgroundFillsTheClientAreaAndSurvivesMinimising) {
    Open();
    const QImage background = LoadBitmapResource(kBitmapBackground).toImage();
    // The picture is exactly as large as the window, so a point has the same coordinates in both.
    ASSERT_EQ(background.size(), QSize(522, 414));
    // Pixels and whole images compare reliably only in the same format.
    const QImage shown = dialog_->grab().toImage().convertToFormat(background.format());
    // Away from the controls, the window is the picture.
    for (QPoint p : {QPoint(2, 2), QPoint(260, 40), QPoint(20, 300), QPoint(300, 400)})
        EXPECT_EQ(shown.pixel(p), background.pixel(p)) << p.x() << "," << p.y();

    dialog_->showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(dialog_->isMinimized());
    dialog_->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    EXPECT_FALSE(dialog_->isMinimized());
    // The whole window, controls included, has to look as it did before, and this image is also
    // the proof that the background was painted again.
    EXPECT_EQ(dialog_->grab().toImage().convertToFormat(background.format()), shown);
    for (const WindowLayoutItem* item = g_windowLayoutItem; item->id != 0; ++item)
        EXPECT_EQ(FindControl(dialog_.get(), item->id)->geometry(),
                  QRect(item->x, item->y, item->width, item->height));
}

TEST_F(MainDialog, RecordingSettingsStartsTheFirstMixerFoundOrNamesOneToInstall) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QByteArray path = qgetenv("PATH");
    // The search path is now this one folder, so mixers installed on the machine cannot be found.
    qputenv("PATH", bin.path().toLocal8Bit());
    // Fake mixers that say how they were started; the third and the fifth of the list exist.
    const QString log = bin.path() + QStringLiteral("/started");
    // Indices from 0, so these are the third and fifth entries. With two present, starting the
    // fifth instead of the third would show in the log.
    for (int i : {2, 4}) {
        QFile fake(bin.path() + QLatin1Char('/') +
                   QString::fromUtf8(CMurmovaDlg::kMixerCommands[i].program));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        // The script appends, so a second start would add a second line and fail the comparison.
        // It needs nothing from PATH: the shell has a full path and echo is built into it.
        fake.write(QStringLiteral("#!/bin/sh\necho \"$0 $*\" >> '%1'\n").arg(log).toUtf8());
        // Closed before it is started, since Linux refuses to run a file that is still open for
        // writing.
        fake.close();
        fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Open();
    MessageBoxAnswerer answerer(dialog_.get());
    auto* button = Control<QWidget>(kIdRecordingSettings);
    QTest::mouseClick(button, Qt::LeftButton);
    QFile started(log);
    // The shell creates the log before echo writes to it, so waiting for the file alone could read
    // it empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return started.exists() && started.size() > 0; }, 10000));
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    const QString expected =
        QStringLiteral("%1/%2 %3\n")
            .arg(bin.path(), QString::fromUtf8(CMurmovaDlg::kMixerCommands[2].program),
                 QString::fromUtf8(CMurmovaDlg::kMixerCommands[2].argument));
    // The complete log: the third mixer's full path with its argument, one time.
    EXPECT_EQ(QString::fromUtf8(started.readAll()), expected);
    started.close();

    EXPECT_TRUE(answerer.seen.empty());

    // No mixer at all, PATH an empty folder: a short message names one to install.
    QFile::remove(log);
    for (int i : {2, 4})
        QFile::remove(bin.path() + QLatin1Char('/') +
                      QString::fromUtf8(CMurmovaDlg::kMixerCommands[i].program));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answerer.seen.empty(); }, 10000));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_TRUE(answerer.seen[0].text.contains(QStringLiteral("pavucontrol")))
        << answerer.seen[0].text.toStdString();
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Information);
    // Unlike the message on a failed device, this one comes up over a dialog that stays on the
    // screen.
    EXPECT_TRUE(answerer.seen[0].dialogVisible);
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(QFile::exists(log));
    // The environment is shared by the whole process, so later tests get the real search path
    // back.
    qputenv("PATH", path);
}

}  // namespace
}  // namespace murmova
