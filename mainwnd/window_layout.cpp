/*
 * Gives the main window its fixed pixel geometry. One table holds the outer size and another one
 * rectangle per control; the layout pass first fixes the dialog's size, then walks the rectangles
 * up to the terminator and moves each control it finds. The one-argument form only passes the
 * built-in tables to the general one, so both take the same path.
 */
#include "mainwnd/window_layout.h"

#include <QWidget>

#include "mainwnd/dialog_template.h"

namespace murmova {

const WindowLayoutWH g_windowLayoutWH = {528, 446};

// The volume, speed and repeat sliders all end at x 447 (270 + 177, or 352 + 95), 3 pixels before
// their edits at 450; widening one means moving the other.
const WindowLayoutItem g_windowLayoutItem[] = {
    {kIdRecording, 77, 81, 124, 143},
    {kIdPlayback, 303, 81, 154, 120},
    {kIdVolumeLabel, 217, 215, 47, 12},
    {kIdVolumeSlider, 270, 212, 177, 17},
    {kIdVolumeEdit, 450, 210, 42, 20},
    {kIdSpeedLabel, 191, 240, 74, 12},
    {kIdSpeedSlider, 270, 237, 177, 17},
    {kIdSpeedEdit, 450, 234, 42, 20},
    {kIdSpeedUnit, 495, 240, 14, 12},
    {kIdRepeatLabel, 299, 263, 49, 12},
    {kIdRepeatSlider, 352, 260, 95, 17},
    {kIdRepeatEdit, 450, 258, 42, 20},
    {kIdRepeatUnit, 495, 264, 14, 12},
    {kIdIntervalLabel, 70, 321, 67, 12},
    {kIdIntervalSlider, 82, 336, 95, 17},
    {kIdIntervalEdit, 180, 335, 42, 20},
    {kIdIntervalUnit, 226, 341, 14, 12},
    {kIdThresholdLabel, 254, 320, 49, 12},
    {kIdThresholdSlider, 254, 336, 177, 17},
    {kIdThresholdEdit, 432, 335, 42, 20},
    {kIdThresholdUnit, 478, 341, 14, 12},
    {kIdRecordingSettings, 37, 374, 84, 32},
    {kIdExit, 404, 374, 84, 32},
    {0, 0, 0, 0, 0},
};

namespace {

bool IsEnd(const WindowLayoutItem& item) {
    return item.id == 0 && item.x == 0 && item.y == 0 && item.width == 0 && item.height == 0;
}

}  // namespace

void ApplyLayout(QWidget* dialog) {
    ApplyLayout(dialog, g_windowLayoutWH, g_windowLayoutItem);
}

void ApplyLayout(QWidget* dialog, const WindowLayoutWH& size, const WindowLayoutItem* items) {
    if (dialog == nullptr)
        return;
    // Fixing the size keeps the widget's position, and with it the corner.
    dialog->setFixedSize(size.width - 2 * kLayoutFrameWidth,
                         size.height - kLayoutCaptionHeight - 2 * kLayoutFrameWidth);
    // Nothing but the terminator stops this walk, so a table without it would be read past its
    // end.
    for (const WindowLayoutItem* item = items; !IsEnd(*item); ++item) {
        if (QWidget* control = FindControl(dialog, item->id))
            control->setGeometry(item->x, item->y, item->width, item->height);
    }
}

}  // namespace murmova
