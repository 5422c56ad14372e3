/*
 * Exercises loading and saving the program's parameters against real files in a temporary
 * directory made for each test. Most tests write a settings file, run LoadParameters or
 * SaveParameters on a ParameterRecord, then compare the values, the file's bytes and the
 * directory's entries, which would reveal a leftover temporary file. Checks that need another user
 * or a resource limit run in a forked child, because those changes cannot be undone in the test
 * process; only an exit status comes back. The later tests cover where settings live: beside the
 * executable or in the user's configuration directory.
 */
#include "app/parameter_store.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/app/file_fixtures.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace murmova {
namespace {

namespace fs = std::filesystem;

// The exact bytes of a file saved from defaults. Floats carry six decimals, and the order of the
// lines is the order in which missing keys are added.
constexpr char kDefaultFile[] =
    "[Parameters]\nspeed=2.000000\ninterval=0.300000\nrepeat=4\nthreshold=25\nvolume=100\n";

using test::Entries;
using test::ReadFile;
using test::WriteFile;

// Plain numbers to compare and to list in tables. Since each member starts at its default, {}
// stands for all defaults and {.repeat = 7} changes just that one.
struct Values {
    float speed = kParameters.speed.defaultValue;
    float interval = kParameters.interval.defaultValue;
    int32_t repeat = kParameters.repeat.defaultValue;
    int32_t threshold = kParameters.threshold.defaultValue;
    int32_t volume = kParameters.volume.defaultValue;
};

// The five loads are separate, so they form one consistent state only while no other thread writes
// the record.
Values Read(const ParameterRecord& p) {
    return {p.speed.load(), p.interval.load(), p.repeat.load(), p.threshold.load(),
            p.volume.load()};
}

// Floats may differ by a few units in the last place, as they pass through decimal text; integers
// must match exactly.
void Expect(const Values& actual, const Values& expected) {
    EXPECT_FLOAT_EQ(actual.speed, expected.speed);
    EXPECT_FLOAT_EQ(actual.interval, expected.interval);
    EXPECT_EQ(actual.repeat, expected.repeat);
    EXPECT_EQ(actual.threshold, expected.threshold);
    EXPECT_EQ(actual.volume, expected.volume);
}

// Runs `body` in a child process and gives its exit status; -1 when it did not end normally.
int StatusInChild(const std::function<int()>& body) {
    // Changes of user, limits or environment made by `body` end with the child and cannot reach
    // later tests.
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // _exit skips exit handlers and stream flushing, so the child does not repeat output
        // buffered by the parent. Only the low eight bits of the result survive, so `body` should
        // return 0 to 255.
        _exit(body());
    }
    int status = 0;
    // A child ended by a signal has no exit status. It gives -1, which no normal exit can produce.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The ordinary user the tests become when they run as root, who may write anywhere.
constexpr uid_t kNobody = 65534;

bool BecomeOrdinaryUser() {
    // The group has to change first: after setuid the process would no longer have the right to
    // change it. For root there is no way back, so this belongs in a child process. An ordinary
    // user stays as they are and gets true.
    return geteuid() != 0 || (setgid(kNobody) == 0 && setuid(kNobody) == 0);
}

// Saves the defaults to `ini` in a child process that `prepare` has set up (a limit, another
// user): success when the set-up held and the save reported failure.
testing::AssertionResult SaveFailsInChild(const fs::path& ini, bool (*prepare)()) {
    // The child's status encodes the outcome: 2 when `prepare` fails, 1 when the save succeeds, 0
    // when it fails as wanted. Keeping 2 apart stops a failed set-up from passing as a failed
    // save.
    switch (StatusInChild([&] {
        return !prepare() ? 2 : SaveParameters(ParameterRecord{}, ini) ? 1 : 0;
    })) {
        case 0:
            return testing::AssertionSuccess();
        case 1:
            return testing::AssertionFailure() << "the save reported success";
        case 2:
            return testing::AssertionFailure() << "the child could not be set up";
        default:
            return testing::AssertionFailure() << "the child did not end normally";
    }
}

class ParameterStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds
        // the real path.
        char pattern[] = "/tmp/murmova-params-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ini_ = dir_ / "Murmova.ini";
    }
    void TearDown() override {
        // A test may have taken away write permission, without which an ordinary user could not
        // remove the directory's entries.
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }

    fs::path dir_;
    // Only a path: SetUp creates no file here, so a test that needs one must write it first.
    fs::path ini_;
};

