// The microphone's level on the 感度 slider and the bottom bar's word on a room too loud, with
// the engine on the stepped simulated device, on the offscreen platform. Run at scale 1 and
// at QT_SCALE_FACTOR=2: the band is read back from what the slider shows, pixel by pixel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "app/parameter_table.h"
#include "controls/vel_drawing.h"
#include "engine/simulated_audio.h"
#include "engine/utterance_detector.h"
#include "mainwnd/dialog_template.h"
#include "mainwnd/murmova_dlg.h"

namespace murmova {
namespace {

constexpr int kRate = CAudioEngine::kSampleRate;
// The band's colours, as the dialog sets them.
constexpr QRgb kMeterRgb = qRgb(150, 107, 112);
constexpr QRgb kBeyondRgb = kVelSignalRed;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QObject* target) { target->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

class Meter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        sim_.SetSource([this](int64_t first, int16_t* out, int frames) {
            for (int i = 0; i < frames; ++i) {
                const double t = static_cast<double>(first + i) / kRate;
                out[i] = static_cast<int16_t>(
                    std::lround(amplitude_ * 32767.0 * std::sin(2 * std::numbers::pi * 440 * t)));
            }
        });
    }

    void Open() {
        dialog_ = std::make_unique<CMurmovaDlg>(
            &sim_, (dir_.path() + QStringLiteral("/Murmova.ini")).toStdString());
        dialog_->OnInitDialog();
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        ASSERT_TRUE(dialog_->IsEngineOpen());
        slider_ = qobject_cast<CVelSlider*>(FindControl(dialog_.get(), kIdThresholdSlider));
        ASSERT_NE(slider_, nullptr);
    }

    // Feeds blocks of a 440 Hz tone at levelDb dB of full scale.
    void Feed(double levelDb, int blocks) {
        amplitude_ = std::pow(10.0, levelDb / 20.0);
        for (int i = 0; i < blocks; ++i) {
            sim_.Step();
            QApplication::processEvents();
        }
    }

    // The first column of the band in the slider's channel, in the slider's pixels, read
    // from what it shows; -1 if none. Every device pixel of the band is its colour exactly.
    struct ReadBack {
        int x = -1;
        bool crisp = true;
        bool beyondThumb = false;  // some of it in the colour of a level that starts recording
    };
    ReadBack ReadBand() const {
        const QImage image = slider_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int scale = qRound(image.devicePixelRatio());
        const QRect channel = slider_->ChannelRect();
        const int top = (channel.top() + channel.height() / 2) * scale;
        ReadBack band;
        for (int x = channel.left() * scale; x < (channel.left() + channel.width()) * scale; ++x) {
            const QRgb colour = image.pixel(x, top) & 0xFFFFFF;
            const bool meter =
                colour == (kMeterRgb & 0xFFFFFF) || colour == (kBeyondRgb & 0xFFFFFF);
            if (!meter)
                continue;
            if (band.x < 0) {
                band.x = x / scale;
                // A band that starts on a logical pixel's edge, in full colour down the column.
                band.crisp = x % scale == 0;
                for (int y = top - scale; y < top + scale; ++y)
                    band.crisp = band.crisp && (image.pixel(x, y) & 0xFFFFFF) == colour;
            }
            band.beyondThumb = band.beyondThumb || colour == (kBeyondRgb & 0xFFFFFF);
        }
        return band;
    }

    // Where a level's band starts: its place on the setting's scale, pinned to the range.
    int ExpectedX(double levelDb) const {
        const auto& range = kParameters.threshold;
        const double position =
            std::clamp(UtteranceDetector::ThresholdForLevel(static_cast<float>(levelDb)),
                       static_cast<double>(range.minimum), static_cast<double>(range.maximum));
        const QRect channel = slider_->ChannelRect();
        const int w = slider_->ThumbWidth();
        const double travel = channel.width() - w;
        return channel.left() + w / 2 +
               static_cast<int>(std::ceil(
                   (position - range.minimum) * travel / (range.maximum - range.minimum) - 1e-9));
    }

    QTemporaryDir dir_;
    SimulatedAudio sim_{SimulatedAudio::Mode::kStepped};
    double amplitude_ = 0.0;
    std::unique_ptr<CMurmovaDlg> dialog_;
    CVelSlider* slider_ = nullptr;
};

