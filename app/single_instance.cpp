#include "app/single_instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "app/unique_fd.h"

namespace murmova {
namespace {

constexpr std::size_t kSlotBytes = sizeof(uint32_t);
// How long a second instance waits for the local socket, and how long the first instance
// gives a peer to deliver its request: local writes of a few bytes never take this long.
constexpr int kSocketTimeoutMs = 2000;

// "murmova activate", which a request line begins with.
constexpr QByteArrayView kRequestCommand(CSingleInstance::kActivationRequest,
                                         sizeof CSingleInstance::kActivationRequest - 2);
constexpr qsizetype kMaxRequestBytes =
    kRequestCommand.size() + 1 + CSingleInstance::kMaxTokenBytes + 1;

static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the slot is shared between processes, so its atomic must be address-free");

QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool IsTokenCharacter(char c) {
    return c > ' ' && c < '\x7f' && c != '"' && c != '\\';
}

bool IsPlainFileName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// A directory (not a link to one) of this user that no one else may enter.
bool IsPrivateDirectory(const QString& path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// The user's cache directory: $XDG_CACHE_HOME, else ~/.cache; empty when no home is known.
QString CacheDirectory() {
    const QString xdg = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (xdg.startsWith(u'/')) {
        return xdg;
    }
    QString home = QFile::decodeName(qgetenv("HOME"));
    if (!home.startsWith(u'/')) {
        const passwd* user = getpwuid(geteuid());
        home = user != nullptr ? QFile::decodeName(user->pw_dir) : QString();
    }
    return home.startsWith(u'/') ? home + QStringLiteral("/.cache") : QString();
}

// $XDG_RUNTIME_DIR when it is private to this user, else a private folder in the user's cache
// directory, created on first use: unlike the shared temp directory, a place where no one else
// can take the name first. nullopt, with `error` set, when that folder cannot be had or is not
// private.
std::optional<QString> RuntimeDirectory(QString& error) {
    const QString xdg = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (xdg.startsWith(u'/') && IsPrivateDirectory(xdg)) {
        return xdg;
    }
    const QString cache = CacheDirectory();
    if (cache.isEmpty()) {
        error = QStringLiteral("Cannot find your home folder: set HOME.");
        return std::nullopt;
    }
    const QString fallback = cache + QStringLiteral("/murmova");
    const QByteArray path = QFile::encodeName(fallback);
    // Missing folders above it are made as the user's base folders are: private.
    for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1)) {
        mkdir(path.left(slash).constData(), 0700);
    }
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("Cannot create the folder %1: %2.").arg(fallback, SystemError());
        return std::nullopt;
    }
    if (!IsPrivateDirectory(fallback)) {
        error = QStringLiteral(
                    "The folder %1 must be a folder of your own that other users cannot open. "
                    "Remove it and start the program again.")
                    .arg(fallback);
        return std::nullopt;
    }
    return fallback;
}

}  // namespace

CSingleInstance::CSingleInstance(QObject* parent) : QObject(parent) {}

bool CSingleInstance::IsValidToken(QByteArrayView token) {
    return !token.isEmpty() && token.size() <= kMaxTokenBytes &&
           std::all_of(token.begin(), token.end(), IsTokenCharacter);
}

CSingleInstance::RequestReading CSingleInstance::ReadRequest(QByteArrayView received) {
    if (received.size() <= kRequestCommand.size()) {
        return {kRequestCommand.startsWith(received) ? RequestReading::kPartial
                                                     : RequestReading::kInvalid,
                {}};
    }
    if (!received.startsWith(kRequestCommand)) {
        return {RequestReading::kInvalid, {}};
    }
    const QByteArrayView rest = received.sliced(kRequestCommand.size());
    if (rest == "\n") {
        return {RequestReading::kWhole, {}};
    }
    if (rest.front() != ' ') {
        return {RequestReading::kInvalid, {}};
    }
    const QByteArrayView body = rest.sliced(1);
    const qsizetype end = body.indexOf('\n');
    if (end < 0) {
        const bool tokenSoFar = body.size() <= kMaxTokenBytes &&
                                std::all_of(body.begin(), body.end(), IsTokenCharacter);
        return {tokenSoFar ? RequestReading::kPartial : RequestReading::kInvalid, {}};
    }
    const QByteArrayView token = body.first(end);
    if (end != body.size() - 1 || !IsValidToken(token)) {
        return {RequestReading::kInvalid, {}};
    }
    return {RequestReading::kWhole, token.toByteArray()};
}

CSingleInstance::~CSingleInstance() {
    // The socket goes before the lock, so that the next first instance never meets a live one.
    if (server_ != nullptr) {
        server_->close();
    }
    if (view_ != nullptr) {
        munmap(view_, kSlotBytes);
    }
    if (mapping >= 0) {
        close(mapping);
    }
}

bool CSingleInstance::Fail(const QString& error) {
    error_ = error;
    return false;
}

