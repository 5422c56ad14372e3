/*
 * Describes the main dialog as constant data and links the widgets built from it to their ids. The
 * table gives each control's id, kind, words and place, and the template wraps it with the
 * caption, font and size. SetControlId stores an id on a widget and FindControl searches for it
 * later, so a control can be found only after it has been tagged.
 */
#include "mainwnd/dialog_template.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>
#include <iterator>

namespace murmova {

namespace {

using K = ControlKind;
using A = TextAlign;

// The hidden statics carry the words the background picture shows beside their controls (the
// threshold's unit has none on screen); the main dialog translates them as it builds its
// widgets.
constexpr SkinWord kNoWord{"", nullptr};

// Moving a row changes the tab order but not lookups, which go by id. The last four numbers are x,
// y, width and height: the volume slider runs from 154 to 154 + 101 = 255, and its edit starts at
// 257.
const DialogControlTemplate kControls[] = {
    {kIdRecording, K::kOwnerDrawnButton, kWordRecording, A::kCentre, true, true, 44, 54, 71, 95},
    {kIdPlayback, K::kOwnerDrawnButton, kWordPlayback, A::kCentre, true, true, 173, 54, 88, 80},
    {kIdVolumeLabel, K::kStatic, kWordVolume, A::kLeft, false, false, 124, 143, 27, 8},
    {kIdVolumeSlider, K::kTrackbar, kNoWord, A::kLeft, true, true, 154, 141, 101, 11},
    {kIdVolumeEdit, K::kEdit, kNoWord, A::kCentre, true, true, 257, 140, 24, 13},
    {kIdSpeedLabel, K::kStatic, kWordSpeed, A::kRight, false, false, 109, 160, 42, 8},
    {kIdSpeedSlider, K::kTrackbar, kNoWord, A::kLeft, true, true, 154, 158, 101, 11},
    {kIdSpeedEdit, K::kEdit, kNoWord, A::kCentre, true, true, 257, 156, 24, 13},
    {kIdSpeedUnit, K::kStatic, kWordSpeedUnit, A::kLeft, false, false, 283, 160, 8, 8},
    {kIdRepeatLabel, K::kStatic, kWordRepeat, A::kRight, false, false, 171, 175, 28, 8},
    {kIdRepeatSlider, K::kTrackbar, kNoWord, A::kLeft, true, true, 201, 173, 54, 11},
    {kIdRepeatEdit, K::kEdit, kNoWord, A::kCentre, true, true, 257, 172, 24, 13},
    {kIdRepeatUnit, K::kStatic, kWordRepeatUnit, A::kLeft, false, false, 283, 176, 8, 8},
    {kIdIntervalLabel, K::kStatic, kWordInterval, A::kRight, false, false, 40, 214, 38, 8},
    {kIdIntervalSlider, K::kTrackbar, kNoWord, A::kLeft, true, true, 47, 224, 54, 11},
    {kIdIntervalEdit, K::kEdit, kNoWord, A::kCentre, true, true, 103, 223, 24, 13},
    {kIdIntervalUnit, K::kStatic, kWordIntervalUnit, A::kLeft, false, false, 129, 227, 8, 8},
    {kIdThresholdLabel, K::kStatic, kWordThreshold, A::kRight, false, false, 145, 213, 28, 8},
    {kIdThresholdSlider, K::kTrackbar, kNoWord, A::kLeft, true, true, 145, 224, 101, 11},
    {kIdThresholdEdit, K::kEdit, kNoWord, A::kCentre, true, true, 247, 223, 24, 13},
    {kIdThresholdUnit, K::kStatic, kNoWord, A::kLeft, false, false, 273, 227, 8, 8},
    {kIdRecordingSettings, K::kOwnerDrawnButton, kWordRecordingSettings, A::kCentre, true, true, 21,
     249, 48, 21},
    {kIdExit, K::kOwnerDrawnButton, kWordExit, A::kCentre, true, true, 231, 249, 48, 21},
};

}  // namespace

// The values are positional and must follow the field order of DialogTemplate. QT_TRANSLATE_NOOP
// only marks the caption for translation and leaves the literal as it is, so the translation has
// to be looked up at run time. The count comes from the array, so a new row needs no change here.
const DialogTemplate g_mainDialogTemplate = {
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "Murmova(ムルモヴァ)"),
    "MS UI Gothic",
    9,
    298,
    276,
    kControls,
    static_cast<int>(std::size(kControls)),
};

void SetControlId(QWidget* control, int id) {
    // A second call replaces the earlier id. setProperty returns false for a dynamic property even
    // when it is stored, so its result says nothing here.
    control->setProperty(kControlIdProperty, id);
}

QWidget* FindControl(const QWidget* dialog, int id) {
    // The default search is recursive and would also return widgets nested inside a control.
    const auto children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QVariant value = child->property(kControlIdProperty);
        // A widget without the property yields an invalid QVariant, whose toInt() is 0; without
        // the isValid test it would match an id of 0.
        if (value.isValid() && value.toInt() == id)
            return child;
    }
    return nullptr;
}

}  // namespace murmova
