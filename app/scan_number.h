#pragma once

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace murmova {

// Numbers read as scanf's "%f" and "%d" read them: leading white space skipped, the longest
// numeric prefix taken, the rest ignored. Always in the C locale, whatever locale the
// application set (Qt adopts the user's, where the decimal separator may be a comma), so that
// a settings file and a typed value mean the same everywhere. Each returns false, leaving
// `value` alone, when no number begins `text`.

namespace scan_number_detail {

// Null when the C locale cannot be had; the callers then use the process's locale.
inline locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

}  // namespace scan_number_detail

// Any float "%f" accepts, "nan" and "inf" included: callers decide what those mean.
inline bool ScanFloat(const char* text, float& value) {
    const locale_t locale = scan_number_detail::CLocale();
    char* end = nullptr;
    const float parsed = locale != locale_t{} ? strtof_l(text, &end, locale) : strtof(text, &end);
    if (end == text) {
        return false;
    }
    value = parsed;
    return true;
}

// A number beyond the 32-bit range becomes the nearest end of it, where "%d" is undefined.
inline bool ScanInt(const char* text, int32_t& value) {
    char* end = nullptr;
    const long long parsed = strtoll(text, &end, 10);
    if (end == text) {
        return false;
    }
    value = static_cast<int32_t>(std::clamp<long long>(parsed, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
    return true;
}

}  // namespace murmova
