#pragma once

#include "mainwnd/skin_words.h"

class QWidget;

namespace murmova {

// Dialog template 102: the main window's caption, font and controls, kept as
// data from which the main dialog builds its widgets. The geometry here is
// the template's own, in dialog units; it holds only until ApplyLayout
// places every control in pixels (window_layout.h).

// Control ids of template 102. Button 1 carries the framework's OK id.
enum ControlId : int {
    kIdExit = 1,
    kIdSpeedLabel = 1000,
    kIdRepeatLabel = 1001,
    kIdIntervalLabel = 1002,
    kIdThresholdLabel = 1003,
    kIdSpeedEdit = 1004,
    kIdSpeedSlider = 1005,
    kIdSpeedUnit = 1006,
    kIdRepeatEdit = 1007,
    kIdRepeatSlider = 1008,
    kIdRepeatUnit = 1009,
    kIdIntervalEdit = 1010,
    kIdIntervalSlider = 1011,
    kIdIntervalUnit = 1012,
    kIdThresholdEdit = 1013,
    kIdThresholdSlider = 1014,
    kIdThresholdUnit = 1015,
    kIdVolumeLabel = 1016,
    kIdVolumeEdit = 1017,
    kIdRecordingSettings = 1018,
    kIdVolumeSlider = 1019,
    kIdRecording = 1020,
    kIdPlayback = 1021,
};

enum class ControlKind {
    kOwnerDrawnButton,  // painted by the control itself (picture button)
    kStatic,            // hidden text; the background picture shows the label
    kTrackbar,          // no ticks, both-sided thumb
    kEdit,              // centred, multi-line, auto horizontal scroll
};

enum class TextAlign { kLeft, kCentre, kRight };

struct DialogControlTemplate {
    int id;
    ControlKind kind;
    SkinWord text;  // the words on screen beside or on the control; none for trackbars and edits
    TextAlign align;
    bool visible;             // the statics are hidden
    bool tabStop;             // every visible control is a tab stop
    int x, y, width, height;  // dialog units
};

struct DialogTemplate {
    const char* caption;  // UTF-8
    const char* fontFace;
    int fontPoints;
    int width, height;                      // dialog units
    const DialogControlTemplate* controls;  // in template order, which is the tab order
    int controlCount;
};

extern const DialogTemplate g_mainDialogTemplate;

// Control ids are kept on each control widget as this dynamic property (an
// int), so that a dialog built from the template can find its controls by id.
inline constexpr char kControlIdProperty[] = "murmovaControlId";

void SetControlId(QWidget* control, int id);

// The direct child of `dialog` that carries `id`, or null. Widgets without an
// id never match, so an id of 0 finds nothing.
QWidget* FindControl(const QWidget* dialog, int id);

}  // namespace murmova
