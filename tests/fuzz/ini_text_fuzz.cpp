// Feeds arbitrary bytes to the INI reader and writer. Besides never crashing, setting a key
// must make exactly that key read back the new value, leave every other key's value and every
// other line alone, and be idempotent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/ini_text.h"

namespace {

constexpr std::string_view kSections[] = {"Parameters", "parameters", "Other"};
constexpr std::string_view kKeys[] = {"speed", "interval", "REPEAT", "volume", "k"};
constexpr std::string_view kValues[] = {"2.000000", "", "a=b", "x ; y"};

template <typename T, std::size_t N>
constexpr std::size_t Count(const T (&)[N]) {
    return N;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) {
            return false;
        }
    }
    return true;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses what to set; the rest is the file's text.
    const std::string_view section = kSections[data[0] % Count(kSections)];
    const std::string_view key = kKeys[(data[0] / 4) % Count(kKeys)];
    const std::string_view value = kValues[(data[0] / 32) % Count(kValues)];
    const std::string_view original(reinterpret_cast<const char*>(data + 1), size - 1);

    std::optional<std::string> before[Count(kSections)][Count(kKeys)];
    for (std::size_t s = 0; s < Count(kSections); ++s) {
        for (std::size_t k = 0; k < Count(kKeys); ++k) {
            before[s][k] = murmova::FindIniValue(original, kSections[s], kKeys[k]);
        }
    }

    std::string text(original);
    Check(murmova::SetIniValue(text, section, key, value));
    Check(murmova::FindIniValue(text, section, key) == value);
    for (std::size_t s = 0; s < Count(kSections); ++s) {
        for (std::size_t k = 0; k < Count(kKeys); ++k) {
            if (!SameName(kSections[s], section) || !SameName(kKeys[k], key)) {
                Check(murmova::FindIniValue(text, kSections[s], kKeys[k]) == before[s][k]);
            }
        }
    }
    // Every other line stays byte for byte: the edit is one contiguous change that removes
    // no line break (a value replaced, or lines inserted).
    std::size_t prefix = 0;
    while (prefix < original.size() && prefix < text.size() && original[prefix] == text[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < original.size() - prefix && suffix < text.size() - prefix &&
           original[original.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::string_view removed = original.substr(prefix, original.size() - prefix - suffix);
    Check(removed.find('\n') == std::string_view::npos);

    std::string again = text;
    Check(murmova::SetIniValue(again, section, key, value));
    Check(again == text);
    return 0;
}
