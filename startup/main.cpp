#include "startup/murmova_app.h"

int main(int argc, char** argv) {
    if (const std::optional<int> status = murmova::CMurmovaApp::AnswerCommandLine(argc, argv))
        return *status;
    murmova::CMurmovaApp app(argc, argv);
    // A dialog-based program: start-up runs the dialog to its end and asks for no message
    // loop afterwards.
    if (app.InitInstance())
        return app.exec();
    return app.ExitInstance();
}