TEST_F(ParameterStoreTest, NoFileKeepsDefaultsAndSaveWritesExactlyTheFiveLines) {
    ParameterRecord params;
    LoadParameters(params, ini_);
    Expect(Read(params), Values{});

    EXPECT_TRUE(SaveParameters(params, ini_));
    EXPECT_EQ(ReadFile(ini_), kDefaultFile);
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"Murmova.ini"});
}

struct LoadCase {
    const char* name;
    std::string file;
    Values expected;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class LoadParametersTest : public ParameterStoreTest,
                           public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadParametersTest, ReadsAsScanfWould) {
    WriteFile(ini_, GetParam().file);
    // A fresh record holds the defaults, so a key that is missing or has no usable number shows up
    // as its default.
    ParameterRecord params;
    LoadParameters(params, ini_);
    Expect(Read(params), GetParam().expected);
}

// Of the values out of range only repeat is clamped here: 99 becomes 12 and -3 becomes 0, while
// speed=10 and interval=0 pass through. 1e99 is too large for a float and counts as no number, so
// the default 0.3 stays. In the last case "[parameters]" matches regardless of case and comes
// first, so speed is 3, and volume=7 in the second section of that name is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadParametersTest,
    testing::Values(
        LoadCase{"AllFive",
                 "[Parameters]\nspeed=3.5\ninterval=1.2\nrepeat=11\nthreshold=10\nvolume=150\n",
                 {3.5f, 1.2f, 11, 10, 150}},
        LoadCase{"CrLf",
                 "[Parameters]\r\nspeed=3.5\r\ninterval=1.2\r\nrepeat=11\r\nthreshold=10\r\n"
                 "volume=150\r\n",
                 {3.5f, 1.2f, 11, 10, 150}},
        LoadCase{"TextIsNoNumber", "[Parameters]\nspeed=abc\nvolume=x5\n", {}},
        LoadCase{"EmptyValues", "[Parameters]\nspeed=\nrepeat=\n", {}},
        LoadCase{"RepeatTakesTheIntegerPrefix", "[Parameters]\nrepeat=7.9\n", {.repeat = 7}},
        LoadCase{"NumericPrefixes",
                 "[Parameters]\nspeed=2.5x\nthreshold=+12dB\nvolume=-5\n",
                 {.speed = 2.5f, .threshold = 12, .volume = -5}},
        LoadCase{"OutOfRangeLeftToTheBindings",
                 "[Parameters]\nspeed=10\ninterval=0\n",
                 {.speed = 10.0f, .interval = 0.0f}},
        LoadCase{"RepeatAboveRangeClamped", "[Parameters]\nrepeat=99\n", {.repeat = 12}},
        LoadCase{"RepeatBelowRangeClamped", "[Parameters]\nrepeat=-3\n", {.repeat = 0}},
        LoadCase{"NonFiniteFloatsAreNoNumbers", "[Parameters]\nspeed=nan\ninterval=1e99\n", {}},
        LoadCase{"IntegerOverflowSaturates",
                 "[Parameters]\nvolume=99999999999\nthreshold=-99999999999\n",
                 {.threshold = INT32_MIN, .volume = INT32_MAX}},
        // Only the first 63 characters count: 62 zeros and a 7, then digits that would overflow.
        LoadCase{
            "LongValueCutAt63",
            "[Parameters]\nvolume=" + std::string(62, '0') + "7" + std::string(137, '9') + "\n",
            {.volume = 7}},
        LoadCase{"OtherSectionsIgnored",
                 "[Other]\nspeed=5\n[parameters]\nSPEED=3\n[Parameters]\nvolume=7\n",
                 {.speed = 3.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SaveCase {
    const char* name;
    std::string before;
    Values values;
    std::string after;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveParametersTest : public ParameterStoreTest,
                           public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveParametersTest, KeepsEveryOtherByte) {
    WriteFile(ini_, GetParam().before);
    const Values& v = GetParam().values;
    ParameterRecord params;
    params.speed = v.speed;
    params.interval = v.interval;
    params.repeat = v.repeat;
    params.threshold = v.threshold;
    params.volume = v.volume;
    EXPECT_TRUE(SaveParameters(params, ini_));
    EXPECT_EQ(ReadFile(ini_), GetParam().after);
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"Murmova.ini"});
}

// Existing keys are changed where they stand and missing ones go after the section's last key. In
// the second case speed and volume are replaced in place, then interval, repeat and threshold
// follow volume, ahead of the blank line. That is why the order there differs from kDefaultFile.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveParametersTest,
    testing::Values(
        SaveCase{"EmptyFile", "", {}, kDefaultFile},
        SaveCase{"OtherSectionsCommentsAndBlanks",
                 "; settings\n[Window]\nx=10\n\n[Parameters]\nspeed = 3.5  \n; keep me\nvolume=50\n"
                 "\n[Other]\nkey=value\n",
                 {},
                 "; settings\n[Window]\nx=10\n\n[Parameters]\nspeed = 2.000000  \n; keep me\n"
                 "volume=100\ninterval=0.300000\nrepeat=4\nthreshold=25\n\n[Other]\nkey=value\n"},
        SaveCase{"CrLfFile",
                 "[Other]\r\na=1\r\n[Parameters]\r\nspeed=3\r\n",
                 {},
                 "[Other]\r\na=1\r\n[Parameters]\r\nspeed=2.000000\r\ninterval=0.300000\r\n"
                 "repeat=4\r\nthreshold=25\r\nvolume=100\r\n"},
        SaveCase{"NoFinalNewline",
                 "[Other]\na=1",
                 {},
                 "[Other]\na=1\n[Parameters]\nspeed=2.000000\ninterval=0.300000\nrepeat=4\n"
                 "threshold=25\nvolume=100\n"},
        SaveCase{"FormatsLikePrintf",
                 "",
                 {2.3f, 1.5f, 12, 0, 200},
                 "[Parameters]\nspeed=2.300000\ninterval=1.500000\nrepeat=12\nthreshold=0\n"
                 "volume=200\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParameterStoreTest, SavedValuesLoadBack) {
    // Every value differs from its default, so one lost on the way out or in would show up.
    ParameterRecord saved;
    saved.speed = 5.7f;
    saved.interval = 0.1f;
    saved.repeat = 10;
    saved.threshold = 50;
    saved.volume = 0;
    ASSERT_TRUE(SaveParameters(saved, ini_));
    ParameterRecord loaded;
    LoadParameters(loaded, ini_);
    Expect(Read(loaded), Read(saved));
}

TEST_F(ParameterStoreTest, UnwritableDirectorySavesNothingAndReportsFalse) {
    WriteFile(dir_ / "file", "");
    // /proc refuses new files even to root; a path through a regular file cannot exist.
    for (const fs::path& path : {fs::path("/proc/Murmova.ini"), dir_ / "file" / "Murmova.ini"}) {
        ParameterRecord params;
        LoadParameters(params, path);
        // Loading through an impossible path must behave like loading a missing file: the defaults
        // stay.
        Expect(Read(params), Values{});
        EXPECT_FALSE(SaveParameters(params, path)) << path;
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    // Root ignores directory permissions, so this part means something only for an ordinary user.
    if (geteuid() != 0) {
        WriteFile(ini_, "[Parameters]\nspeed=3\n");
        // Without write permission on the directory no file can be created or renamed in it,
        // though the old one can still be read.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(SaveParameters(ParameterRecord{}, ini_));
        fs::permissions(dir_, fs::perms::owner_all);
        EXPECT_EQ(ReadFile(ini_), "[Parameters]\nspeed=3\n");
        // "file" is the regular file written at the start of this test, not a leftover of the
        // save.
        EXPECT_EQ(Entries(dir_), (std::set<std::string>{"Murmova.ini", "file"}));
    }
}

// A settings file the user may not write (made read-only to keep the settings) stays as it is,
// although the directory would let a new file be renamed over it.
TEST_F(ParameterStoreTest, ReadOnlyFileIsNeverReplaced) {
    const std::string before = "[Parameters]\nspeed=3.000000\n";
    WriteFile(ini_, before);
    fs::permissions(ini_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The child may run as another user. Opening the directory to everyone lets it create and
    // rename files there, so the refusal has to come from the file's own permissions.
    fs::permissions(dir_, fs::perms::all);
    // Root may write any file; the save runs as an ordinary user then.
    EXPECT_TRUE(SaveFailsInChild(ini_, BecomeOrdinaryUser));
    EXPECT_EQ(ReadFile(ini_), before);
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"Murmova.ini"});
}

TEST_F(ParameterStoreTest, UnreadableFileIsNeverReplaced) {
    // A directory in the file's place cannot be read as a file even by root, so no change of user
    // is needed. The save must not mistake this read failure for a missing file and start afresh.
    fs::create_directory(ini_);
    WriteFile(ini_ / "inside", "kept");
    EXPECT_FALSE(SaveParameters(ParameterRecord{}, ini_));
    EXPECT_TRUE(fs::is_directory(ini_));
    EXPECT_EQ(ReadFile(ini_ / "inside"), "kept");
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"Murmova.ini"});
}

