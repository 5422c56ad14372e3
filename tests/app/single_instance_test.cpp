// The single-instance slot with real processes: each instance is single_instance_helper, run
// with its own runtime directory.

#include "app/single_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QStringList& lines, std::ostream* os) {
    *os << '[' << lines.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace murmova {
namespace {

// Generous: the machine is shared, and nothing here should come near it.
constexpr int kTimeoutMs = 30000;

// Drops root for `uid` (its group taken as the same number), in a child process.
bool BecomeUser(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Whether `uid` may run the helper: the build tree may sit where only root can reach it.
bool UserCanRunHelper(uid_t uid) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(BecomeUser(uid) && access(SINGLE_INSTANCE_HELPER, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// One instance of the helper program.
class Instance {
  public:
    Instance(const QProcessEnvironment& environment, const QStringList& options = {},
             uid_t uid = 0) {
        process_.setProcessEnvironment(environment);
        if (uid != 0) {
            process_.setChildProcessModifier([uid] {
                if (!BecomeUser(uid)) {
                    _exit(4);
                }
            });
        }
        process_.start(QStringLiteral(SINGLE_INSTANCE_HELPER), options);
        process_.waitForStarted(kTimeoutMs);
    }
    ~Instance() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kTimeoutMs);
        }
    }

    // The next line the instance prints; empty when it prints none in time.
    QString NextLine() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kTimeoutMs)) {
                return {};
            }
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    void Send(const char* command) { process_.write(QByteArray(command) + '\n'); }

    // Ends the instance as the user would (its input closes) and returns its exit code, or -1
    // if it crashed or did not end in time.
    int Finish() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kTimeoutMs) ||
            process_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return process_.exitCode();
    }

    // Everything printed that has not been read yet.
    QStringList RestOfOutput() {
        return QString::fromUtf8(process_.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    QString Errors() { return QString::fromUtf8(process_.readAllStandardError()); }

    void KillHard() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(kTimeoutMs);
    }

  private:
    QProcess process_;
};

// Ends a process this test started, whatever the test's outcome.
struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
        if (pid > 0) {  // never 0 or -1: those would reach whole groups of processes
            ::kill(pid, SIGKILL);
        }
    }
};

// Runs an instance that is expected to end by itself: its exit code and its output lines.
struct Finished {
    explicit Finished(const QProcessEnvironment& environment, uid_t uid = 0) {
        Instance instance(environment, {}, uid);
        exitCode = instance.Finish();
        lines = instance.RestOfOutput();
        errors = instance.Errors();
    }
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

class SingleInstanceTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(runtimeDir_.isValid()); }

    // The environment of an instance; `launchToken` is what its launcher gave it.
    QProcessEnvironment Environment(const QByteArray& launchToken = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
        environment.insert(QStringLiteral("LAUNCH_TOKEN"), QString::fromLatin1(launchToken));
        return environment;
    }

    // The first instance's socket, once one runs.
    QString SocketPath() const {
        for (const QFileInfo& entry : QDir(runtimeDir_.path()).entryInfoList(QDir::System)) {
            struct stat info {};
            if (lstat(QFile::encodeName(entry.filePath()).constData(), &info) == 0 &&
                S_ISSOCK(info.st_mode)) {
                return entry.filePath();
            }
        }
        return {};
    }

    // Starts the first instance and waits until it is ready.
    std::unique_ptr<Instance> StartFirst(const QStringList& options = {
                                             QStringLiteral("--publish")}) {
        auto first = std::make_unique<Instance>(Environment(), options);
        EXPECT_EQ(first->NextLine(), "first");
        if (options.contains(QStringLiteral("--publish"))) {
            EXPECT_EQ(first->NextLine(), "published");
        }
        return first;
    }

    QTemporaryDir runtimeDir_;  // 0700, as a runtime directory must be
};

