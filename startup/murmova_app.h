#pragma once

#include <QApplication>

#include <optional>
#include <string>

#include "app/single_instance.h"
#include "mainwnd/interface_language.h"

namespace murmova {

class WaveDeviceFactory;

// The application object: starts the user interface, lets only one instance show a window,
// runs the main dialog modally and ends the process when it closes. There is one, made by
// main() before anything else of Qt; everything here runs on the user-interface thread.
class CMurmovaApp : public QApplication {
  public:
    // The instance name of the single-instance slot.
    static constexpr char kInstanceName[] = "MURMOVA_EXCLUSIVE";

    // Answers what the command line asks before any window, so that it needs no display:
    // --help (-h) and --version print on standard output and give the exit status 0; a
    // --language that names neither ja nor en, and an argument that is neither one of these
    // options nor one of Qt's own (-platform, -style, -display...), are told in one line on
    // standard error, exit status 2. Nothing otherwise (Qt's options are left to it).
    static std::optional<int> AnswerCommandLine(int argc, char** argv);

    // When the window system cannot start (no display, or one that does not answer), prints
    // one line saying so and how to run the program, and ends the process with status 1.
    // Also makes SIGTERM, SIGINT and SIGHUP close the main window as its close box does, so
    // that the settings are saved when the session ends or the terminal is closed.
    CMurmovaApp(int& argc, char** argv);
    ~CMurmovaApp() override = default;
    CMurmovaApp(const CMurmovaApp&) = delete;
    CMurmovaApp& operator=(const CMurmovaApp&) = delete;

    // Runs the program in the language --language names, or else the desktop's
    // (ChooseUiLanguage): a second instance asks the first to show its window, handing on its
    // launcher's token ($XDG_ACTIVATION_TOKEN, else $DESKTOP_STARTUP_ID), and ends; the
    // first runs the main dialog until the user ends it. Returns false in every case, so that
    // no message loop follows; ExitInstance gives the exit status.
    bool InitInstance();

    // The process's exit status: 0, or 1 when start-up could not set up the single-instance
    // slot or the sound devices could not be opened (the user has been told why).
    int ExitInstance();

    // The slot start-up hands to the dialog, which publishes and withdraws its window there.
    CSingleInstance& SingleInstance() { return m_singleInstance; }

    // For tests: the sound devices (null: the default ones) and the settings file (empty: the
    // program's own) of the dialog InitInstance runs. Before InitInstance.
    void SetDeviceFactory(WaveDeviceFactory* devices) { m_devices = devices; }
    void SetIniPath(std::string iniPath) { m_iniPath = std::move(iniPath); }

  private:
    // Before and after the window system starts: its messages are held back until it has
    // started, so that a failure to start shows one line of ours instead; the launcher's token
    // is noted before the window system takes it.
    static int& WatchPlatformStart(int& argc);
    static void EndPlatformWatch();
    void WatchTerminationSignals();
    void OnTerminationSignal();

    CSingleInstance m_singleInstance;
    QWidget* m_pMainWnd = nullptr;  // the running dialog
    WaveDeviceFactory* m_devices = nullptr;
    std::string m_iniPath;
    std::optional<UiLanguage> m_language;  // --language
    int m_exitCode = 0;
};

}  // namespace murmova
