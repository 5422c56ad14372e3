#include "mainwnd/dialog_template.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>
#include <iterator>

namespace murmova {

namespace {

using K = ControlKind;
using A = TextAlign;

// The texts are the main dialog's; it translates them as it builds its widgets.
const DialogControlTemplate kControls[] = {
    {kIdRecording, K::kOwnerDrawnButton, "Button4", A::kCentre, true, true, 44, 54, 71, 95},
    {kIdPlayback, K::kOwnerDrawnButton, "Button4", A::kCentre, true, true, 173, 54, 88, 80},
    {kIdVolumeLabel, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "ボリューム"), A::kLeft,
     false, false, 124, 143, 27, 8},
    {kIdVolumeSlider, K::kTrackbar, "", A::kLeft, true, true, 154, 141, 101, 11},
    {kIdVolumeEdit, K::kEdit, "", A::kCentre, true, true, 257, 140, 24, 13},
    {kIdSpeedLabel, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "再生スピード"),
     A::kRight, false, false, 109, 160, 42, 8},
    {kIdSpeedSlider, K::kTrackbar, "", A::kLeft, true, true, 154, 158, 101, 11},
    {kIdSpeedEdit, K::kEdit, "", A::kCentre, true, true, 257, 156, 24, 13},
    {kIdSpeedUnit, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "倍"), A::kLeft, false,
     false, 283, 160, 8, 8},
    {kIdRepeatLabel, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "再生回数"), A::kRight,
     false, false, 171, 175, 28, 8},
    {kIdRepeatSlider, K::kTrackbar, "", A::kLeft, true, true, 201, 173, 54, 11},
    {kIdRepeatEdit, K::kEdit, "", A::kCentre, true, true, 257, 172, 24, 13},
    {kIdRepeatUnit, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "回"), A::kLeft, false,
     false, 283, 176, 8, 8},
    {kIdIntervalLabel, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "インターバル"),
     A::kRight, false, false, 40, 214, 38, 8},
    {kIdIntervalSlider, K::kTrackbar, "", A::kLeft, true, true, 47, 224, 54, 11},
    {kIdIntervalEdit, K::kEdit, "", A::kCentre, true, true, 103, 223, 24, 13},
    {kIdIntervalUnit, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "秒"), A::kLeft, false,
     false, 129, 227, 8, 8},
    {kIdThresholdLabel, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "録音開始"),
     A::kRight, false, false, 145, 213, 28, 8},
    {kIdThresholdSlider, K::kTrackbar, "", A::kLeft, true, true, 145, 224, 101, 11},
    {kIdThresholdEdit, K::kEdit, "", A::kCentre, true, true, 247, 223, 24, 13},
    {kIdThresholdUnit, K::kStatic, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "db"), A::kLeft, false,
     false, 273, 227, 8, 8},
    {kIdRecordingSettings, K::kOwnerDrawnButton,
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "録音設定"), A::kCentre, true, true, 21, 249, 48,
     21},
    {kIdExit, K::kOwnerDrawnButton, QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "終了"), A::kCentre,
     true, true, 231, 249, 48, 21},
};

}  // namespace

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
    control->setProperty(kControlIdProperty, id);
}

QWidget* FindControl(const QWidget* dialog, int id) {
    const auto children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QVariant value = child->property(kControlIdProperty);
        if (value.isValid() && value.toInt() == id)
            return child;
    }
    return nullptr;
}

}  // namespace murmova
