// Start-up in this process, on the offscreen platform and the stepped simulated sound device:
// the first start publishes its window while the dialog runs and withdraws it at the end, a
// second start's request brings the minimised window back, and a slot that cannot be set up
// ends start-up before the main window exists.

#include "startup/murmova_app.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

#include "app/parameter_store.h"
#include "engine/simulated_audio.h"
#include "mainwnd/dialog_template.h"
#include "mainwnd/murmova_dlg.h"
#include "res/resources.h"

namespace murmova {
namespace {

CMurmovaDlg* RunningDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<CMurmovaDlg*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(settings_.isValid());
        // A runtime directory of this test alone, so no other instance is met.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        App().SetDeviceFactory(&sim_);
        App().SetIniPath(IniPath());
    }
    void TearDown() override { App().SetDeviceFactory(nullptr); }

    static CMurmovaApp& App() { return *static_cast<CMurmovaApp*>(QCoreApplication::instance()); }
    std::string IniPath() const { return (settings_.path() + "/Murmova.ini").toStdString(); }

    // Runs `during` once the dialog is on the screen, inside InitInstance.
    bool RunInitInstance(const std::function<void(CMurmovaDlg&)>& during) {
        QObject context;
        bool ran = false;
        QTimer::singleShot(0, &context, [&] {
            CMurmovaDlg* dialog = nullptr;
            EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = RunningDialog()) != nullptr; }));
            if (dialog != nullptr) {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
                during(*dialog);
                ran = true;
            }
        });
        QTimer::singleShot(20000, &context, [] {
            ADD_FAILURE() << "the dialog did not end";
            if (CMurmovaDlg* dialog = RunningDialog())
                dialog->reject();
        });
        const bool result = App().InitInstance();
        EXPECT_TRUE(ran);
        return result;
    }

    // InitInstance with every message box answered by OK: what the last one said, and whether
    // the main window ever showed.
    struct Answered {
        bool loop = false;
        QString text;
        QString informativeText;
        bool dialogSeen = false;
    };
    Answered RunAnsweringMessageBoxes() {
        Answered run;
        QObject context;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, &context, [&] {
            run.dialogSeen = run.dialogSeen || RunningDialog() != nullptr;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                run.text = box->text();
                run.informativeText = box->informativeText();
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start();
        run.loop = App().InitInstance();
        return run;
    }

    QTemporaryDir runtime_;
    QTemporaryDir settings_;
    SimulatedAudio sim_{SimulatedAudio::Mode::kStepped};
};

TEST_F(StartUp, FirstStartPublishesTheWindowWhileItRunsAndRaisesItOnRequest) {
    const bool loop = RunInitInstance([&](CMurmovaDlg& dialog) {
        EXPECT_TRUE(dialog.IsEngineOpen());
        // What a second start sees: the slot is taken and holds a window.
        CSingleInstance other;
        other.name = CMurmovaApp::kInstanceName;
        std::atomic<uint32_t>* slot = other.MapSlot();
        ASSERT_NE(slot, nullptr);
        EXPECT_FALSE(other.isFirst);
        EXPECT_NE(slot->load(), 0u);

        dialog.showMinimized();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isMinimized(); }));
        EXPECT_TRUE(other.ActivateOther());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isMinimized(); }));
        EXPECT_TRUE(dialog.isVisible());

        dialog.close();
    });
    EXPECT_FALSE(loop) << "no message loop may follow the dialog";
    EXPECT_EQ(App().ExitInstance(), 0);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(IniPath())));
    EXPECT_EQ(sim_.OpenDeviceCount(), 0);

    // Withdrawn: a later start finds the slot at 0 and raises nothing.
    CSingleInstance later;
    later.name = CMurmovaApp::kInstanceName;
    std::atomic<uint32_t>* slot = later.MapSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->load(), 0u);
}

TEST_F(StartUp, TerminationSignalsCloseTheWindowAndSaveTheSettings) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QFile::remove(QString::fromStdString(IniPath()));
        const bool loop = RunInitInstance([&](CMurmovaDlg& dialog) {
            auto* volume = qobject_cast<CVelEdit*>(FindControl(&dialog, kIdVolumeEdit));
            ASSERT_NE(volume, nullptr);
            volume->setFocus();
            volume->selectAll();
            QTest::keyClicks(volume, QStringLiteral("42"));
            ::raise(signal);
        });
        EXPECT_FALSE(loop);
        ParameterRecord saved;
        saved.volume = -1;
        LoadParameters(saved, IniPath());
        EXPECT_EQ(saved.volume, 42);
    }
}