// A tone lands where its level is on the slider's own scale (the start level of the setting
// under it), pinned to the ends beyond -10 and -30 dB; with the thumb at 25 (start level
// -20 dB) a tone whose band reaches past the thumb starts a recording, one short of it does not.
TEST_F(Meter, AToneLandsAtItsLevelAndStartsARecordingOnlyPastTheThumb) {
    Open();
    ASSERT_EQ(slider_->value(), 25);
    const double startDb = 20 * std::log10(UtteranceDetector::StartLevel(25));
    const double levels[] = {-4.0, -12.0, -18.5, -21.5, -27.0, -45.0};
    auto* recording = qobject_cast<CVelButton*>(FindControl(dialog_.get(), kIdRecording));
    for (double levelDb : levels) {
        SCOPED_TRACE(levelDb);
        // A pause forgets the phrase playing, whose echo would raise the start level, and the
        // quiet after it outlasts the last level's release (0.3 s).
        dialog_->SetPaused(true);
        dialog_->SetPaused(false);
        Feed(-90.0, 10);
        Feed(levelDb, 4);
        // The smoothing takes a little off the tone's crest: up to 0.1 dB, not a pixel more.
        const int expected = ExpectedX(levelDb);
        const int quietest = ExpectedX(levelDb - 0.1);
        const auto inPlace = [&](int x) { return x >= expected && x <= quietest; };
        EXPECT_TRUE(QTest::qWaitFor([&] { return inPlace(slider_->MeterX()); }))
            << "drawn at " << slider_->MeterX() << ", expected " << expected;
        QApplication::processEvents();
        const ReadBack band = ReadBand();
        EXPECT_EQ(band.x, slider_->MeterX()) << "read back from the slider";
        EXPECT_TRUE(band.crisp);
        const bool louder = levelDb > startDb;
        EXPECT_EQ(recording->IsLit(), louder) << "the detector";
        EXPECT_EQ(band.beyondThumb, louder) << "the band past the thumb";
        EXPECT_EQ(expected < slider_->ThumbRect().left(), louder);
    }
}

// Minimised or hidden, the window neither reads the level nor paints the slider for it;
// shown again, it does both.
TEST_F(Meter, AnUnseenWindowReadsAndPaintsNothing) {
    Open();
    EXPECT_TRUE(dialog_->IsMeterRunning());
    for (const auto& [name, unseen, seen] :
         {std::tuple{"minimised", &QWidget::showMinimized, &QWidget::showNormal},
          std::tuple{"hidden", &QWidget::hide, &QWidget::show}}) {
        SCOPED_TRACE(name);
        (dialog_.get()->*unseen)();
        QApplication::processEvents();
        EXPECT_FALSE(dialog_->IsMeterRunning());
        PaintCounter paints(slider_);
        for (double levelDb : {-5.0, -25.0, -15.0})
            Feed(levelDb, 3);
        QTest::qWait(3 * CMurmovaDlg::kMeterInterval);
        EXPECT_EQ(paints.count, 0);
        (dialog_.get()->*seen)();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        EXPECT_TRUE(dialog_->IsMeterRunning());
        // Past the release of the loud tones before it.
        Feed(-35.0, 10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return slider_->MeterX() == ExpectedX(-35.0); }));
    }
}

// Noise above the continue level for longer than 60 s: the bar says the room is too loud
// until the next recording ends on its own, under a pause's message while paused.
TEST_F(Meter, ARecordingCutAtTheCapSaysTheRoomIsTooLoudUntilOneEndsOnItsOwn) {
    uint32_t seed = 1;
    bool noisy = true;
    sim_.SetSource([&](int64_t, int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            out[i] = noisy ? static_cast<int16_t>(static_cast<int>(seed >> 18) - 8192) : 0;
        }
    });
    Open();
    const int capBlocks = CAudioEngine::kCapacity / CAudioEngine::kBlockLength;
    Feed(0.0, capBlocks - 5);
    EXPECT_EQ(dialog_->BarMessage(), QString()) << "before the cap";
    Feed(0.0, 10);
    EXPECT_EQ(dialog_->BarMessage(), CMurmovaDlg::RoomTooLoudMessage());
    dialog_->SetPaused(true);
    EXPECT_EQ(dialog_->BarMessage(), CMurmovaDlg::PausedMessage());
    dialog_->SetPaused(false);
    EXPECT_EQ(dialog_->BarMessage(), CMurmovaDlg::ResumedMessage());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return dialog_->BarMessage() == CMurmovaDlg::RoomTooLoudMessage(); },
                        2 * static_cast<int>(CBarMessage::kAnnouncementTime.count())))
        << "back after the announcement";
    // A second's sound, then quiet: a phrase that ends on its own.
    Feed(0.0, 10);
    EXPECT_EQ(dialog_->BarMessage(), CMurmovaDlg::RoomTooLoudMessage());
    noisy = false;
    Feed(0.0, 10);
    EXPECT_EQ(dialog_->BarMessage(), QString()) << "a recording ended on its own";
}

}  // namespace
}  // namespace murmova
