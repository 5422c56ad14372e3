/*
 * Chooses the settings file, loads the user parameters from it into a ParameterRecord and saves
 * them back. LocateSettingsFiles supplies the path to use and, where that differs from the file
 * beside the executable, that file as a source of first values. Loading lays each key found over
 * the field's current value, so a missing file or key changes nothing. Saving turns the fields
 * into text and passes them on in a single write.
 */
#include "app/parameter_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/ini_file.h"
#include "controls/scan_number.h"

namespace murmova {
namespace {

constexpr std::string_view kIniName = "Murmova.ini";
// The program's folder in the user's configuration directory.
constexpr std::string_view kConfigFolder = "murmova";
constexpr std::string_view kSection = "Parameters";

// The profile text is read into a buffer of 64 characters, so only the first 63 of a longer
// value count.
constexpr std::size_t kProfileTextMax = 63;

std::string ReadProfileText(std::string_view section, std::string_view key,
                            const std::string& path) {
    std::string text = ReadProfileString(section, key, "", path);
    // The cut comes before the number is scanned, so digits past the limit have no effect.
    if (text.size() > kProfileTextMax) {
        text.resize(kProfileTextMax);
    }
    return text;
}

// to_chars ignores the locale, so the decimal sign is always a point: 1.25 becomes "1.250000". The
// longest finite float takes 47 characters (sign, 39 digits, point, 6 decimals), so the buffer
// cannot run out and the error code needs no check.
std::string FormatFloat(float value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 6);
    return std::string(buffer.data(), result.ptr);
}

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// Creates the missing folders above `path` as the user's configuration folders are made:
// readable by the user alone. A folder that cannot be made fails the write that follows.
void CreateParentFolders(const std::string& path) {
    // Goes from the top down, as mkdir makes one level at a time: "/a/b/c.ini" tries "/a", then
    // "/a/b". For a folder that already exists mkdir just fails, which is ignored.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

bool Exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

// The result ends in '/', or is empty when the link cannot be read. A failure is not cached, so
// the next call tries again; the lock covers both the lookup and the copy returned.
std::string GetModuleDirectory() {
    static std::mutex mutex;
    static std::string cached;
    const std::lock_guard lock(mutex);
    if (cached.empty()) {
        std::error_code error;
        const std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
        const std::size_t slash = path.rfind('/');
        if (!error && slash != std::string::npos) {
            cached = path.substr(0, slash + 1);
        }
    }
    return cached;
}

// Without a module directory this is a bare file name, which LocateSettingsFiles recognises by its
// missing slash.
std::string GetIniPath() {
    return GetModuleDirectory() + std::string(kIniName);
}

// A variable that is unset or holds a relative path is passed over for the next source. With only
// HOME=/home/u the result is /home/u/.config/murmova/Murmova.ini; an empty result means no source
// gave an absolute path.
std::string GetUserIniPath() {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(xdg)) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); IsAbsolute(home)) {
        config = std::string(home) + "/.config";
    } else if (const passwd* user = getpwuid(geteuid()); user && IsAbsolute(user->pw_dir)) {
        config = std::string(user->pw_dir) + "/.config";
    } else {
        return {};
    }
    return config + "/" + std::string(kConfigFolder) + "/" + std::string(kIniName);
}

SettingsFiles LocateSettingsFiles(const std::string& besideExecutable) {
    const std::size_t slash = besideExecutable.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : besideExecutable.substr(0, slash + 1);
    // The rename of the atomic save needs a folder the user may write into.
    if (!folder.empty() && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
        // Reading and saving share one file here, so no starting path is needed.
        return {besideExecutable, {}};
    }
    std::string user = GetUserIniPath();
    if (user.empty()) {
        return {besideExecutable, {}};  // nowhere to save: the values are read, nothing saved
    }
    // If /opt/m is not writable, /opt/m/Murmova.ini becomes the starting path and saves go to the
    // user's file. A bare name has no folder and so gives no starting path.
    return {std::move(user), folder.empty() ? std::string() : besideExecutable};
}

