/*
 * Checks reading and writing one key of an INI text held in memory, with no file involved. Table
 * rows give a text, a section and a key with the outcome expected, and the write rows also read
 * the new value back through FindIniValue, so both functions must agree on where a key lives. A
 * last test passes names and values that have to be refused and checks that the text stays
 * unchanged.
 */
#include "app/ini_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace murmova {
namespace {

struct FindCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    // nullopt means the key was not found, while an empty string means it was found with nothing
    // after its equals sign.
    std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and so names the case in failure messages
// instead of dumping the struct's bytes.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class FindIniValueTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindIniValueTest, FindsTheValueAPrivateProfileReadWould) {
    const FindCase& c = GetParam();
    EXPECT_EQ(FindIniValue(c.text, c.section, c.key), c.expected);
}

// Blanks are trimmed at both ends but kept inside: "\t KEY \t=\t v w \t" yields "v w". A header
// without its closing bracket opens no section, so after "[S]\n[T\n" the line k=1 still belongs to
// S.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindIniValueTest,
    testing::Values(FindCase{"Plain", "[S]\nk=v\n", "S", "k", "v"},
                    FindCase{"NamesIgnoreCaseAndBlanks", "  [ sEcT ]  \n\t KEY \t=\t v w \t\n",
                             "Sect", "key", "v w"},
                    FindCase{"ValueMayHoldEquals", "[S]\nk=a=b\n", "S", "k", "a=b"},
                    FindCase{"EmptyValueIsPresent", "[S]\nk=\n", "S", "k", ""},
                    FindCase{"CrLfIsNoPartOfTheValue", "[S]\r\nk=\r\nj=5\r\n", "S", "k", ""},
                    FindCase{"LastLineWithoutNewline", "[S]\nk=7", "S", "k", "7"},
                    FindCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
                    FindCase{"KeyOfAnotherSection", "[T]\nk=1\n[S]\nj=2\n", "S", "k", std::nullopt},
                    FindCase{"KeyBeforeAnySection", "k=1\n[S]\n", "S", "k", std::nullopt},
                    FindCase{"FirstKeyWins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
                    FindCase{"OnlyFirstSectionCounts", "[S]\nj=1\n[S]\nk=2\n", "S", "k",
                             std::nullopt},
                    FindCase{"CommentsAreNoKeys", "[S]\n;k=1\n# k=2\n", "S", "k", std::nullopt},
                    FindCase{"UnclosedHeaderIsNoSection", "[S]\n[T\nk=1\n", "S", "k", "1"},
                    FindCase{"NoSection", "", "S", "k", std::nullopt},
                    FindCase{"EmptyKeyNeverMatches", "[S]\n=1\n", "S", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

class SetIniValueTest : public testing::TestWithParam<SetCase> {};

TEST_P(SetIniValueTest, ChangesOnlyTheKeysLine) {
    const SetCase& c = GetParam();
    std::string text = c.before;
    ASSERT_TRUE(SetIniValue(text, c.section, c.key, c.value));
    EXPECT_EQ(text, c.after);
    // An optional equals a plain string only when it holds one, so this also fails if the key
    // cannot be found.
    EXPECT_EQ(FindIniValue(text, c.section, c.key), c.value);
}

// Added lines follow the line ending in use. After "x=1\r" only "\n" is added before the new
// section, giving "\r\n" and not "\r\r\n". A new key goes after the section's last key, or after
// its header when there is none, even if a comment follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetIniValueTest,
    testing::Values(
        SetCase{"NewText", "", "S", "k", "v", "[S]\nk=v\n"},
        SetCase{"ReplaceKeepsSpacingAndLineEnd", "[S]\r\nK = old  \r\nj=1\r\n", "s", "k", "v",
                "[S]\r\nK = v  \r\nj=1\r\n"},
        SetCase{"ReplaceEmptyValue", "[S]\nk=\n", "S", "k", "v", "[S]\nk=v\n"},
        SetCase{"InsertAfterLastKeyBeforeBlankAndComment", "[S]\na=1\n\n; next\n[T]\nk=2\n", "S",
                "k", "v", "[S]\na=1\nk=v\n\n; next\n[T]\nk=2\n"},
        SetCase{"InsertAfterHeaderAtEndOfText", "[S]", "S", "k", "v", "[S]\nk=v\n"},
        SetCase{"AppendSectionInCrLfText", "[T]\r\nx=1\r\n", "S", "k", "v",
                "[T]\r\nx=1\r\n[S]\r\nk=v\r\n"},
        SetCase{"AppendAfterLoneCarriageReturn", "[T]\r\nx=1\r", "S", "k", "v",
                "[T]\r\nx=1\r\n[S]\r\nk=v\r\n"},
        SetCase{"OnlyFirstSectionEdited", "[S]\n[S]\nk=1\n", "S", "k", "v", "[S]\nk=v\n[S]\nk=1\n"},
        SetCase{"CommentedKeyUntouched", "[S]\n;k=1\n", "S", "k", "v", "[S]\nk=v\n;k=1\n"},
        SetCase{"AfterByteOrderMark", "\xEF\xBB\xBF[S]\n", "S", "k", "v",
                "\xEF\xBB\xBF[S]\nk=v\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row breaks one rule. Written out, key "a=b" with value "v" would read back as key "a" with
// value "b=v", and " v" would lose its leading blank.
TEST(SetIniValueTest, RefusesWhatCouldNotBeReadBack) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"", "k", "v"},    {" S", "k", "v"},   {"S\n", "k", "v"},  {"S", "", "v"},
        {"S", "a=b", "v"}, {"S", " k", "v"},   {"S", ";k", "v"},   {"S", "#k", "v"},
        {"S", "[k", "v"},  {"S", "k", "a\nb"}, {"S", "k", "a\rb"}, {"S", "k", " v"},
    };
    for (const auto& r : refused) {
        std::string text = "[S]\nk=1\n";
        EXPECT_FALSE(SetIniValue(text, r.section, r.key, r.value))
            << "section '" << r.section << "' key '" << r.key << "' value '" << r.value << "'";
        EXPECT_EQ(text, "[S]\nk=1\n");
    }
}

}  // namespace
}  // namespace murmova
