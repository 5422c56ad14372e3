// The main dialog as assistive tools see it through Qt's accessibility interfaces, on the
// offscreen platform: the Tab stops in the tree in Tab order with the words the window shows,
// values as the fields show them and set through the binding, the indicators' lit state, the
// bottom-bar message in place of the hint, the focus ring, and the no-sound
// cause in the window's language.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/parameter_store.h"
#include "engine/notification_target.h"
#include "engine/simulated_audio.h"
#include "mainwnd/dialog_template.h"
#include "mainwnd/interface_language.h"
#include "mainwnd/murmova_dlg.h"
#include "res/resources.h"

namespace murmova {
namespace {

class Accessibility : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(InstallUiLanguage(UiLanguage::kJapanese));
    }
    void TearDown() override {
        dialog_.reset();
        InstallUiLanguage(UiLanguage::kJapanese);
    }

    std::string IniPath() const {
        return (dir_.path() + QStringLiteral("/Murmova.ini")).toStdString();
    }

    void Open() {
        dialog_ = std::make_unique<CMurmovaDlg>(&sim_, IniPath());
        dialog_->OnInitDialog();
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    }

    QAccessibleInterface* Of(int id) const {
        return QAccessible::queryAccessibleInterface(FindControl(dialog_.get(), id));
    }

    // The focusable children of the dialog's accessible, in the tree's order.
    std::vector<QAccessibleInterface*> TabStops() const {
        std::vector<QAccessibleInterface*> stops;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dialog_.get());
        for (int i = 0; i < window->childCount(); ++i) {
            if (window->child(i)->state().focusable)
                stops.push_back(window->child(i));
        }
        return stops;
    }

    void Post(int code, int lParam) {
        dialog_->PostNotification(code, lParam);
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir_;
    SimulatedAudio sim_{SimulatedAudio::Mode::kStepped};
    std::unique_ptr<CMurmovaDlg> dialog_;
};

TEST_F(Accessibility, TabStopsAreInTheTreeInTabOrderWithTheWindowsWords) {
    const struct {
        const char* japanese;
        const char* english;
        QAccessible::Role role;
    } expected[] = {
        {"録音中", "Recording", QAccessible::CheckBox},
        {"再生中", "Playback", QAccessible::CheckBox},
        {"音量", "Volume", QAccessible::Slider},
        {"音量", "Volume", QAccessible::EditableText},
        {"速度", "Speed", QAccessible::Slider},
        {"速度", "Speed", QAccessible::EditableText},
        {"回数", "Repeat", QAccessible::Slider},
        {"回数", "Repeat", QAccessible::EditableText},
        {"間隔", "Interval", QAccessible::Slider},
        {"間隔", "Interval", QAccessible::EditableText},
        {"感度", "Sensitivity", QAccessible::Slider},
        {"感度", "Sensitivity", QAccessible::EditableText},
        {"録音設定", "Recording settings", QAccessible::PushButton},
        {"終了", "Exit", QAccessible::PushButton},
    };
    for (const UiLanguage language : {UiLanguage::kJapanese, UiLanguage::kEnglish}) {
        SCOPED_TRACE(language == UiLanguage::kJapanese ? "Japanese" : "English");
        ASSERT_TRUE(InstallUiLanguage(language));
        Open();
        const std::vector<QAccessibleInterface*> stops = TabStops();
        ASSERT_EQ(stops.size(), std::size(expected));
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
        for (size_t i = 0; i < stops.size(); ++i) {
            SCOPED_TRACE(i);
            const QString name = QString::fromUtf8(
                language == UiLanguage::kJapanese ? expected[i].japanese : expected[i].english);
            EXPECT_EQ(stops[i]->text(QAccessible::Name), name);
            EXPECT_EQ(stops[i]->role(), expected[i].role);
            EXPECT_EQ(stops[i]->state().readOnly, expected[i].role == QAccessible::CheckBox);
            // The tree's order is the Tab order: the focus starts at the first stop and each
            // Tab moves it to the next one in the tree.
            EXPECT_EQ(stops[i]->object(), QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        EXPECT_EQ(QApplication::focusWidget(), stops[0]->object()) << "the Tab order is a ring";
        // A field is labelled by the label holding its name.
        const auto labels = stops[3]->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0].first->text(QAccessible::Name), stops[3]->text(QAccessible::Name));
    }
}