// No sound device: the user is told, the settings are saved all the same, and the process
// ends with a failure status rather than as if all went well.
TEST_F(StartUp, SoundDevicesThatCannotBeOpenedEndWithAFailureStatus) {
    SimulatedAudio::Faults faults;
    faults.failOutputOpen = true;
    sim_.SetFaults(faults);
    QFile::remove(QString::fromStdString(IniPath()));
    const Answered run = RunAnsweringMessageBoxes();
    EXPECT_FALSE(run.loop);
    EXPECT_EQ(App().ExitInstance(), 1);
    EXPECT_EQ(run.text, LoadResourceString(kStringDeviceInitFailed));
    EXPECT_EQ(run.informativeText, QStringLiteral("no output device"));
    EXPECT_FALSE(run.dialogSeen);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(IniPath())));
    EXPECT_EQ(sim_.OpenDeviceCount(), 0);

    // The status belongs to that run: the next one starts well and ends with 0.
    sim_.SetFaults({});
    RunInitInstance([](CMurmovaDlg& dialog) { dialog.close(); });
    EXPECT_EQ(App().ExitInstance(), 0);
}

TEST_F(StartUp, SlotThatCannotBeSetUpEndsStartUpBeforeTheWindow) {
    if (App().SingleInstance().mapping >= 0)
        GTEST_SKIP() << "needs a process whose slot is not set up yet (ctest runs each alone)";
    // Neither the runtime directory nor the fallback in the cache directory is private.
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    QFile::setPermissions(open.path(), QFile::permissions(open.path()) | QFile::ReadOther |
                                           QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const QString fallback = open.path() + QStringLiteral("/murmova");
    ASSERT_TRUE(QDir().mkdir(fallback));
    QFile::setPermissions(fallback,
                          QFile::permissions(fallback) | QFile::ReadOther | QFile::ExeOther);
    qputenv("XDG_RUNTIME_DIR", open.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", open.path().toLocal8Bit());

    const Answered run = RunAnsweringMessageBoxes();
    EXPECT_FALSE(run.loop);
    EXPECT_EQ(App().ExitInstance(), 1);
    EXPECT_TRUE(run.text.contains(fallback)) << run.text.toStdString();
    EXPECT_FALSE(run.dialogSeen);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(IniPath())));
}

// What the program answers to these arguments after its name, as main() would pass them.
std::optional<int> AnswerCommandLine(const std::vector<const char*>& arguments) {
    std::vector<char*> argv{const_cast<char*>("murmova")};
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    return CMurmovaApp::AnswerCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

// --language takes ja or en, as "--language X" or "--language=X"; the last one given counts.
// Anything else ends start-up with status 2 before any window; a good one leaves start-up to
// go on.
TEST(CommandLine, LanguageIsJaOrEn) {
    const struct {
        std::vector<const char*> arguments;
        std::optional<int> status;
    } cases[] = {
        {{"--language", "ja"}, std::nullopt},
        {{"--language", "en"}, std::nullopt},
        {{"--language=en"}, std::nullopt},
        {{"--language", "de", "--language", "ja"}, std::nullopt},
        {{}, std::nullopt},
        {{"--language", "de"}, 2},
        {{"--language", "EN"}, 2},
        {{"--language"}, 2},
        {{"--language="}, 2},
        {{"--language=ja_JP"}, 2},
        {{"--language", "en", "--language=xx"}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerCommandLine(c.arguments), c.status)
            << c.arguments.size() << " arguments, the first "
            << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

// An argument that is neither the program's option nor one of Qt's own is refused before any
// window (status 2); Qt's own, with one dash or two, with their value after them or after "=",
// are left to Qt.
TEST(CommandLine, UnknownOptionsAreRefusedQtsOwnAccepted) {
    const struct {
        std::vector<const char*> arguments;
        std::optional<int> status;
    } cases[] = {
        {{"-platform", "offscreen"}, std::nullopt},
        {{"--platform=offscreen"}, std::nullopt},
        {{"-style", "fusion", "-reverse"}, std::nullopt},
        {{"-qwindowtitle", "Trainer", "--language", "ja"}, std::nullopt},
        {{"-display", ":0", "-sync"}, std::nullopt},
        {{"--bogus"}, 2},
        {{"-x"}, 2},
        {{"speech.wav"}, 2},
        {{"--language", "ja", "extra"}, 2},
        {{"-platform", "offscreen", "--verbose"}, 2},
        {{"--languages=ja"}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerCommandLine(c.arguments), c.status)
            << c.arguments.size() << " arguments, the last " << c.arguments.back();
    }
}

}  // namespace
}  // namespace murmova

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    murmova::CMurmovaApp app(argc, argv);
    return RUN_ALL_TESTS();
}