TEST_F(SingleInstanceTest, SecondStartRaisesTheFirstExactlyOnceAndEnds) {
    const auto first = StartFirst();

    const Finished second(Environment());
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.lines, QStringList{"second"});

    EXPECT_EQ(first->NextLine(), "activation");
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(first->RestOfOutput(), QStringList{});
}

TEST_F(SingleInstanceTest, StartBeforeTheWindowIsPublishedActivatesNothing) {
    const auto first = StartFirst({});
    const Finished early(Environment());
    EXPECT_EQ(early.exitCode, 0);
    EXPECT_EQ(early.lines, QStringList{"second"});

    // A request from the early start would have reached the first before this one's.
    first->Send("publish");
    EXPECT_EQ(first->NextLine(), "published");
    EXPECT_EQ(Finished(Environment()).lines, QStringList{"second"});
    EXPECT_EQ(first->NextLine(), "activation");

    first->Send("withdraw");
    EXPECT_EQ(first->NextLine(), "withdrawn");
    EXPECT_EQ(Finished(Environment()).lines, QStringList{"second"});
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(first->RestOfOutput(), QStringList{});
}

// A first instance killed outright leaves its slot file, its token and its socket behind; a
// child it started (as it starts the mixer) lives on. None of that may block the next start.
TEST_F(SingleInstanceTest, FirstKilledHardLeavesNothingStale) {
    pid_t child = 0;
    {
        Instance killed(Environment(),
                        {QStringLiteral("--spawn-child"), QStringLiteral("--publish")});
        ASSERT_EQ(killed.NextLine(), "first");
        const QString childLine = killed.NextLine();
        ASSERT_TRUE(childLine.startsWith(QStringLiteral("child ")));
        child = static_cast<pid_t>(childLine.mid(6).toLongLong());
        ASSERT_GT(child, 0);
        ASSERT_EQ(killed.NextLine(), "published");
        killed.KillHard();
    }
    const KillOnExit endChild{child};
    ASSERT_EQ(::kill(child, 0), 0) << "the child should outlive its parent";

    const auto next = StartFirst();
    EXPECT_EQ(Finished(Environment()).lines, QStringList{"second"});
    EXPECT_EQ(next->NextLine(), "activation");
}

TEST_F(SingleInstanceTest, TheLaunchersTokenReachesTheFirstWhenItIsSafeToPassOn) {
    const auto first = StartFirst();
    const QByteArray longest(CSingleInstance::kMaxTokenBytes, 't');
    const struct {
        QByteArray launchToken;
        const char* heard;
    } cases[] = {
        {"wlroots-1f2e3d4c5b6a", "activation wlroots-1f2e3d4c5b6a"},
        {"host;1700000000;123;4567_TIME81234", "activation host;1700000000;123;4567_TIME81234"},
        {longest, nullptr},
        {longest + 't', "activation"},
        {"two words", "activation"},
        {"a\"quote", "activation"},
        {"back\\slash", "activation"},
        {"caf\xc3\xa9", "activation"},
        {"line\nbreak", "activation"},
    };
    for (const auto& c : cases) {
        const Finished second(Environment(c.launchToken));
        EXPECT_EQ(second.lines, QStringList{"second"}) << c.launchToken.toStdString();
        const QString expected = c.heard != nullptr ? QString::fromLatin1(c.heard)
                                                    : "activation " + QString::fromLatin1(longest);
        EXPECT_EQ(first->NextLine(), expected) << c.launchToken.toStdString();
    }
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(first->RestOfOutput(), QStringList{});
}