// A disk that fills up during the save: the old file must survive whole, with no temporary
// file left behind. The child process gets a file-size limit below the new file's size.
TEST_F(ParameterStoreTest, FullDiskLeavesTheOldFileWhole) {
    // The long comment line takes the file past 4096 bytes, and since a save keeps comments, the
    // new file is past it too. The parent writes it, so the child's limit does not apply yet.
    const std::string before = "[Parameters]\nspeed=3\n[Other]\n" + std::string(5000, ';') + "\n";
    WriteFile(ini_, before);
    EXPECT_TRUE(SaveFailsInChild(ini_, [] {
        const rlimit limit{4096, 4096};
        // Writing past the limit raises SIGXFSZ, which by default kills the process. Ignoring it
        // makes the write fail with an error instead, as a full disk would, and lets the save
        // report false.
        return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }));
    EXPECT_EQ(ReadFile(ini_), before);
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"Murmova.ini"});
}

TEST_F(ParameterStoreTest, ReplacedFileKeepsItsPermissionsAndLink) {
    const fs::path real = dir_ / "real.ini";
    WriteFile(real, "[Parameters]\nspeed=3\n");
    // Group read without write for the group is kept distinct from a file private to its owner, so
    // a replacement made with fresh permissions would be noticed.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, ini_);

    ASSERT_TRUE(SaveParameters(ParameterRecord{}, ini_));
    // Renaming a new file over the link itself would turn it into a regular file and leave
    // real.ini with the old settings.
    EXPECT_TRUE(fs::is_symlink(ini_));
    EXPECT_EQ(ReadFile(real), kDefaultFile);
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A name without a directory resolves to a file directly in $XDG_CONFIG_HOME, here ini_, with no
// "murmova" folder in between.
TEST_F(ParameterStoreTest, BareNameLivesInTheConfigurationDirectory) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. Later `old` is only
    // tested for null, to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ParameterRecord params;
    params.volume = 42;
    const bool written = SaveParameters(params, "Murmova.ini");
    ParameterRecord loaded;
    LoadParameters(loaded, "Murmova.ini");
    // The environment is shared by all tests in this process, so it is put back before any check.
    old ? setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");

    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::exists(ini_));
    EXPECT_EQ(loaded.volume.load(), 42);
}

