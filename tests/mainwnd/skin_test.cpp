// The background picture against the layout table: every control must sit on
// the panel drawn for it, beside the label that names it, and the button
// pictures must continue the background around them without a seam.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <functional>

#include "controls/vel_drawing.h"
#include "mainwnd/dialog_template.h"
#include "mainwnd/window_layout.h"
#include "res/resources.h"

namespace murmova {
namespace {

// The picture of `id` among the Japanese pictures (folder "") or the English ones ("en").
QImage LoadImage(int id, const char* folder) {
    return QImage(VelBitmapPath(id, QString::fromLatin1(folder)))
        .convertToFormat(QImage::Format_RGB32);
}

QRect ControlRect(int id) {
    // The first match wins, and the scan ends at the first id 0 whatever that entry's other fields
    // hold.
    for (const WindowLayoutItem* item = g_windowLayoutItem; item->id != 0; ++item)
        if (item->id == id)
            return QRect(item->x, item->y, item->width, item->height);
    // ADD_FAILURE marks the test failed but lets it run on; an ASSERT macro would not compile in a
    // function that returns a value.
    ADD_FAILURE() << "no layout entry for " << id;
    return {};
}

// Takes the largest channel gap, not a sum, so a limit holds for each channel alone: 0xDDE4EA
// against 0xDBE4ED gives max(2, 0, 3) = 3, outside a limit of 2. Alpha is ignored.
int ChannelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Each language's pictures: the same panels, labels and seams.
class Skin : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        background_ = LoadImage(kBitmapBackground, GetParam());
        // A fatal failure here skips the test body, so the pixel reads in the tests can count on a
        // 522 by 414 picture.
        ASSERT_EQ(background_.size(), QSize(522, 414));
    }

    // Pixels of the background on the ring `distance` pixels outside `rect`
    // that fail `ok`.
    int CountOffRing(const QRect& rect, int distance, const std::function<bool(QColor)>& ok) const {
        // QRect's right and bottom are the last pixels inside: for columns 10 to 14 and distance 2
        // the ring runs through columns 8 and 16. The ring must lie within the picture.
        const QRect ring = rect.adjusted(-distance, -distance, distance, distance);
        int off = 0;
        for (int x = ring.left(); x <= ring.right(); ++x)
            for (int y : {ring.top(), ring.bottom()})
                off += !ok(QColor::fromRgb(background_.pixel(x, y)));
        // The rows above already include the corners, so the columns leave out both ends and no
        // pixel counts twice.
        for (int y = ring.top() + 1; y < ring.bottom(); ++y)
            for (int x : {ring.left(), ring.right()})
                off += !ok(QColor::fromRgb(background_.pixel(x, y)));
        return off;
    }

    // Whether some pixel of the background inside `area` passes `ink`.
    bool HasInk(const QRect& area, const std::function<bool(QColor)>& ink) const {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (ink(QColor::fromRgb(background_.pixel(x, y))))
                    return true;
        return false;
    }

    QImage background_;
};

bool IsModePanel(QColor c) {
    return ChannelDistance(c.rgb(), QColor(0xDD, 0xE4, 0xEA).rgb()) <= 2;
}
bool IsPaper(QColor c) {
    return c.lightness() > 215 && c.hslSaturation() < 60;
}
bool IsSettingsPanel(QColor c) {
    return c.lightness() < 90;
}
bool IsCommandBar(QColor c) {
    return c.blue() > c.red() + 10 && c.lightness() > 80 && c.lightness() < 180;
}
bool IsDarkInk(QColor c) {
    // Well under the lightness of 215 that paper must exceed, so bare paper does not pass as a
    // label.
    return c.lightness() < 110;
}
bool IsLightInk(QColor c) {
    // Likewise far above the settings panel's limit of 90, so the bare panel does not pass as ink.
    return c.lightness() > 170;
}

TEST_P(Skin, EveryVisibleControlSitsOnItsPanel) {
    const struct {
        int id;
        bool (*surface)(QColor);
    } controls[] = {
        {kIdRecording, IsModePanel},
        {kIdPlayback, IsModePanel},
        {kIdVolumeSlider, IsPaper},
        {kIdVolumeEdit, IsPaper},
        {kIdSpeedSlider, IsPaper},
        {kIdSpeedEdit, IsPaper},
        {kIdRepeatSlider, IsPaper},
        {kIdRepeatEdit, IsPaper},
        {kIdIntervalSlider, IsSettingsPanel},
        {kIdIntervalEdit, IsSettingsPanel},
        {kIdThresholdSlider, IsSettingsPanel},
        {kIdThresholdEdit, IsSettingsPanel},
        {kIdRecordingSettings, IsCommandBar},
        {kIdExit, IsCommandBar},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.id);
        // The ring runs two pixels outside the control, and a single pixel of another surface on
        // it fails the check.
        EXPECT_EQ(CountOffRing(ControlRect(control.id), 2, control.surface), 0);
    }
}

