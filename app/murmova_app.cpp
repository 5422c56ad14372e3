#include "app/murmova_app.h"

#include <QMessageBox>

#include <cstdio>

#include "mainwnd/murmova_dlg.h"
#include "res/resources.h"

namespace murmova {

CMurmovaApp::CMurmovaApp(int& argc, char** argv) : QApplication(argc, argv) {}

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
    dialog.DoModal();
    return false;
}

int CMurmovaApp::ExitInstance() {
    return m_exitCode;
}

}  // namespace murmova