// Qt sets the user's locale at start-up; a decimal comma must never reach the file.
TEST_F(ParameterStoreTest, DecimalCommaLocaleChangesNothing) {
    const fs::path locales = dir_ / "locales";
    fs::create_directory(locales);
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // localedef may be absent or lack its source data; that says nothing about the store, so the
    // test is skipped.
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "cannot build the de_DE locale";
    }
    // glibc looks for locales in LOCPATH, so it must be set before setlocale can find the one just
    // built.
    setenv("LOCPATH", locales.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "cannot switch to the de_DE locale";
    }
    ParameterRecord params;
    params.speed = 2.5f;
    const bool written = SaveParameters(params, ini_);
    // Loading uses a file written by hand with a decimal point. Reading back the saved file could
    // hide two errors that cancel out, a comma written and a comma accepted. A parser following
    // the locale would stop at the point and give 1 instead of 1.5.
    WriteFile(dir_ / "other.ini", "[Parameters]\ninterval=1.5\n");
    ParameterRecord loaded;
    LoadParameters(loaded, dir_ / "other.ini");
    // The locale is process-wide, so it returns to "C", the one a program starts in, before the
    // checks and later tests.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");

    EXPECT_TRUE(written);
    EXPECT_NE(ReadFile(ini_).find("speed=2.500000\n"), std::string::npos) << ReadFile(ini_);
    EXPECT_FLOAT_EQ(loaded.interval.load(), 1.5f);
}