TEST_F(Accessibility, SlidersReportTheFieldsValuesAndTakeValuesThroughTheBinding) {
    Open();
    const struct {
        int slider;
        int edit;
        double value;  // as loaded: the defaults
        const char* text;
        double set;  // through the value interface
        const char* shown;
    } cases[] = {
        {kIdVolumeSlider, kIdVolumeEdit, 100, "100", 150.4, "150"},
        {kIdSpeedSlider, kIdSpeedEdit, 2.0, "2.0", 3.5, "3.5"},
        {kIdRepeatSlider, kIdRepeatEdit, 5, "5", 11, "∞"},
        {kIdRepeatSlider, kIdRepeatEdit, 11, "∞", 0, "1"},  // below the list: its first
        {kIdIntervalSlider, kIdIntervalEdit, 0.3, "0.3", 9, "2.0"},
        {kIdThresholdSlider, kIdThresholdEdit, 25, "25", -4, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QAccessibleInterface* slider = Of(c.slider);
        QAccessibleValueInterface* value = slider->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), c.value);
        EXPECT_EQ(slider->text(QAccessible::Value), QString::fromUtf8(c.text));
        ASSERT_NE(slider->textInterface(), nullptr);
        EXPECT_EQ(slider->textInterface()->text(0, 10), QString::fromUtf8(c.text));

        value->setCurrentValue(c.set);
        EXPECT_EQ(Of(c.edit)->text(QAccessible::Value), QString::fromUtf8(c.shown));
        EXPECT_EQ(slider->text(QAccessible::Value), QString::fromUtf8(c.shown));
    }
    // The Increase action a screen reader offers steps like a key.
    QAccessibleInterface* speed = Of(kIdSpeedSlider);
    speed->valueInterface()->setCurrentValue(speed->valueInterface()->currentValue().toDouble() +
                                             speed->valueInterface()->minimumStepSize().toDouble());
    EXPECT_EQ(speed->text(QAccessible::Value), "3.6");

    dialog_->DestroyWindow();
    ParameterRecord saved;
    LoadParameters(saved, IniPath());
    EXPECT_FLOAT_EQ(saved.speed, 3.6f);
    EXPECT_EQ(saved.volume, 150);
    EXPECT_EQ(saved.repeat, 0);
    EXPECT_FLOAT_EQ(saved.interval, 2.0f);
    EXPECT_EQ(saved.threshold, 0);
}

// The state-change events themselves go to the accessibility bridge, which the offscreen
// platform has not; the end-to-end test (accessibility_e2e.py) hears them on the AT-SPI bus.
TEST_F(Accessibility, IndicatorsReportTheirLitStateAndOfferNothingToPress) {
    Open();
    for (const auto& [id, code] :
         {std::pair{kIdRecording, WM_RECORDING_STATE}, std::pair{kIdPlayback, WM_PLAYBACK_STATE}}) {
        SCOPED_TRACE(id);
        QAccessibleInterface* indicator = Of(id);
        EXPECT_TRUE(indicator->state().checkable);
        EXPECT_TRUE(indicator->state().readOnly);
        EXPECT_FALSE(indicator->state().checked);
        EXPECT_TRUE(indicator->actionInterface() == nullptr ||
                    indicator->actionInterface()->actionNames().isEmpty())
            << "nothing to press";
        for (const int lParam : {1, 1, 0, 0, 1}) {
            Post(code, lParam);
            EXPECT_EQ(indicator->state().checked, lParam != 0);
        }
    }
}

// The part of the dialog as shown, and the same part of a picture.
QImage Part(const QImage& image, const QRect& rect) {
    return image.copy(rect).convertToFormat(QImage::Format_RGB32);
}

