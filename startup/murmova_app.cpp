#include "startup/murmova_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLocale>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/parameter_store.h"
#include "mainwnd/interface_language.h"
#include "mainwnd/murmova_dlg.h"
#include "murmova_version.h"
#include "res/resources.h"

namespace murmova {

namespace {

// A signal handler may only write to a descriptor; the notifier on the other end brings the
// signal to the user-interface thread.
int g_signalSockets[2] = {-1, -1};

void NoteTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[1], &byte, 1);
}

// The window system's messages while it starts, held back until it has started.
struct HeldMessage {
    QtMsgType type;
    const char* category;  // categories are static names
    QString text;
};
std::vector<HeldMessage> g_heldMessages;
QtMessageHandler g_previousHandler = nullptr;

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The token the launcher gave this start, for a first instance to come forward with:
// $XDG_ACTIVATION_TOKEN (Wayland), else the startup id $DESKTOP_STARTUP_ID (X11). Read before
// the window system starts, since Qt's X11 platform takes the startup id out of the
// environment.
QByteArray g_launchToken;

QByteArray LaunchToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* value = Variable(name))
            return value;
    }
    return {};
}

// The one line shown instead of the window system's abort: what is missing, how to run it.
std::string PlatformFailure() {
    std::string chosen;  // the variables that chose the display
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = Variable(name))
            chosen += std::string(chosen.empty() ? "" : ", ") + name + "=" + value;
    }
    const std::string what =
        Variable("DISPLAY") == nullptr && Variable("WAYLAND_DISPLAY") == nullptr
            ? "no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set" +
                  (chosen.empty() ? std::string() : "; " + chosen) + ")"
            : "the display does not answer (" + chosen + ")";
    return "murmova: " + what +
           "; start it in a desktop session, or on a virtual display: xvfb-run murmova\n";
}

void HoldPlatformMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // The window system could not start; Qt would abort after its own lines.
        const std::string line = PlatformFailure();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    g_heldMessages.push_back({type, context.category, text});
}

constexpr char kHelp[] =
    "Usage: murmova [--help] [--version] [--language ja|en]\n"
    "\n"
    "Murmova, a voice-repetition trainer: it listens to the microphone, records what you\n"
    "say and plays it back as often, as fast and as loud as its window is set.\n"
    "\n"
    "  -h, --help            show this text and end\n"
    "      --version         show the version and end\n"
    "      --language ja|en  the window's language: Japanese or English; without it, the\n"
    "                        desktop's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) when that is\n"
    "                        Japanese, otherwise English\n"
    "\n"
    "The settings are kept in %s\n";

constexpr char kLanguageOption[] = "--language";

// The options Qt itself takes from the command line (QGuiApplication, QApplication and the
// X11 platform), with one dash or two; those that take a value take the next argument or
// "=value".
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"style", true},           {"stylesheet", true},
    {"display", true},         {"geometry", true},
    {"title", true},           {"name", true},
    {"visual", true},          {"qmljsdebugger", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},           {"testability", false},
};

// How many arguments the option at argv[i] spans (1, or 2 with its value), or 0 when it is
// none of the program's or Qt's.
int KnownOptionLength(int argc, char** argv, int i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h" || argument == "--version")
        return 1;
    const size_t dashes = argument.starts_with("--") ? 2 : argument.starts_with("-") ? 1 : 0;
    if (dashes == 0)
        return 0;
    const std::string_view option = argument.substr(dashes);
    const size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const int withNext = i + 1 < argc ? 2 : 1;
    if (dashes == 2 && name == std::string_view(kLanguageOption).substr(2))
        return hasValue ? 1 : withNext;
    for (const QtOption& qt : kQtOptions) {
        if (name == qt.name)
            return hasValue || !qt.takesValue ? 1 : withNext;
    }
    return 0;
}

