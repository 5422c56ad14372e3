// The window's language: which one a desktop gets, the texts and pictures of each, and a
// Japanese desktop's window exactly as it is without any translation.

#include "mainwnd/interface_language.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

#include "controls/vel_button.h"
#include "controls/vel_drawing.h"
#include "engine/notification_target.h"
#include "engine/simulated_audio.h"
#include "mainwnd/dialog_template.h"
#include "mainwnd/media_controls.h"
#include "mainwnd/murmova_dlg.h"
#include "mainwnd/window_layout.h"
#include "res/resources.h"

namespace murmova {
namespace {

constexpr UiLanguage kJa = UiLanguage::kJapanese;
constexpr UiLanguage kEn = UiLanguage::kEnglish;

TEST(InterfaceLanguage, JapaneseOrEnglishWhicheverTheDesktopNamesFirstElseEnglish) {
    const struct {
        QStringList desktop;
        UiLanguage expected;
    } cases[] = {
        {{"ja-JP"}, kJa},
        {{"ja"}, kJa},
        {{"ja_JP"}, kJa},
        {{"en-US"}, kEn},
        {{"en-GB", "ja-JP"}, kEn},
        {{"de-DE"}, kEn},
        {{"de-DE", "de"}, kEn},
        {{"de-DE", "ja-JP"}, kJa},
        {{"fr-FR", "en-US", "ja-JP"}, kEn},
        {{"C"}, kEn},
        {{}, kEn},
        {{"jv-ID"}, kEn},  // Javanese, not Japanese
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseUiLanguage(c.desktop), c.expected) << c.desktop.join(u' ').toStdString();
}

TEST(InterfaceLanguage, CommandLineNamesJaOrEn) {
    EXPECT_EQ(ParseUiLanguage("ja"), kJa);
    EXPECT_EQ(ParseUiLanguage("en"), kEn);
    for (const char* other : {"", "JA", "de", "english", "ja_JP", "en-US", " en"})
        EXPECT_FALSE(ParseUiLanguage(other).has_value()) << other;
}

class WindowLanguage : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override {
        dialog_.reset();
        InstallUiLanguage(kJa);
    }

    // The window as a user sees it, made after the language was chosen.
    CMurmovaDlg& Open() {
        dialog_.reset();
        dialog_ = std::make_unique<CMurmovaDlg>(
            &sim_, (dir_.path() + QStringLiteral("/Murmova.ini")).toStdString());
        dialog_->OnInitDialog();
        dialog_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        return *dialog_;
    }

