/*
 * Decides between Japanese and English and switches the running program to the choice. The command
 * line's name or the desktop's list of languages becomes a UiLanguage, and InstallUiLanguage
 * applies it to the translator and the picture folder together, so texts and pictures never
 * disagree.
 */
#include "mainwnd/interface_language.h"

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

#include "controls/vel_drawing.h"

namespace murmova {

namespace {

// The English pictures live in this folder of the pictures, under the same ids.
constexpr char kEnglishFolder[] = "en";

// Owns the installed translator, because Qt keeps only a pointer to it. Null means Japanese.
std::unique_ptr<QTranslator>& Translator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

std::optional<UiLanguage> ParseUiLanguage(std::string_view name) {
    if (name == "ja")
        return UiLanguage::kJapanese;
    if (name == "en")
        return UiLanguage::kEnglish;
    return std::nullopt;
}

UiLanguage ChooseUiLanguage(const QStringList& uiLanguages) {
    // With "de-DE", "ja-JP", "en" the first name matches neither language and is passed over; the
    // second gives Japanese.
    for (const QString& name : uiLanguages) {
        // "ja", "ja-JP", "en_US"...: the language is the part before the territory.
        const QString language = name.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
        if (language == u"ja")
            return UiLanguage::kJapanese;
        if (language == u"en")
            return UiLanguage::kEnglish;
    }
    return UiLanguage::kEnglish;
}

bool InstallUiLanguage(UiLanguage language) {
    std::unique_ptr<QTranslator>& translator = Translator();
    // Back to Japanese first, so a repeated call or a failed load leaves nothing of the earlier
    // choice.
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
    SetVelBitmapFolder(QString());
    if (language == UiLanguage::kJapanese)
        return true;
    auto english = std::make_unique<QTranslator>();
    if (!english->load(QStringLiteral("murmova_en"), QStringLiteral(":/i18n")) ||
        !QCoreApplication::installTranslator(english.get()))
        return false;
    translator = std::move(english);
    SetVelBitmapFolder(QString::fromLatin1(kEnglishFolder));
    return true;
}

}  // namespace murmova