// Where the program keeps its settings, tried as an ordinary user with real files: the folder
// of the executable is either the user's own (a build tree, a portable copy) or not (an
// installed program). The tree: bin/ (the executable's folder) and home/ (the user's home).
struct PlaceCase {
    const char* name;
    bool binWritable;
    const char* xdgConfigHome;  // below home/; null: unset; "relative": not an absolute path
    const char* besideFile;     // bin/Murmova.ini before the start; null: none
    const char* userFile;       // the user's Murmova.ini before the start; null: none
    bool savedBeside;           // where the settings go
    const char* savedSpeed;     // the speed line saved, which tells which file was read
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsPlaceTest : public ParameterStoreTest, public testing::WithParamInterface<PlaceCase> {
  protected:
    void SetUp() override {
        ParameterStoreTest::SetUp();
        // mkdtemp gives access to the owner alone; another user needs read and search permission
        // here to reach bin/ and home/.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        bin_ = dir_ / "bin";
        home_ = dir_ / "home";
        fs::create_directories(bin_);
        fs::create_directories(home_);
    }
    void TearDown() override {
        // bin/ may have been made read-only, and the base class could not empty it then. This must
        // come before the base TearDown.
        fs::permissions(bin_, fs::perms::owner_all);
        ParameterStoreTest::TearDown();
    }

    // The user's file for this case.
    fs::path UserIni() const {
        const char* xdg = GetParam().xdgConfigHome;
        // "relative" is a marker rather than a folder name: like an unset variable, it leads to
        // home/.config.
        const fs::path config =
            xdg != nullptr && std::string(xdg) != "relative" ? home_ / xdg : home_ / ".config";
        return config / "murmova" / "Murmova.ini";
    }

    // Hands `folder` and everything in it to the ordinary user, when the test runs as root.
    static void GiveToUser(const fs::path& folder) {
        if (geteuid() != 0) {
            return;
        }
        // The iterator below yields only what is inside the folder, so the folder itself is handed
        // over separately.
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0) << folder;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // lchown changes a symbolic link itself, where chown would follow it to its target.
            ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        }
    }

    fs::path bin_;
    fs::path home_;
};