TEST_P(Skin, LabelsStandBesideTheirControls) {
    const int kLabelWidth = 28, kGap = 4, kUnitWidth = 14, kLabelHeight = 14;
    // A control starting at column 100 is searched from column 68 to 95; the 4 columns next to it
    // are left out.
    auto leftOf = [&](int id) {
        const QRect r = ControlRect(id);
        return QRect(r.left() - kGap - kLabelWidth, r.top(), kLabelWidth, r.height());
    };
    auto above = [&](int id) {
        const QRect r = ControlRect(id);
        return QRect(r.left(), r.top() - kLabelHeight - 1, kLabelWidth, kLabelHeight);
    };
    // right() is the last column inside, so a control ending at column 99 is searched from 103 to
    // 116.
    auto rightOf = [&](int id) {
        const QRect r = ControlRect(id);
        return QRect(r.right() + kGap, r.top(), kUnitWidth, r.height());
    };
    // Some ink is enough; which word it forms is not checked. The predicate follows the surface:
    // dark ink on paper, light ink on the settings panel.
    EXPECT_TRUE(HasInk(leftOf(kIdVolumeSlider), IsDarkInk)) << "音量";
    EXPECT_TRUE(HasInk(leftOf(kIdSpeedSlider), IsDarkInk)) << "速度";
    EXPECT_TRUE(HasInk(rightOf(kIdSpeedEdit), IsDarkInk)) << "倍";
    EXPECT_TRUE(HasInk(leftOf(kIdRepeatSlider), IsDarkInk)) << "回数";
    EXPECT_TRUE(HasInk(rightOf(kIdRepeatEdit), IsDarkInk)) << "回";
    EXPECT_TRUE(HasInk(above(kIdIntervalSlider), IsLightInk)) << "間隔";
    EXPECT_TRUE(HasInk(rightOf(kIdIntervalEdit), IsLightInk)) << "秒";
    EXPECT_TRUE(HasInk(above(kIdThresholdSlider), IsLightInk)) << "感度";
    // The threshold has no unit, and nothing else stands beside the volume edit.
    EXPECT_FALSE(HasInk(rightOf(kIdThresholdEdit), IsLightInk));
    EXPECT_FALSE(HasInk(rightOf(kIdVolumeEdit), IsDarkInk));
}

// A button centres its picture in its rectangle (integer division toward
// zero) and clips what does not fit; the dialog's background shows around it.
TEST_P(Skin, ButtonPicturesContinueTheBackgroundWithoutASeam) {
    const struct {
        int control;
        int picture;
    } buttons[] = {
        {kIdRecording, kBitmapRecordingDim},
        {kIdRecording, kBitmapRecordingLit},
        {kIdPlayback, kBitmapPlaybackDim},
        {kIdPlayback, kBitmapPlaybackLit},
        {kIdExit, kBitmapExitNormal},
        {kIdExit, kBitmapExitHover},
        {kIdExit, kBitmapExitPressed},
        {kIdRecordingSettings, kBitmapSettingsNormal},
        {kIdRecordingSettings, kBitmapSettingsHover},
        {kIdRecordingSettings, kBitmapSettingsPressed},
    };
    for (const auto& button : buttons) {
        SCOPED_TRACE(button.picture);
        const QImage picture = LoadImage(button.picture, GetParam());
        const QRect control = ControlRect(button.control);
        // For an 87 by 33 picture in an 84 by 32 control the offsets are -3 / 2 = -1 and -1 / 2 =
        // 0, so picture columns 1 to 84 stay visible.
        const QPoint origin = control.topLeft() + QPoint((control.width() - picture.width()) / 2,
                                                         (control.height() - picture.height()) / 2);
        const QRect visible = QRect(origin, picture.size()).intersected(control);
        int worst = 0;
        for (int y = visible.top(); y <= visible.bottom(); ++y) {
            for (int x = visible.left(); x <= visible.right(); ++x) {
                const bool edge = y == visible.top() || y == visible.bottom() ||
                                  x == visible.left() || x == visible.right();
                // Only the outline of the visible part has to match, since the inside shows the
                // button's own face. Subtracting origin turns window coordinates into picture
                // coordinates.
                if (edge)
                    worst = std::max(worst,
                                     ChannelDistance(picture.pixel(x - origin.x(), y - origin.y()),
                                                     background_.pixel(x, y)));
            }
        }
        EXPECT_LE(worst, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Skin, ::testing::Values("", "en"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // gtest builds the test names from these suffixes, which must be
                             // unique and hold only letters, digits or underscores, so a word
                             // stands in for the folder.
                             return info.param[0] == '\0' ? "Japanese" : "English";
                         });

}  // namespace
}  // namespace murmova