// A first instance from before tokens takes only the request without one, and cuts anything
// else off: a second start with a token still brings its window forward.
TEST_F(SingleInstanceTest, AFirstInstanceFromBeforeTokensIsStillReached) {
    const auto first = StartFirst();
    const QString socketPath = SocketPath();
    ASSERT_FALSE(socketPath.isEmpty());
    // The older first instance stands in the place of this one's socket.
    QLocalServer older;
    QLocalServer::removeServer(socketPath);
    ASSERT_TRUE(older.listen(socketPath));

    Instance second(Environment("token-1"));
    QList<QByteArray> requests;
    while (requests.size() < 2 && older.waitForNewConnection(kTimeoutMs)) {
        QLocalSocket* peer = older.nextPendingConnection();
        // As the older one did: cut off as soon as the bytes stop being the plain request.
        const QByteArray plain(CSingleInstance::kActivationRequest);
        QByteArray received;
        while (plain.startsWith(received) && received != plain &&
               peer->waitForReadyRead(kTimeoutMs)) {
            received += peer->readAll();
        }
        requests.append(received);
        if (received == plain) {
            peer->waitForDisconnected(kTimeoutMs);
        } else {
            peer->abort();
        }
        delete peer;
    }
    EXPECT_EQ(second.Finish(), 0);
    EXPECT_EQ(second.RestOfOutput(), QStringList{"second"});
    EXPECT_EQ(requests, (QList<QByteArray>{"murmova activate token-1\n", "murmova activate\n"}));
    EXPECT_EQ(first->Finish(), 0);
}

TEST(ActivationRequest, IsReadAsItArrives) {
    using Reading = CSingleInstance::RequestReading;
    const QByteArray longest(CSingleInstance::kMaxTokenBytes, 't');
    const struct {
        QByteArray received;
        Reading::Kind kind;
        QByteArray token;
    } cases[] = {
        {"", Reading::kPartial, {}},
        {"murmova", Reading::kPartial, {}},
        {"murmova activate", Reading::kPartial, {}},
        {"murmova activate\n", Reading::kWhole, {}},
        {"murmova activate ", Reading::kPartial, {}},
        {"murmova activate abc", Reading::kPartial, {}},
        {"murmova activate abc\n", Reading::kWhole, "abc"},
        {"murmova activate " + longest + "\n", Reading::kWhole, longest},
        {"murmova activate " + longest + "t", Reading::kInvalid, {}},
        {"murmova activate \n", Reading::kInvalid, {}},
        {"murmova activate a b\n", Reading::kInvalid, {}},
        {"murmova activate abc\nx", Reading::kInvalid, {}},
        {"murmova activate\nx", Reading::kInvalid, {}},
        {"murmova activatex", Reading::kInvalid, {}},
        {"murmova activate\t", Reading::kInvalid, {}},
        {"MURMOVA", Reading::kInvalid, {}},
        {QByteArray("murmova activate \0\n", 19), Reading::kInvalid, {}},
    };
    for (const auto& c : cases) {
        const Reading reading = CSingleInstance::ReadRequest(c.received);
        EXPECT_EQ(reading.kind, c.kind) << c.received.toStdString();
        EXPECT_EQ(reading.token, c.token) << c.received.toStdString();
    }
}

TEST_F(SingleInstanceTest, AnythingButOneWellFormedRequestIsIgnored) {
    const auto first = StartFirst();
    const QString socketPath = SocketPath();
    ASSERT_FALSE(socketPath.isEmpty());

    const QByteArray request(CSingleInstance::kActivationRequest);
    const QByteArray withToken = request.chopped(1) + " token\n";
    QLocalSocket idle;  // connects and never speaks: must not hold up the others
    idle.connectToServer(socketPath);
    ASSERT_TRUE(idle.waitForConnected(kTimeoutMs));
    // Each peer's bytes, in the pieces it writes them; the pause between pieces lets the first
    // instance see the exact request before the rest arrives.
    const std::vector<std::vector<QByteArray>> garbage = {
        {},
        {"x"},
        {request.left(5)},
        {request.chopped(1)},
        {request + "x"},
        {request, "x"},
        {request, request},
        {request.toUpper()},
        {QByteArray(200000, 'a')},
        {QByteArray("\0\xff\n", 3)},
        {withToken, "x"},
        {withToken, request},
        {request.chopped(1) + " \n"},
        {request.chopped(1) + " " + QByteArray(CSingleInstance::kMaxTokenBytes + 1, 't') + "\n"},
    };
    for (const std::vector<QByteArray>& pieces : garbage) {
        QLocalSocket peer;
        peer.connectToServer(socketPath);
        ASSERT_TRUE(peer.waitForConnected(kTimeoutMs));
        for (const QByteArray& piece : pieces) {
            peer.write(piece);
            peer.waitForBytesWritten(kTimeoutMs);
            QThread::msleep(50);
        }
        peer.disconnectFromServer();
        if (peer.state() != QLocalSocket::UnconnectedState) {
            peer.waitForDisconnected(kTimeoutMs);
        }
    }

    EXPECT_EQ(Finished(Environment()).lines, QStringList{"second"});
    EXPECT_EQ(first->NextLine(), "activation");
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(first->RestOfOutput(), QStringList{});
}