    QImage Grab() {
        QTest::qWait(50);
        return dialog_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir_;
    SimulatedAudio sim_{SimulatedAudio::Mode::kStepped};
    std::unique_ptr<CMurmovaDlg> dialog_;
};

QRect LayoutRect(int id) {
    for (const WindowLayoutItem* item = g_windowLayoutItem; item->id != 0; ++item)
        if (item->id == id)
            return QRect(item->x, item->y, item->width, item->height);
    ADD_FAILURE() << "no layout entry for " << id;
    return {};
}

QString ControlText(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    return {};
}

TEST_F(WindowLanguage, EachTextStandsUnclippedWhereTheLayoutPutsIt) {
    const struct {
        int id;
        const char* japanese;
        const char* english;
    } texts[] = {
        {kIdRecording, "録音中", "Recording"},
        {kIdPlayback, "再生中", "Playback"},
        {kIdVolumeLabel, "音量", "Volume"},
        {kIdSpeedLabel, "速度", "Speed"},
        {kIdSpeedUnit, "倍", "×"},
        {kIdRepeatLabel, "回数", "Repeat"},
        {kIdRepeatUnit, "回", "×"},
        {kIdIntervalLabel, "間隔", "Interval"},
        {kIdIntervalUnit, "秒", "s"},
        {kIdThresholdLabel, "感度", "Sensitivity"},
        {kIdThresholdUnit, "", ""},
        {kIdRecordingSettings, "録音設定", "Recording settings"},
        {kIdExit, "終了", "Exit"},
    };
    // The words are the pictures' (the hidden labels name their controls for screen readers,
    // the buttons' texts stand in for missing pictures). Japanese first: a visible control's
    // English text must fit where the Japanese one did, in the control's width or else in the
    // Japanese text's; a button's two-word text may take two lines, as its picture does.
    std::map<int, int> japaneseWidths;
    for (const UiLanguage language : {kJa, kEn}) {
        SCOPED_TRACE(language == kJa ? "Japanese" : "English");
        ASSERT_TRUE(InstallUiLanguage(language));
        CMurmovaDlg& dialog = Open();
        EXPECT_EQ(dialog.windowTitle(), language == kJa ? QStringLiteral("Murmova(ムルモヴァ)")
                                                        : QStringLiteral("Murmova"));
        for (const auto& t : texts) {
            SCOPED_TRACE(t.id);
            const QWidget* control = FindControl(&dialog, t.id);
            ASSERT_NE(control, nullptr);
            const QString text = QString::fromUtf8(language == kJa ? t.japanese : t.english);
            EXPECT_EQ(ControlText(control), text);
            EXPECT_EQ(control->geometry(), LayoutRect(t.id));
            const int width = QFontMetrics(control->font()).horizontalAdvance(text);
            const int longestLine =
                std::max(QFontMetrics(control->font()).horizontalAdvance(text.section(u' ', 0, 0)),
                         QFontMetrics(control->font()).horizontalAdvance(text.section(u' ', 1)));
            if (language == kJa) {
                japaneseWidths[t.id] = width;
            } else if (control->isVisible()) {
                EXPECT_LE(longestLine, std::max(control->width(), japaneseWidths[t.id]))
                    << "clipped";
            }
        }
        // The bottom bar's line while the sound device is missing.
        dialog.PostNotification(WM_SOUND_DEVICE_STATE, 1);
        QCoreApplication::processEvents();
        const CBarMessage* waiting = dialog.findChild<CBarMessage*>();
        ASSERT_NE(waiting, nullptr);
        EXPECT_EQ(waiting->Text(), language == kJa
                                       ? QStringLiteral("サウンドデバイスを待っています…")
                                       : QStringLiteral("Waiting for the sound device…"));
        EXPECT_LE(QFontMetrics(waiting->font()).horizontalAdvance(waiting->Text()),
                  waiting->width())
            << "clipped";
    }
}

// The messages the window shows, in English.
TEST_F(WindowLanguage, MessagesInEnglish) {
    ASSERT_TRUE(InstallUiLanguage(kEn));
    EXPECT_EQ(LoadResourceString(kStringDeviceInitFailed),
              QStringLiteral(
                  "The sound device could not be initialized.\nThe application will now exit."));
    EXPECT_EQ(CMurmovaDlg::tr(CMurmovaDlg::kNoMixerMessage),
              QStringLiteral("No recording mixer was found.\nPlease install pavucontrol."));
}

// What the bottom bar says of a pause and a resume, and the title the desktop's media panel
// shows, in both languages.
TEST_F(WindowLanguage, PauseResumeAndMediaTitleInBothLanguages) {
    const struct {
        UiLanguage language;
        const char16_t *paused, *resumed, *listeningTitle, *pausedTitle;
    } cases[] = {
        {kJa, u"一時停止中 — 再生キーで再開", u"聞いています", u"Murmova — 聞いています",
         u"Murmova — 一時停止中"},
        {kEn, u"Paused — press play to resume", u"Listening again", u"Murmova — listening",
         u"Murmova — paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language == kJa ? "ja" : "en");
        ASSERT_TRUE(InstallUiLanguage(c.language));
        EXPECT_EQ(CMurmovaDlg::PausedMessage(), QString::fromUtf16(c.paused));
        EXPECT_EQ(CMurmovaDlg::ResumedMessage(), QString::fromUtf16(c.resumed));
        CMediaControls controls;
        EXPECT_EQ(controls.Title(), QString::fromUtf16(c.listeningTitle));
        controls.SetPaused(true);
        EXPECT_EQ(controls.Title(), QString::fromUtf16(c.pausedTitle));
    }
}

// The bottom bar's advice after a recording ran to the 60 s cap, in both languages, on one
// line in the bar.
TEST_F(WindowLanguage, TheRoomTooLoudAdviceInBothLanguagesFitsTheBar) {
    const struct {
        UiLanguage language;
        const char16_t* text;
    } cases[] = {
        {kJa, u"周りの音が大きすぎます — 感度を下げてください"},
        {kEn, u"The room is too loud — lower Sensitivity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language == kJa ? "ja" : "en");
        ASSERT_TRUE(InstallUiLanguage(c.language));
        CMurmovaDlg& dialog = Open();
        dialog.PostNotification(WM_ROOM_TOO_LOUD, 1);
        QCoreApplication::processEvents();
        const CBarMessage* bar = dialog.findChild<CBarMessage*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->Text(), QString::fromUtf16(c.text));
        EXPECT_EQ(bar->accessibleName(), QString::fromUtf16(c.text)) << "for screen readers";
        EXPECT_LE(QFontMetrics(bar->font()).horizontalAdvance(bar->Text()), bar->width())
            << "clipped";
    }
}

// The buttons hold the English pictures under the same ids; the background is the English one.
TEST_F(WindowLanguage, EnglishPicturesForTheSameIds) {
    ASSERT_TRUE(InstallUiLanguage(kEn));
    CMurmovaDlg& dialog = Open();
    const auto english = [](int id) {
        return QImage(VelBitmapPath(id, QStringLiteral("en")))
            .convertToFormat(QImage::Format_RGB32);
    };
    const struct {
        int control;
        CVelButton::Slot slot;
        int picture;
    } pictures[] = {
        {kIdRecording, CVelButton::kNormal, kBitmapRecordingDim},
        {kIdRecording, CVelButton::kLitNormal, kBitmapRecordingLit},
        {kIdPlayback, CVelButton::kNormal, kBitmapPlaybackDim},
        {kIdPlayback, CVelButton::kLitNormal, kBitmapPlaybackLit},
        {kIdExit, CVelButton::kNormal, kBitmapExitNormal},
        {kIdExit, CVelButton::kHover, kBitmapExitHover},
        {kIdExit, CVelButton::kPressed, kBitmapExitPressed},
        {kIdRecordingSettings, CVelButton::kNormal, kBitmapSettingsNormal},
        {kIdRecordingSettings, CVelButton::kHover, kBitmapSettingsHover},
        {kIdRecordingSettings, CVelButton::kPressed, kBitmapSettingsPressed},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.picture);
        const auto* button = qobject_cast<const CVelButton*>(FindControl(&dialog, p.control));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->Bitmap(p.slot).toImage().convertToFormat(QImage::Format_RGB32),
                  english(p.picture));
    }
    // The hint in the bottom bar, between the command buttons, is the English picture's.
    const QRect hint(130, 380, 260, 25);
    EXPECT_EQ(Grab().copy(hint), english(kBitmapBackground).copy(hint));
}

// A Japanese desktop sees the window exactly as it is without any translation installed, and
// English may be installed and removed again without a trace; English looks different.
TEST_F(WindowLanguage, JapaneseDesktopShowsTheUntranslatedWindowPixelForPixel) {
    Open();
    const QImage untranslated = Grab();
    ASSERT_TRUE(InstallUiLanguage(kEn));
    Open();
    const QImage english = Grab();
    ASSERT_TRUE(InstallUiLanguage(ChooseUiLanguage({QStringLiteral("ja-JP")})));
    Open();
    const QImage japanese = Grab();
    ASSERT_EQ(untranslated.size(), QSize(522, 414));
    EXPECT_TRUE(japanese == untranslated);
    EXPECT_FALSE(english == untranslated);
}

}  // namespace
}  // namespace murmova
