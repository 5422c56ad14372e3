#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

namespace murmova {

// The kit's palette, 24-bit RGB.
inline constexpr QRgb kVelFrameGrey = qRgb(99, 99, 99);
inline constexpr QRgb kVelFocusBlue = qRgb(64, 96, 160);
inline constexpr QRgb kVelHoverTint = qRgb(228, 235, 241);
inline constexpr QRgb kVelWhite = qRgb(255, 255, 255);
inline constexpr QRgb kVelThumbGrey = qRgb(96, 96, 100);
inline constexpr QRgb kVelInk = qRgb(32, 32, 32);
inline constexpr QRgb kVelSignalRed = qRgb(255, 31, 31);
inline constexpr QRgb kVelRoundSurround = qRgb(235, 240, 242);

// Face names the controls ask for; both resolve to the IPA Gothic faces (see VelPointFont).
inline constexpr char16_t kVelFaceUiGothic[] = u"MS UI Gothic";
inline constexpr char16_t kVelFacePGothic[] = u"ＭＳ Ｐゴシック";

// The sunken frame of slider, edit and pad: frame grey on rows t and t+1, columns l and l+1,
// the last column and the last row.
void DrawVelSunkenFrame(QPainter& painter, const QRect& client);

// What the sunken frame leaves: l+2, t+2 up to (exclusive) r-1, b-1.
QRect VelSunkenInterior(const QRect& client);

// A font like the default GUI font (QApplication::font()) with another face and a height in
// tenths of a point, converted with the vertical resolution `dpiY` the way the platform's
// point fonts are: |round(dpiY * tenths / 720)| pixels of character height. Only the
// magnitude of `tenths` counts. Registers the IPA Gothic substitutes on first use.
QFont VelPointFont(const QString& face, int tenthsOfPoint, int dpiY);

// A font like the default GUI font, keeping its face, whose line (cell) height is about
// `cellHeight` pixels.
QFont VelCellHeightFont(int cellHeight);

// Height of the default GUI font's line, the unit the button scales its text by.
int VelDialogBaseUnitHeight();

// One line of text, vertically centred in `rect`, aligned by the horizontal bits of
// `alignment` (left when none is set), in the painter's pen and font.
void DrawVelText(QPainter& painter, const QRect& rect, Qt::Alignment alignment,
                 const QString& text);

// Where a picture of `picture` size goes to be centred in `target`; a picture larger than its
// target overhangs equally on both sides.
QPoint VelPicturePosition(const QRect& target, const QSize& picture);

// Draws `picture` unscaled (at its device pixel ratio) and centred in `target`, clipped to
// `target`.
void DrawVelPicture(QPainter& painter, const QRect& target, const QPixmap& picture);

// Where the picture of `id` is compiled in: ":/bitmaps/<id>.png", in a folder
// ":/bitmaps/<folder>/<id>.png"; rendered at `scale` times its size, "<id>@<scale>x.png".
QString VelBitmapPath(int id, const QString& folder = QString(), int scale = 1);

// The picture compiled in under ":/bitmaps/<id>.png"; a null pixmap when there is none or
// when `id` is not a 16-bit resource id. Where the application's device pixel ratio is
// above 1, ":/bitmaps/<id>@2x.png" with a device pixel ratio of 2 when there is one. A
// picture in the folder SetVelBitmapFolder names goes before the plain one of its id.
QPixmap LoadVelBitmap(int id);

// The folder under ":/bitmaps/" whose pictures LoadVelBitmap prefers (the pictures whose
// captions are in the interface language); empty, the default: none. GUI thread only.
void SetVelBitmapFolder(const QString& folder);

}  // namespace murmova
