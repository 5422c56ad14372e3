#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace murmova {

// The compiled-in resources, found by their numeric id. Linking murmova_res
// registers the pictures; no call is needed before the first lookup. The
// pixmaps and the icon need a QGuiApplication and the user-interface thread.

enum ResourceId : int {
    kStringDeviceInitFailed = 105,
    kBitmapBackground = 129,
    kBitmapRecordingDim = 130,
    kBitmapRecordingLit = 131,
    kBitmapPlaybackDim = 132,
    kBitmapPlaybackLit = 133,
    kBitmapExitPressed = 138,
    kBitmapExitNormal = 139,
    kBitmapExitHover = 140,
    kBitmapSettingsPressed = 141,
    kBitmapSettingsNormal = 142,
    kBitmapSettingsHover = 143,
    kBitmapCommandBar = 144,  // the bottom bar without its hint (y 370 to 414)
    kIconApp = 147,
};

// The text of a string resource (only 105 exists), or an empty string.
QString LoadResourceString(int id);

// The picture with that id, or a null pixmap if there is none; on a high-density screen
// the one rendered at twice the size (LoadVelBitmap).
QPixmap LoadBitmapResource(int id);

// The application icon, resource 147, in all the sizes it is drawn in
// (16, 32 and 48 pixels).
QIcon LoadAppIcon();

}  // namespace murmova
