#pragma once

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace murmova {

// Numbers read as scanf's "%f" and "%d" read them: leading white space skipped, the longest
// numeric prefix taken. Always in the C locale, whatever locale the application set (Qt
// adopts the user's, where the decimal separator may be a comma), so that a settings file and
// a typed value mean the same everywhere. Qt-free, for the settings file as for the controls.

namespace scan_number_detail {

// Null when the C locale cannot be had; the callers then use the process's locale.
inline locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

// The float that begins `text`; returns where it ends (`text` itself when none does).
inline const char* ReadFloat(const char* text, float& value) {
    const locale_t locale = CLocale();
    char* end = nullptr;
    value = locale != locale_t{} ? strtof_l(text, &end, locale) : strtof(text, &end);
    return end;
}

// The integer that begins `text`, beyond the 64-bit range the nearest end of it; returns
// where it ends (`text` itself when none does).
inline const char* ReadInt(const char* text, long long& value) {
    char* end = nullptr;
    value = strtoll(text, &end, 10);
    return end;
}

// Whether only spaces and tabs follow `end`.
inline bool OnlyBlanksFrom(const char* end) {
    return end[std::strspn(end, " \t")] == '\0';
}

}  // namespace scan_number_detail

// Any float "%f" accepts, "nan" and "inf" included: callers decide what those mean. Returns
// false, leaving `value` alone, when no number begins `text`; the rest of `text` is ignored.
inline bool ScanFloat(const char* text, float& value) {
    float parsed = 0;
    if (scan_number_detail::ReadFloat(text, parsed) == text) {
        return false;
    }
    value = parsed;
    return true;
}

// As ScanFloat for "%d". A number beyond the 32-bit range becomes the nearest end of it,
// where "%d" is undefined.
inline bool ScanInt(const char* text, int32_t& value) {
    long long parsed = 0;
    if (scan_number_detail::ReadInt(text, parsed) == text) {
        return false;
    }
    value = static_cast<int32_t>(std::clamp<long long>(parsed, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
    return true;
}

// Whether `text` is one number and nothing else but spaces or tabs around it, as a dialog's
// data exchange checks a numeric edit: a finite float, or an integer in the 32-bit range.
inline bool IsWholeFloat(const char* text) {
    float value = 0;
    const char* end = scan_number_detail::ReadFloat(text, value);
    return end != text && std::isfinite(value) && scan_number_detail::OnlyBlanksFrom(end);
}
inline bool IsWholeInt(const char* text) {
    long long value = 0;
    const char* end = scan_number_detail::ReadInt(text, value);
    return end != text && value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max() && scan_number_detail::OnlyBlanksFrom(end);
}

}  // namespace murmova