TEST_F(SingleInstanceTest, SlotAndSocketAreForTheUserAlone) {
    const auto first = StartFirst();
    const QFileInfoList entries =
        QDir(runtimeDir_.path())
            .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    ASSERT_EQ(entries.size(), 2);
    for (const QFileInfo& entry : entries) {
        struct stat info {};
        ASSERT_EQ(lstat(QFile::encodeName(entry.filePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, geteuid()) << entry.fileName().toStdString();
        EXPECT_EQ(info.st_mode & 077, 0u) << entry.fileName().toStdString();
    }
}

// Without a usable $XDG_RUNTIME_DIR the instances meet in "murmova" in the user's cache
// directory, which must be a folder of the user's own that no one else can enter.
class FallbackDirectoryTest : public SingleInstanceTest {
  protected:
    void SetUp() override {
        SingleInstanceTest::SetUp();
        ASSERT_EQ(mkdir(QFile::encodeName(Home()).constData(), 0700), 0);
    }

    // The temp directory is the test's folder, where other users may create names, as in /tmp.
    QProcessEnvironment Environment(const QString& xdg = {}, const QString& home = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        if (!xdg.isEmpty()) {
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdg);
        }
        environment.insert(QStringLiteral("HOME"), home.isEmpty() ? Home() : home);
        environment.insert(QStringLiteral("TMPDIR"), runtimeDir_.path());
        return environment;
    }
    QString Home() const { return runtimeDir_.path() + QStringLiteral("/home"); }
    QString Fallback() const { return Home() + QStringLiteral("/.cache/murmova"); }

    // Lets other users reach the test's folder (their homes, the helper's place in the temp
    // directory), as they reach /tmp.
    void ShareTheTempDirectory() {
        ASSERT_EQ(chmod(QFile::encodeName(runtimeDir_.path()).constData(), 01777), 0);
    }
};

constexpr uid_t kNobody = 65534;

TEST_F(FallbackDirectoryTest, IsCreatedPrivateWhenTheRuntimeDirectoryIsUnsetOrShared) {
    const QString shared = runtimeDir_.path() + QStringLiteral("/shared");
    ASSERT_EQ(mkdir(QFile::encodeName(shared).constData(), 0700), 0);
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0755), 0);

    for (const QString& xdg : {QString(), shared}) {
        Instance first(Environment(xdg));
        ASSERT_EQ(first.NextLine(), "first") << first.Errors().toStdString();
        EXPECT_EQ(Finished(Environment(xdg)).lines, QStringList{"second"});
        for (const QString& folder : {Home() + QStringLiteral("/.cache"), Fallback()}) {
            struct stat info {};
            ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
        }
        EXPECT_TRUE(QDir(shared).isEmpty());
        EXPECT_EQ(QDir(runtimeDir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"home", "shared"}));
    }
}