// The value given to --language ("--language X" or "--language=X"; the last one counts), an
// empty string for an option without a value, nothing when the option is not given.
std::optional<std::string> LanguageArgument(int argc, char** argv) {
    std::optional<std::string> value;
    const size_t length = std::strlen(kLanguageOption);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kLanguageOption) == 0)
            value = i + 1 < argc ? argv[++i] : "";
        else if (std::strncmp(argv[i], kLanguageOption, length) == 0 && argv[i][length] == '=')
            value = argv[i] + length + 1;
    }
    return value;
}

}  // namespace

std::optional<int> CMurmovaApp::AnswerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(kHelp, LocateSettingsFiles().path.c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("murmova %s\n", MURMOVA_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc;) {
        const int length = KnownOptionLength(argc, argv, i);
        if (length == 0) {
            std::fprintf(stderr,
                         "murmova: unknown option \"%s\"; murmova --help lists the options\n",
                         argv[i]);
            return 2;
        }
        i += length;
    }
    if (const std::optional<std::string> language = LanguageArgument(argc, argv);
        language && !ParseUiLanguage(*language)) {
        std::fprintf(stderr,
                     "murmova: --language takes ja (Japanese) or en (English), not \"%s\"\n",
                     language->c_str());
        return 2;
    }
    return std::nullopt;
}

int& CMurmovaApp::WatchPlatformStart(int& argc) {
    g_launchToken = LaunchToken();
    g_previousHandler = qInstallMessageHandler(HoldPlatformMessage);
    return argc;
}

void CMurmovaApp::EndPlatformWatch() {
    qInstallMessageHandler(g_previousHandler);
    for (const HeldMessage& message : g_heldMessages)
        qt_message_output(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category),
                          message.text);
    g_heldMessages.clear();
}

CMurmovaApp::CMurmovaApp(int& argc, char** argv) : QApplication(WatchPlatformStart(argc), argv) {
    EndPlatformWatch();
    if (const std::optional<std::string> language = LanguageArgument(argc, argv))
        m_language = ParseUiLanguage(*language);
    WatchTerminationSignals();
}

void CMurmovaApp::WatchTerminationSignals() {
    if (g_signalSockets[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSockets) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalSockets[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_signalSockets[0], bytes, sizeof bytes) > 0) {
        }
        OnTerminationSignal();
    });
    struct sigaction action {};
    action.sa_handler = NoteTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void CMurmovaApp::OnTerminationSignal() {
    if (m_pMainWnd == nullptr)
        return;
    // A message box of the dialog goes first, then the dialog ends as through its close box.
    if (QWidget* modal = activeModalWidget(); modal != nullptr && modal != m_pMainWnd)
        modal->close();
    m_pMainWnd->close();
}

bool CMurmovaApp::InitInstance() {
    // The desktop entry's name, so that a Wayland compositor finds the icon.
    setDesktopFileName(QStringLiteral("murmova"));
    setWindowIcon(LoadAppIcon());
    if (!InstallUiLanguage(m_language.value_or(ChooseUiLanguage(QLocale().uiLanguages()))))
        std::fputs("murmova: the English texts could not be loaded; the window is in Japanese\n",
                   stderr);

    m_exitCode = 0;
    m_singleInstance.name = kInstanceName;
    if (m_singleInstance.ActivateOther(g_launchToken)) {
        const QString error = m_singleInstance.ErrorString();
        if (!error.isEmpty()) {
            m_exitCode = 1;
            std::fprintf(stderr, "murmova: %s\n", qUtf8Printable(error));
            QMessageBox::critical(nullptr, applicationName(), error);
        }
        return false;
    }

    CMurmovaDlg dialog(m_devices, m_iniPath);
    dialog.SetSingleInstance(&m_singleInstance);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    if (dialog.EngineFailed())
        m_exitCode = 1;
    return false;
}

int CMurmovaApp::ExitInstance() {
    return m_exitCode;
}

}  // namespace murmova