bool CSingleInstance::EnsureSlot() {
    if (mapping >= 0) {
        return true;
    }
    error_.clear();
    if (!IsPlainFileName(name)) {
        return Fail(QStringLiteral("The single-instance slot has no valid name."));
    }
    const std::optional<QString> directory = RuntimeDirectory(error_);
    if (!directory) {
        return false;
    }
    const QString slotPath = *directory + QStringLiteral("/_FileMap_") + QFile::decodeName(name);
    const QByteArray slotFile = QFile::encodeName(slotPath);
    UniqueFd file(open(slotFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const int fd = file.get();
    if (fd < 0) {
        return Fail(QStringLiteral("Cannot open %1: %2.").arg(slotPath, SystemError()));
    }

    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return Fail(QStringLiteral("%1 is not a file of your own.").arg(slotPath));
    }
    const bool first = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!first && errno != EWOULDBLOCK) {
        return Fail(QStringLiteral("Cannot lock %1: %2.").arg(slotPath, SystemError()));
    }
    // Whoever meets the file shorter than the slot extends it (with zeros), so that the mapping
    // never reaches past its end; only growing it is safe while another process maps it.
    if (info.st_size < static_cast<off_t>(kSlotBytes) && ftruncate(fd, kSlotBytes) != 0) {
        return Fail(QStringLiteral("Cannot size %1: %2.").arg(slotPath, SystemError()));
    }
    void* view = mmap(nullptr, kSlotBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return Fail(QStringLiteral("Cannot map %1: %2.").arg(slotPath, SystemError()));
    }
    auto* slot = static_cast<std::atomic<uint32_t>*>(view);
    socketPath_ = slotPath + QStringLiteral(".socket");
    if (first) {
        // A crashed instance may have left its token and its socket behind.
        slot->store(0, std::memory_order_relaxed);
        if (!Listen(socketPath_)) {
            munmap(view, kSlotBytes);
            return false;
        }
    }
    view_ = slot;
    isFirst = first;
    mapping = file.release();
    return true;
}

bool CSingleInstance::Listen(const QString& socketPath) {
    // Holding the lock, this process is the only one entitled to the socket's name.
    QLocalServer::removeServer(socketPath);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        const QString reason = server->errorString();
        delete server;
        return Fail(QStringLiteral("Cannot listen on %1: %2.").arg(socketPath, reason));
    }
    connect(server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    server_ = server;
    return true;
}

void CSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Only one well-formed request followed by the end of the connection counts; a peer
        // that sends more, something else, or nothing in time is cut off.
        auto received = std::make_shared<QByteArray>();
        auto rejected = std::make_shared<bool>(false);
        auto answered = std::make_shared<bool>(false);
        const auto reject = [socket, rejected] {
            *rejected = true;
            socket->abort();
            socket->deleteLater();
        };
        socket->setReadBufferSize(kMaxRequestBytes + 1);
        connect(socket, &QLocalSocket::readyRead, socket, [=] {
            received->append(socket->readAll());
            const RequestReading reading = ReadRequest(*received);
            if (reading.kind == RequestReading::kInvalid) {
                reject();
            } else if (reading.kind == RequestReading::kWhole && !*answered) {
                *answered = true;
                socket->write(kActivationAnswer, sizeof kActivationAnswer - 1);
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [=, this] {
            received->append(socket->readAll());
            const RequestReading reading = ReadRequest(*received);
            if (!*rejected && reading.kind == RequestReading::kWhole) {
                emit ActivationRequested(reading.token);
            }
            socket->deleteLater();
        });
        QTimer::singleShot(kSocketTimeoutMs, socket, reject);
    }
}

std::atomic<uint32_t>* CSingleInstance::MapSlot() {
    return EnsureSlot() ? view_ : nullptr;
}

bool CSingleInstance::ActivateOther(const QByteArray& launchToken) {
    std::atomic<uint32_t>* slot = MapSlot();
    if (slot == nullptr) {
        return true;
    }
    if (isFirst) {
        slot->store(0, std::memory_order_relaxed);
        return false;
    }
    // 0: the first instance shows no window yet, or no longer; there is nothing to raise.
    if (slot->load(std::memory_order_relaxed) != 0) {
        const QByteArray token = IsValidToken(launchToken) ? launchToken : QByteArray();
        if (SendActivationRequest(token) == Delivery::kRefused && !token.isEmpty()) {
            SendActivationRequest({});
        }
    }
    return true;
}

CSingleInstance::Delivery CSingleInstance::SendActivationRequest(
    const QByteArray& launchToken) const {
    // A first instance that has just died refuses the connection; this one ends all the same.
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kSocketTimeoutMs)) {
        return Delivery::kLost;
    }
    QByteArray request(kActivationRequest);
    if (!launchToken.isEmpty()) {
        request.insert(kRequestCommand.size(), ' ' + launchToken);
    }
    socket.write(request);
    socket.waitForBytesWritten(kSocketTimeoutMs);
    Delivery delivery = Delivery::kAnswered;
    // Only a request with a token waits for the answer: a first instance from before tokens
    // never answers, and refuses only those.
    if (!launchToken.isEmpty()) {
        const QByteArray answer(kActivationAnswer);
        QByteArray heard;
        while (heard.size() < answer.size() && socket.waitForReadyRead(kSocketTimeoutMs)) {
            heard += socket.read(answer.size() - heard.size());
        }
        delivery = heard == answer                                    ? Delivery::kAnswered
                   : socket.state() == QLocalSocket::UnconnectedState ? Delivery::kRefused
                                                                      : Delivery::kLost;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kSocketTimeoutMs);
    }
    return delivery;
}

}  // namespace murmova
