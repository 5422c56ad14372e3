// The settings file against what may stand at its path: FIFOs, devices, folders, links that
// lead nowhere or in a circle, and text in another encoding.

#include "app/ini_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/app/file_fixtures.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace murmova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::array<ProfileEntry, 2> kEntries{{{"speed", "2.000000"}, {"volume", "100"}}};

using test::Entries;
using test::ReadFile;
using test::WriteFile;

// Runs `work` in a child process, so that a call that never returns fails the test instead of
// hanging it: the child's exit code, or -1 when it had not ended after a generous wait.
int RunBounded(int (*work)(const std::string&), const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(work(path));
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0: the value read was the default.
int ReadsTheDefault(const std::string& path) {
    return ReadProfileString("Parameters", "speed", "none", path) == "none" ? 0 : 1;
}

// 0: the save reported failure.
int SaveFails(const std::string& path) {
    return WriteProfileStrings("Parameters", kEntries, path) ? 1 : 0;
}

class IniFileTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/murmova-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ini_ = dir_ / "Murmova.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path ini_;
};

// Anything but a regular file counts as no file when reading, and is neither opened for long
// nor replaced when saving.
TEST_F(IniFileTest, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& ini, const fs::path& dir);
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& ini, const fs::path&) { mkfifo(ini.c_str(), 0600); }},
        {"a link to a FIFO",
         [](const fs::path& ini, const fs::path& dir) {
             mkfifo((dir / "fifo").c_str(), 0600);
             fs::create_symlink(dir / "fifo", ini);
         }},
        {"a folder", [](const fs::path& ini, const fs::path&) { fs::create_directory(ini); }},
        {"a link to a device",
         [](const fs::path& ini, const fs::path&) { fs::create_symlink("/dev/null", ini); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.plant(ini_, dir_);
        const std::set<std::string> before = Entries(dir_);
        const fs::file_type type = fs::status(ini_).type();

        EXPECT_EQ(RunBounded(ReadsTheDefault, ini_), 0) << c.name;
        EXPECT_EQ(RunBounded(SaveFails, ini_), 0) << c.name;
        EXPECT_EQ(fs::status(ini_).type(), type) << c.name;
        EXPECT_EQ(Entries(dir_), before) << c.name;
    }
}

// A link is never replaced by a file: the save goes to the file it names, also when that file
// does not exist yet.
TEST_F(IniFileTest, SaveThroughALinkKeepsTheLink) {
    struct Case {
        const char* name;
        fs::path link;    // relative to the folder
        fs::path target;  // where the file must land, relative to the folder
        void (*plant)(const fs::path& dir);
    };
    const Case cases[] = {
        {"relative, dangling", "Murmova.ini", "real.ini",
         [](const fs::path& dir) { fs::create_symlink("real.ini", dir / "Murmova.ini"); }},
        {"absolute, dangling", "Murmova.ini", "sub/real.ini",
         [](const fs::path& dir) {
             fs::create_directory(dir / "sub");
             fs::create_symlink(dir / "sub" / "real.ini", dir / "Murmova.ini");
         }},
        {"a chain of links, dangling", "Murmova.ini", "sub/real.ini",
         [](const fs::path& dir) {
             fs::create_directory(dir / "sub");
             fs::create_symlink("real.ini", dir / "sub" / "middle");
             fs::create_symlink("sub/middle", dir / "Murmova.ini");
         }},
        {"live", "Murmova.ini", "real.ini",
         [](const fs::path& dir) {
             WriteFile(dir / "real.ini", "; mine\n[Parameters]\nspeed=3\n");
             fs::create_symlink("real.ini", dir / "Murmova.ini");
         }},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.plant(dir_);
        const bool existed = fs::exists(dir_ / c.target);

        EXPECT_TRUE(WriteProfileStrings("Parameters", kEntries, dir_ / c.link)) << c.name;
        EXPECT_TRUE(fs::is_symlink(dir_ / c.link)) << c.name;
        EXPECT_EQ(ReadFile(dir_ / c.target),
                  existed ? "; mine\n[Parameters]\nspeed=2.000000\nvolume=100\n"
                          : "[Parameters]\nspeed=2.000000\nvolume=100\n")
            << c.name;
        EXPECT_EQ(ReadProfileString("Parameters", "volume", "", dir_ / c.link), "100") << c.name;
    }
}

