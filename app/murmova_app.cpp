#include "app/murmova_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>

#include "mainwnd/murmova_dlg.h"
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

}  // namespace

CMurmovaApp::CMurmovaApp(int& argc, char** argv) : QApplication(argc, argv) {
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

    m_singleInstance.name = kInstanceName;
    if (m_singleInstance.ActivateOther()) {
        const QString error = m_singleInstance.ErrorString();
        if (!error.isEmpty()) {
            m_exitCode = 1;
            std::fprintf(stderr, "murmova: %s\n", qUtf8Printable(error));
            QMessageBox::critical(nullptr, applicationName(), error);
        }
        return false;
    }

    CMurmovaDlg dialog(m_devices, m_iniPath);
    dialog.SetApp(this);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

int CMurmovaApp::ExitInstance() {
    return m_exitCode;
}

}  // namespace murmova
