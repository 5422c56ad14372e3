#pragma once

#include <QCoreApplication>
#include <QString>

namespace murmova {

// The words the window's pictures show beside, on and under its controls, which are also the
// controls' accessible names, so that what a screen reader says is what the window shows.
// The Japanese words are the source texts; their English translations are in
// res/murmova_en.ts, each marked with its key (the comment), and res/CMakeLists.txt renders
// the pictures of both languages from that file. Change a word here, refresh the translation
// file (README) and both the pictures and the names follow.
struct SkinWord {
    const char* source;
    const char* key;
};

inline constexpr char kSkinContext[] = "murmova::Skin";

inline constexpr SkinWord kWordRecording =
    QT_TRANSLATE_NOOP3("murmova::Skin", "録音中", "RECORDING_CAPTION");
inline constexpr SkinWord kWordPlayback =
    QT_TRANSLATE_NOOP3("murmova::Skin", "再生中", "PLAYBACK_CAPTION");
inline constexpr SkinWord kWordVolume = QT_TRANSLATE_NOOP3("murmova::Skin", "音量", "VOLUME_LABEL");
inline constexpr SkinWord kWordSpeed = QT_TRANSLATE_NOOP3("murmova::Skin", "速度", "SPEED_LABEL");
inline constexpr SkinWord kWordSpeedUnit = QT_TRANSLATE_NOOP3("murmova::Skin", "倍", "SPEED_UNIT");
inline constexpr SkinWord kWordRepeat = QT_TRANSLATE_NOOP3("murmova::Skin", "回数", "REPEAT_LABEL");
inline constexpr SkinWord kWordRepeatUnit =
    QT_TRANSLATE_NOOP3("murmova::Skin", "回", "REPEAT_UNIT");
inline constexpr SkinWord kWordInterval =
    QT_TRANSLATE_NOOP3("murmova::Skin", "間隔", "INTERVAL_LABEL");
inline constexpr SkinWord kWordIntervalUnit =
    QT_TRANSLATE_NOOP3("murmova::Skin", "秒", "INTERVAL_UNIT");
inline constexpr SkinWord kWordThreshold =
    QT_TRANSLATE_NOOP3("murmova::Skin", "感度", "THRESHOLD_LABEL");
inline constexpr SkinWord kWordHint =
    QT_TRANSLATE_NOOP3("murmova::Skin", "右クリックで初期値に戻ります", "HINT");
inline constexpr SkinWord kWordExit = QT_TRANSLATE_NOOP3("murmova::Skin", "終了", "EXIT_TEXT");
inline constexpr SkinWord kWordRecordingSettings =
    QT_TRANSLATE_NOOP3("murmova::Skin", "録音設定", "SETTINGS_TEXT");

// The word in the interface language installed now (InstallUiLanguage); empty for a word
// without a source.
inline QString SkinText(const SkinWord& word) {
    if (word.source == nullptr || word.source[0] == '\0')
        return QString();
    return QCoreApplication::translate(kSkinContext, word.source, word.key);
}

}  // namespace murmova