TEST_F(IniFileTest, LinksThatCannotBeFollowedStayAsTheyAre) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& dir);
    };
    const Case cases[] = {
        {"a loop",
         [](const fs::path& dir) {
             fs::create_symlink("other", dir / "Murmova.ini");
             fs::create_symlink("Murmova.ini", dir / "other");
         }},
        {"into a missing folder",
         [](const fs::path& dir) { fs::create_symlink("missing/real.ini", dir / "Murmova.ini"); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.plant(dir_);
        const std::set<std::string> before = Entries(dir_);
        const fs::path target = fs::read_symlink(ini_);

        EXPECT_EQ(ReadProfileString("Parameters", "speed", "none", ini_), "none") << c.name;
        EXPECT_FALSE(WriteProfileStrings("Parameters", kEntries, ini_)) << c.name;
        EXPECT_TRUE(fs::is_symlink(ini_)) << c.name;
        EXPECT_EQ(fs::read_symlink(ini_), target) << c.name;
        EXPECT_EQ(Entries(dir_), before) << c.name;
    }
}

// UTF-16 bytes for `text`, with the byte order mark.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (const char16_t unit : std::u16string(1, u'\uFEFF') + std::u16string(text)) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// A file as a Windows editor saves it: UTF-16 with a byte order mark and CRLF line ends, with
// Japanese text, a character beyond the 16-bit range and a lone surrogate in other lines.
TEST_F(IniFileTest, Utf16FilesAreReadAndWrittenInUtf16) {
    std::u16string comment = u"; 設定 \U0001F600 ";
    comment += static_cast<char16_t>(0xD800);  // unpaired: kept as it is
    const std::u16string other = comment + u"\r\n[表示]\r\nフォント=ＭＳ Ｐゴシック\r\n";
    struct Case {
        std::u16string before;
        std::u16string after;
    };
    const Case cases[] = {
        {other + u"[Parameters]\r\nspeed=3\r\n",
         other + u"[Parameters]\r\nspeed=2.000000\r\nvolume=100\r\n"},
        {other, other + u"[Parameters]\r\nspeed=2.000000\r\nvolume=100\r\n"},
    };
    for (const bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            WriteFile(ini_, Utf16(c.before, bigEndian));
            const bool hasSpeed = c.before.find(u"speed") != std::u16string::npos;
            EXPECT_EQ(ReadProfileString("Parameters", "speed", "none", ini_),
                      hasSpeed ? "3" : "none");
            EXPECT_EQ(ReadProfileString("表示", "フォント", "", ini_), "ＭＳ Ｐゴシック");

            ASSERT_TRUE(WriteProfileStrings("Parameters", kEntries, ini_));
            EXPECT_EQ(ReadFile(ini_), Utf16(c.after, bigEndian)) << "big endian: " << bigEndian;
            EXPECT_EQ(ReadProfileString("Parameters", "volume", "", ini_), "100");
            EXPECT_EQ(Entries(dir_), std::set<std::string>{"Murmova.ini"});
        }
    }
}

// Whatever UTF-16 the other lines hold (pairs, lone surrogates in any order, any character),
// their code units come back unchanged.
TEST_F(IniFileTest, Utf16OtherLinesSurviveUnitForUnit) {
    std::mt19937 rng(7);
    const std::u16string before = u"\r\n[Parameters]\r\nspeed=3\r\n";
    const std::u16string after = u"\r\n[Parameters]\r\nspeed=2.000000\r\nvolume=100\r\n";
    for (int round = 0; round < 100; ++round) {
        std::u16string other;
        const int units = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < units; ++i) {
            // Mostly surrogates and characters beside them, where a codec goes wrong.
            const uint32_t low = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 0 : 0xD700;
            other += static_cast<char16_t>(
                std::uniform_int_distribution<uint32_t>(low, low == 0 ? 0xFFFF : 0xE0FF)(rng));
        }
        // No line of its own may look like the section.
        std::replace(other.begin(), other.end(), u'[', u'(');
        const bool bigEndian = round % 2 == 1;
        WriteFile(ini_, Utf16(other + before, bigEndian));
        ASSERT_TRUE(WriteProfileStrings("Parameters", kEntries, ini_)) << round;
        ASSERT_EQ(ReadFile(ini_), Utf16(other + after, bigEndian)) << round;
    }
}

// What cannot be read back in its own encoding is left exactly as it is.
TEST_F(IniFileTest, TextThatCannotBeKeptInItsEncodingIsLeftAlone) {
    const std::string utf16 = Utf16(u"[Parameters]\r\nspeed=3\r\n", false);
    const std::string utf32le("\xFF\xFE\0\0[\0\0\0", 8);
    const std::string utf32be("\0\0\xFE\xFF\0\0\0[", 8);
    for (const std::string& bytes : {utf16 + "x", utf32le, utf32be}) {
        WriteFile(ini_, bytes);
        EXPECT_EQ(ReadProfileString("Parameters", "speed", "none", ini_), "none");
        EXPECT_FALSE(WriteProfileStrings("Parameters", kEntries, ini_));
        EXPECT_EQ(ReadFile(ini_), bytes);
        EXPECT_EQ(Entries(dir_), std::set<std::string>{"Murmova.ini"});
    }
}

// A value in another encoding than UTF-8 cannot go into a UTF-16 file.
TEST_F(IniFileTest, ValueThatIsNoUtf8IsNotWrittenIntoUtf16) {
    const std::string before = Utf16(u"[Parameters]\r\nspeed=3\r\n", false);
    WriteFile(ini_, before);
    const std::array<ProfileEntry, 1> latin1{{{"name", "caf\xE9"}}};
    EXPECT_FALSE(WriteProfileStrings("Parameters", latin1, ini_));
    EXPECT_EQ(ReadFile(ini_), before);
}

}  // namespace
}  // namespace murmova