TEST_P(SettingsPlaceTest, StartsAndSavesWhereAnOrdinaryUserCan) {
    const PlaceCase& c = GetParam();
    if (c.besideFile != nullptr) {
        WriteFile(bin_ / "Murmova.ini", c.besideFile);
    }
    if (c.userFile != nullptr) {
        fs::create_directories(UserIni().parent_path());
        WriteFile(UserIni(), c.userFile);
    }
    // Ownership is handed over after the files are written, so that files and folders made by root
    // also become the user's.
    GiveToUser(home_);
    if (c.binWritable) {
        GiveToUser(bin_);
    } else if (geteuid() != 0) {
        // As root, a bin/ that stays root's serves as the unwritable one. Otherwise the user owns
        // it, and write permission has to be removed.
        fs::permissions(bin_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Taken before the child runs, to show afterwards that a file in an unwritable bin/ was read
    // at most.
    const std::string beside = c.besideFile != nullptr ? ReadFile(bin_ / "Murmova.ini") : "";

    // As the user: locate, load, save, as the program does from start to end.
    const int status = StatusInChild([&] {
        if (!BecomeOrdinaryUser()) {
            return 2;
        }
        setenv("HOME", home_.c_str(), 1);
        if (c.xdgConfigHome == nullptr) {
            unsetenv("XDG_CONFIG_HOME");
        } else if (std::string(c.xdgConfigHome) == "relative") {
            setenv("XDG_CONFIG_HOME", "relative", 1);
        } else {
            setenv("XDG_CONFIG_HOME", (home_ / c.xdgConfigHome).c_str(), 1);
        }
        // Loading takes the whole result, since the settings may come from a file other than the
        // one they are saved to. Saving uses `path` alone.
        const SettingsFiles files = LocateSettingsFiles(bin_ / "Murmova.ini");
        ParameterRecord params;
        LoadParameters(params, files);
        return SaveParameters(params, files.path) ? 0 : 1;
    });
    ASSERT_EQ(status, 0) << "1: the save failed, 2: the child could not become the user";

    // The files in the table set only speed, so the other four lines hold defaults and the speed
    // tells which file was read.
    const std::string saved = "[Parameters]\nspeed=" + std::string(c.savedSpeed) +
                              "\ninterval=0.300000\nrepeat=4\nthreshold=25\nvolume=100\n";
    if (c.savedBeside) {
        EXPECT_EQ(ReadFile(bin_ / "Murmova.ini"), saved);
        // Saving beside the executable must neither create the user's file nor, as checked next,
        // change an existing one.
        EXPECT_EQ(fs::exists(UserIni()), c.userFile != nullptr);
        if (c.userFile != nullptr) {
            EXPECT_EQ(ReadFile(UserIni()), c.userFile);
        }
        return;
    }
    EXPECT_EQ(ReadFile(UserIni()), saved);
    EXPECT_EQ(ReadFile(bin_ / "Murmova.ini"), beside);
    // The count would expose a temporary or trial file left in bin/.
    EXPECT_EQ(Entries(bin_).size(), c.besideFile != nullptr ? 1u : 0u);
    // With a user file in the table, the test made the folder itself, so its permissions would say
    // nothing about the save.
    if (c.userFile == nullptr) {
        // Made on the first save, private to the user.
        EXPECT_EQ(fs::status(UserIni().parent_path()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(Entries(UserIni().parent_path()), std::set<std::string>{"Murmova.ini"});
    }
}

// When bin/ is writable its own file is used and the user's 4.5 is ignored, giving 3.500000. When
// it is not, the user's file wins with 4.500000, and the one beside the executable supplies
// 3.500000 only if the user has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPlaceTest,
    testing::Values(PlaceCase{"BuildTreeSavesBesideTheExecutable", true, nullptr, nullptr, nullptr,
                              true, "2.000000"},
                    PlaceCase{"BuildTreeReadsItsOwnFileOnly", true, nullptr,
                              "[Parameters]\nspeed=3.5\n", "[Parameters]\nspeed=4.5\n", true,
                              "3.500000"},
                    PlaceCase{"InstalledCreatesTheUserFileAndItsFolders", false, nullptr, nullptr,
                              nullptr, false, "2.000000"},
                    PlaceCase{"InstalledStartsFromTheFileBesideTheExecutable", false, nullptr,
                              "[Parameters]\nspeed=3.5\n", nullptr, false, "3.500000"},
                    PlaceCase{"InstalledPrefersTheUserFile", false, nullptr,
                              "[Parameters]\nspeed=3.5\n", "[Parameters]\nspeed=4.5\n", false,
                              "4.500000"},
                    PlaceCase{"InstalledHonoursXdgConfigHome", false, "config-home", nullptr,
                              nullptr, false, "2.000000"},
                    PlaceCase{"RelativeXdgConfigHomeIsIgnored", false, "relative", nullptr, nullptr,
                              false, "2.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleDirectoryTest, IsTheDirectoryOfThisExecutable) {
    const std::string dir = GetModuleDirectory();
    ASSERT_FALSE(dir.empty());
    // Callers append a file name directly, so the separator must already be there.
    EXPECT_EQ(dir.back(), '/');
    // Ties the test to its executable's name: a renamed test program would fail here.
    EXPECT_TRUE(fs::exists(dir + "parameter_store_test"));
    EXPECT_EQ(GetIniPath(), dir + "Murmova.ini");
    // The build tree is writable: the program keeps its settings there.
    EXPECT_EQ(LocateSettingsFiles().path, GetIniPath());
}

}  // namespace
}  // namespace murmova