TEST_F(Accessibility, BarMessageTakesTheHintsPlaceAndIsANotification) {
    Open();
    const QRect hint(126, 374, 274, 32);
    const QImage background = LoadBitmapResource(kBitmapBackground).toImage();
    const QImage bar = LoadBitmapResource(kBitmapCommandBar).toImage();
    EXPECT_EQ(Part(dialog_->grab().toImage(), hint), Part(background, hint)) << "the hint";

    Post(WM_SOUND_DEVICE_STATE, 1);
    QWidget* message = nullptr;
    for (QWidget* child : dialog_->findChildren<CBarMessage*>())
        message = child;
    ASSERT_NE(message, nullptr);
    QAccessibleInterface* notification = QAccessible::queryAccessibleInterface(message);
    EXPECT_EQ(notification->role(), QAccessible::Notification);
    EXPECT_EQ(notification->text(QAccessible::Name), "サウンドデバイスを待っています…");
    EXPECT_FALSE(notification->state().invisible);
    // The bar without its hint under the message: the message's own pixels are all the bar's
    // or its text's, none of the hint's pale text where the message has none.
    const QImage shown = Part(dialog_->grab().toImage(), hint);
    const QImage plain = Part(bar, hint.translated(0, -370));
    int hintOnly = 0;
    const QImage withHint = Part(background, hint);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (withHint.pixel(x, y) != plain.pixel(x, y) &&
                shown.pixel(x, y) == withHint.pixel(x, y))
                ++hintOnly;
    EXPECT_LT(hintOnly, 20) << "the hint shows through";
    EXPECT_NE(shown, plain) << "the message is written";

    Post(WM_SOUND_DEVICE_STATE, 0);
    EXPECT_TRUE(notification->state().invisible);
    EXPECT_EQ(Part(dialog_->grab().toImage(), hint), Part(background, hint)) << "the hint again";
}

TEST_F(Accessibility, FocusRingStandsOutAroundEveryTabStop) {
    Open();
    const std::vector<QAccessibleInterface*> stops = TabStops();
    dialog_->setFocus();
    for (size_t i = 0; i < stops.size(); ++i) {
        SCOPED_TRACE(i);
        auto* control = static_cast<QWidget*>(stops[i]->object());
        auto* other = static_cast<QWidget*>(stops[(i + 1) % stops.size()]->object());
        other->setFocus();
        const QImage unfocused = dialog_->grab().toImage();
        control->setFocus();
        const QImage focused = dialog_->grab().toImage();
        // Just outside the control, in the middle of each side: the ring's outer band is the
        // skin's dark red, its inner band the cream, where the unfocused window showed neither.
        const QRect r = control->geometry();
        const QPoint outer[] = {{r.center().x(), r.top() - 4}, {r.center().x(), r.bottom() + 4}};
        const QPoint inner[] = {{r.center().x(), r.top() - 1}, {r.center().x(), r.bottom() + 1}};
        for (const QPoint& p : outer) {
            EXPECT_EQ(focused.pixel(p) & 0xFFFFFF, qRgb(0x7A, 0x1E, 0x2C) & 0xFFFFFF);
            EXPECT_NE(unfocused.pixel(p), focused.pixel(p));
        }
        for (const QPoint& p : inner)
            EXPECT_EQ(focused.pixel(p) & 0xFFFFFF, qRgb(0xF6, 0xEB, 0xD8) & 0xFFFFFF);
        // Inside, the control looks as it did.
        if (stops[i]->role() != QAccessible::Slider &&
            stops[i]->role() != QAccessible::EditableText) {
            EXPECT_EQ(focused.copy(r), unfocused.copy(r));
        }
    }
}

TEST_F(Accessibility, NoSoundCauseIsInTheWindowsLanguageWithTheLibrarysTextKept) {
    const struct {
        const char* cause;
        const char* japanese;
    } cases[] = {
        {"no sound server is running (Connection refused)",
         "サウンドサーバーが動いていません (Connection refused)"},
        {"the sound server refused the input stream (Access denied)",
         "サウンドサーバーが入力ストリームを拒否しました (Access denied)"},
        {"the sound output could not be started", "再生を開始できませんでした"},
        {"Invalid device", "Invalid device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        ASSERT_TRUE(InstallUiLanguage(UiLanguage::kJapanese));
        EXPECT_EQ(CMurmovaDlg::TranslateOpenError(c.cause), QString::fromUtf8(c.japanese));
        ASSERT_TRUE(InstallUiLanguage(UiLanguage::kEnglish));
        EXPECT_EQ(CMurmovaDlg::TranslateOpenError(c.cause), QString::fromUtf8(c.cause));
    }
}

}  // namespace
}  // namespace murmova