SettingsFiles LocateSettingsFiles() {
    return LocateSettingsFiles(GetIniPath());
}

// Returns whether the key had any text, not whether it was a number: for "abc" or an infinite
// value it still returns true and `value` stays as it was.
bool ReadProfileFloat(std::string_view section, std::string_view key, const std::string& path,
                      float& value) {
    const std::string text = ReadProfileText(section, key, path);
    if (text.empty()) {
        return false;
    }
    // Scanning into a local keeps an infinity or NaN from reaching `value`.
    if (float parsed = 0; ScanFloat(text.c_str(), parsed) && std::isfinite(parsed)) {
        value = parsed;
    }
    return true;
}

bool ReadProfileInt(std::string_view section, std::string_view key, const std::string& path,
                    int32_t& value) {
    const std::string text = ReadProfileText(section, key, path);
    if (text.empty()) {
        return false;
    }
    // As with floats, true says only that there was text, not that ScanInt found a number in it.
    ScanInt(text.c_str(), value);
    return true;
}

void LoadParameters(ParameterRecord& params, const std::string& iniPath) {
    const auto readFloat = [&](const ParameterSpec<float>& spec, std::atomic<float>& field) {
        // Starting from the field's current value means a key without text stores back what was
        // there.
        float value = field.load(std::memory_order_relaxed);
        ReadProfileFloat(kSection, spec.key, iniPath, value);
        field.store(value, std::memory_order_relaxed);
    };
    const auto readInt = [&](const ParameterSpec<int32_t>& spec, std::atomic<int32_t>& field) {
        int32_t value = field.load(std::memory_order_relaxed);
        ReadProfileInt(kSection, spec.key, iniPath, value);
        field.store(value, std::memory_order_relaxed);
    };
    readFloat(kParameters.speed, params.speed);
    readFloat(kParameters.interval, params.interval);
    readInt(kParameters.repeat, params.repeat);
    readInt(kParameters.threshold, params.threshold);
    readInt(kParameters.volume, params.volume);
    // The index selects one of the thirteen choices; nothing later checks it.
    params.repeat.store(std::clamp(params.repeat.load(std::memory_order_relaxed),
                                   kParameters.repeat.minimum, kParameters.repeat.maximum),
                        std::memory_order_relaxed);
}

void LoadParameters(ParameterRecord& params, const SettingsFiles& files) {
    // The two files are never merged: once the user's file exists it alone is read, even if it
    // lacks some keys.
    const bool starting = !files.startingPath.empty() && !Exists(files.path);
    LoadParameters(params, starting ? files.startingPath : files.path);
}

bool SaveParameters(const ParameterRecord& params, const std::string& iniPath) {
    // ProfileEntry holds views, so these strings must be named locals that outlive the write
    // below.
    const std::string speed = FormatFloat(params.speed.load(std::memory_order_relaxed));
    const std::string interval = FormatFloat(params.interval.load(std::memory_order_relaxed));
    const std::string repeat = std::to_string(params.repeat.load(std::memory_order_relaxed));
    const std::string threshold = std::to_string(params.threshold.load(std::memory_order_relaxed));
    const std::string volume = std::to_string(params.volume.load(std::memory_order_relaxed));
    const std::array<ProfileEntry, 5> entries{{{kParameters.speed.key, speed},
                                               {kParameters.interval.key, interval},
                                               {kParameters.repeat.key, repeat},
                                               {kParameters.threshold.key, threshold},
                                               {kParameters.volume.key, volume}}};
    // Must come before the write, whose temporary file is created in the same folder; a user's
    // first save would otherwise fail for want of it.
    CreateParentFolders(iniPath);
    // One call for all the entries replaces the file once, so it never holds only some of the new
    // values.
    return WriteProfileStrings(kSection, entries, iniPath);
}

}  // namespace murmova
