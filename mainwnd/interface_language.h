#pragma once

#include <QStringList>

#include <optional>
#include <string_view>

namespace murmova {

// The interface languages. Japanese is the program's own: its texts are the source texts and
// its pictures the plain ones. English serves every desktop whose language is not Japanese.
enum class UiLanguage { kJapanese, kEnglish };

// "ja" or "en", as the command line names them; nothing for any other name.
std::optional<UiLanguage> ParseUiLanguage(std::string_view name);

// The language for a desktop whose languages, most preferred first, are `uiLanguages` (as
// QLocale::uiLanguages gives them, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG): Japanese or
// English, whichever comes first; English when neither does.
UiLanguage ChooseUiLanguage(const QStringList& uiLanguages);

// Makes the windows created afterwards speak `language`: installs the English translation
// (compiled into the program) and the English pictures, or removes them again for Japanese.
// False if the English translation could not be loaded; the texts then stay Japanese. Needs
// the application object; GUI thread only.
bool InstallUiLanguage(UiLanguage language);

}  // namespace murmova