TEST_F(FallbackDirectoryTest, RefusesAFolderOthersCouldHavePlanted) {
    ASSERT_EQ(mkdir(QFile::encodeName(Home() + QStringLiteral("/.cache")).constData(), 0700), 0);
    const QByteArray fallback = QFile::encodeName(Fallback());
    const QByteArray elsewhere = QFile::encodeName(runtimeDir_.path() + QStringLiteral("/mine"));
    ASSERT_EQ(mkdir(elsewhere.constData(), 0700), 0);
    struct Case {
        const char* name;
        bool (*plant)(const QByteArray& fallback, const QByteArray& elsewhere);
    };
    const Case cases[] = {
        {"open to everyone",
         [](const QByteArray& f, const QByteArray&) {
             return mkdir(f.constData(), 0700) == 0 && chmod(f.constData(), 0777) == 0;
         }},
        {"a link to a private folder",
         [](const QByteArray& f, const QByteArray& e) {
             return symlink(e.constData(), f.constData()) == 0;
         }},
        {"another user's",
         [](const QByteArray& f, const QByteArray&) {
             return geteuid() == 0 && mkdir(f.constData(), 0700) == 0 &&
                    chown(f.constData(), kNobody, kNobody) == 0;
         }},
    };
    for (const Case& c : cases) {
        if (!c.plant(fallback, elsewhere)) {
            continue;  // needs root
        }
        const Finished run(Environment());
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_TRUE(run.errors.contains(Fallback())) << c.name << ": " << run.errors.toStdString();
        unlink(fallback.constData());
        rmdir(fallback.constData());
    }
}

// Another local user who takes the name "murmova-<uid>" in the temp directory (as a folder, a
// file or a link) cannot keep the program from starting.
TEST_F(FallbackDirectoryTest, NamesTakenInTheTempDirectoryDoNotBlockTheStart) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to act as another user";
    }
    ShareTheTempDirectory();
    const QByteArray taken =
        QFile::encodeName(runtimeDir_.path() + QStringLiteral("/murmova-%1").arg(geteuid()));
    struct Case {
        const char* name;
        bool (*plant)(const QByteArray& taken);
    };
    const Case cases[] = {
        {"a folder", [](const QByteArray& t) { return mkdir(t.constData(), 0700) == 0; }},
        {"a file",
         [](const QByteArray& t) {
             return close(open(t.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0;
         }},
        {"a link", [](const QByteArray& t) { return symlink("/nowhere", t.constData()) == 0; }},
    };
    for (const Case& c : cases) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(BecomeUser(kNobody) && c.plant(taken) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;

        Instance first(Environment());
        EXPECT_EQ(first.NextLine(), "first") << c.name << ": " << first.Errors().toStdString();
        EXPECT_EQ(first.Finish(), 0) << c.name;
        unlink(taken.constData());
        rmdir(taken.constData());
    }
}

// Two users sharing the temp directory each get an instance of their own.
TEST_F(FallbackDirectoryTest, OtherUsersInstancesNeverMeet) {
    if (geteuid() != 0 || !UserCanRunHelper(kNobody)) {
        GTEST_SKIP() << "needs root, and a build tree that another user can reach";
    }
    ShareTheTempDirectory();
    const QString theirHome = runtimeDir_.path() + QStringLiteral("/nobody");
    const QByteArray theirHomePath = QFile::encodeName(theirHome);
    ASSERT_EQ(mkdir(theirHomePath.constData(), 0700), 0);
    ASSERT_EQ(chown(theirHomePath.constData(), kNobody, kNobody), 0);

    Instance mine(Environment(), {QStringLiteral("--publish")});
    ASSERT_EQ(mine.NextLine(), "first");
    ASSERT_EQ(mine.NextLine(), "published");
    Instance theirs(Environment({}, theirHome), {QStringLiteral("--publish")}, kNobody);
    ASSERT_EQ(theirs.NextLine(), "first") << theirs.Errors().toStdString();
    ASSERT_EQ(theirs.NextLine(), "published");
    EXPECT_EQ(Finished(Environment({}, theirHome), kNobody).lines, QStringList{"second"});
    EXPECT_EQ(theirs.NextLine(), "activation");
    EXPECT_EQ(mine.Finish(), 0);
    EXPECT_EQ(mine.RestOfOutput(), QStringList{});
}

}  // namespace
}  // namespace murmova

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
