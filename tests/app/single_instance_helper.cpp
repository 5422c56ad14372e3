// Runs CSingleInstance as the program does at start-up, for the real-process tests.
//
// Prints one line per event on stdout: "first" or "second" (then it ends with 0), "child PID",
// "published", "withdrawn", "activation" (with the token it carried after a space). A second
// instance hands on $LAUNCH_TOKEN as its launcher's token. Exits with 2 and the error on stderr
// when the slot cannot be set up. Options: --spawn-child starts a detached "sleep 60" (as the
// program starts the mixer);
// --publish publishes a window token at once.
// Commands on stdin, one a line: "publish", "withdraw"; the end of stdin ends the program.

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>

#include <cstdio>
#include <string>

#include "app/single_instance.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    murmova::CSingleInstance instance;
    instance.name = "MURMOVA_EXCLUSIVE";
    if (instance.ActivateOther(qgetenv("LAUNCH_TOKEN"))) {
        if (!instance.ErrorString().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(instance.ErrorString()));
            return 2;
        }
        Say("second");
        return 0;
    }
    Say("first");
    QObject::connect(&instance, &murmova::CSingleInstance::ActivationRequested,
                     [](const QByteArray& token) {
                         Say(token.isEmpty() ? "activation" : "activation " + token.toStdString());
                     });

    const QStringList options = app.arguments();
    if (options.contains(QStringLiteral("--spawn-child"))) {
        qint64 pid = 0;
        if (!QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("60")}, {}, &pid)) {
            return 3;
        }
        Say("child " + std::to_string(pid));
    }
    const auto publish = [&](uint32_t token, const char* event) {
        instance.MapSlot()->store(token, std::memory_order_relaxed);
        Say(event);
    };
    if (options.contains(QStringLiteral("--publish"))) {
        publish(0x2A, "published");
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "publish") {
                publish(0x2A, "published");
            } else if (command == "withdraw") {
                publish(0, "withdrawn");
            }
        }
    });
    const int result = app.exec();
    instance.MapSlot()->store(0, std::memory_order_relaxed);  // as the dialog's destruction does
    return result;
}
