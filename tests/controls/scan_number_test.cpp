#include "controls/scan_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace murmova::test {
namespace {

// One text through all four readers: the prefix readers ("%f", "%d"; nothing when they
// find no number) and the whole-text checks of a dialog's data exchange.
struct Case {
    const char* text;
    std::optional<float> prefixFloat;
    bool wholeFloat;
    std::optional<int32_t> prefixInt;
    bool wholeInt;
};

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

const Case kCases[] = {
    {"2.5", 2.5f, true, 2, false},
    {" \t2.5 \t", 2.5f, true, 2, false},
    {"+7", 7.0f, true, 7, true},
    {" -40 ", -40.0f, true, -40, true},
    {"2.5x", 2.5f, false, 2, false},
    {"9 9", 9.0f, false, 9, false},
    {"1,5", 1.0f, false, 1, false},
    {"", std::nullopt, false, std::nullopt, false},
    {"   ", std::nullopt, false, std::nullopt, false},
    {"abc", std::nullopt, false, std::nullopt, false},
    {"-", std::nullopt, false, std::nullopt, false},
    {".5", 0.5f, true, std::nullopt, false},
    {"1e3", 1000.0f, true, 1, false},
    {"1e39", std::numeric_limits<float>::infinity(), false, 1, false},
    {"inf", std::numeric_limits<float>::infinity(), false, std::nullopt, false},
    {"99999999999", 99999999999.0f, true, kIntMax, false},
    {"-99999999999", -99999999999.0f, true, kIntMin, false},
    {"2147483647", 2147483647.0f, true, kIntMax, true},
    {"-2147483648", -2147483648.0f, true, kIntMin, true},
};

TEST(ScanNumber, ReadsAsTheCLibraryAndChecksWholeTexts) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        float f = -1.0f;
        EXPECT_EQ(ScanFloat(c.text, f), c.prefixFloat.has_value());
        EXPECT_EQ(f, c.prefixFloat.value_or(-1.0f)) << "no number leaves the value alone";
        int32_t i = -1;
        EXPECT_EQ(ScanInt(c.text, i), c.prefixInt.has_value());
        EXPECT_EQ(i, c.prefixInt.value_or(-1));
        EXPECT_EQ(IsWholeFloat(c.text), c.wholeFloat);
        EXPECT_EQ(IsWholeInt(c.text), c.wholeInt);
    }
}

// "nan" is a float to "%f"; the callers decide, and the data exchange refuses it.
TEST(ScanNumber, ReadsNanButNoWholeTextIsNan) {
    float f = 0.0f;
    EXPECT_TRUE(ScanFloat("nan", f));
    EXPECT_TRUE(std::isnan(f));
    EXPECT_FALSE(IsWholeFloat("nan"));
    EXPECT_FALSE(IsWholeFloat(" NaN "));
}

}  // namespace
}  // namespace murmova::test
