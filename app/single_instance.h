#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

class QLocalServer;
class QLocalSocket;

namespace murmova {

// Only one instance of the program shows a window per user; a second start brings the first
// one's window to the front and ends.
//
// The instances meet through files in the user's runtime directory ($XDG_RUNTIME_DIR when it
// is a private directory of the user, else "murmova", a private directory in the user's cache
// directory, $XDG_CACHE_HOME or ~/.cache); the files are 0600 and the directories 0700, so other
// users' instances never see them:
// - "_FileMap_<name>", the 4-byte slot, mapped shared. The process holding an exclusive flock
//   on it is the first instance; the kernel drops the lock with the process, so a crashed
//   instance never blocks the next start. It holds the first instance's published window
//   token, or 0 while no window is published.
// - "_FileMap_<name>.socket", the first instance's local server. A second instance sends the
//   activation request there: on X11 and Wayland only the window's own process may raise it,
//   and only with the token the desktop's launcher gave the second start (ActivateOther).
//
// The request is one line, and the whole of its connection: "murmova activate\n", or with the
// launcher's token "murmova activate TOKEN\n". The first instance answers a well-formed line
// with kActivationAnswer and acts when the peer has closed the connection. A first instance
// from before tokens cuts a line with a token off unanswered; the second then sends the line
// without one, so that the window still comes forward.
//
// Every member is for the user-interface thread, after the QCoreApplication exists.
class CSingleInstance : public QObject {
    Q_OBJECT

  public:
    // The request without a token; with one, the token follows after a space.
    static constexpr char kActivationRequest[] = "murmova activate\n";
    // The first instance's answer to a well-formed request.
    static constexpr char kActivationAnswer[] = "murmova ok\n";
    // The longest token passed on: tokens and startup ids are far shorter.
    static constexpr qsizetype kMaxTokenBytes = 255;

    // Whether `token` may travel in a request: 1 to kMaxTokenBytes printable ASCII characters,
    // none of them a space, a quote or a backslash (a startup id is quoted in X11 messages).
    static bool IsValidToken(QByteArrayView token);

    // What a connection has sent so far: the start of a well-formed request, a whole one (its
    // token is empty when it carries none), or anything else.
    struct RequestReading {
        enum Kind { kPartial, kWhole, kInvalid } kind;
        QByteArray token;
    };
    static RequestReading ReadRequest(QByteArrayView received);

    explicit CSingleInstance(QObject* parent = nullptr);
    // Stops listening, unmaps the slot and releases the lock.
    ~CSingleInstance() override;

    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Creates or opens the slot unless it is open already; decides `isFirst`. The first instance
    // sets the slot to 0 and starts listening for activation requests. Fails when `name` is
    // missing or not a plain file name, when no private runtime directory can be had, or when
    // the slot or the server cannot be set up; ErrorString() says why.
    bool EnsureSlot();

    // EnsureSlot, then the shared slot, valid while this object lives; nullptr on failure. The
    // main dialog stores a non-zero token for its window there while the window exists, and 0
    // when it goes away. Other processes only test it against 0.
    std::atomic<uint32_t>* MapSlot();

    // Whether start-up must end here. False for the first instance (the slot is cleared and
    // start-up goes on). True for a second instance, which asks the first to restore and raise
    // its window if it has published one, handing on `launchToken` (the launcher's activation
    // token or startup id; empty for none, and one that IsValidToken refuses is left out); it
    // waits for nothing but the local exchange (bounded). Also true when the slot cannot be set
    // up, with ErrorString() telling the user why.
    bool ActivateOther(const QByteArray& launchToken = {});

    // Empty unless the last EnsureSlot failed.
    QString ErrorString() const { return error_; }

    bool isFirst = false;        // this process holds the lock
    const char* name = nullptr;  // the instance name, e.g. "MURMOVA_EXCLUSIVE"; not owned
    int mapping = -1;            // the slot file's descriptor (it holds the lock); -1 while unset

  signals:
    // A second start asked this (first) instance to restore and raise its window, with the
    // token its launcher gave it (empty when none). Emitted once per well-formed request, on
    // the user-interface thread.
    void ActivationRequested(const QByteArray& launchToken);

  private:
    bool Fail(const QString& error);
    bool Listen(const QString& socketPath);
    void OnNewConnection();
    // How the first instance took a request: answered it, cut it off unanswered, or neither
    // in time (or the connection failed).
    enum class Delivery { kAnswered, kRefused, kLost };
    Delivery SendActivationRequest(const QByteArray& launchToken) const;

    std::atomic<uint32_t>* view_ = nullptr;
    QLocalServer* server_ = nullptr;  // the first instance's, a child of this object
    QString socketPath_;
    QString error_;
};

}  // namespace murmova
