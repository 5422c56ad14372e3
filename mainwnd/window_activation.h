#pragma once

#include <QByteArray>

class QWidget;

namespace murmova {

// Brings the shown top-level `window` to the front with the focus, as far as the desktop lets
// another start of the program do that. `launchToken` is what the launcher gave that start
// (empty when none):
// - Wayland: an xdg-activation token, with which the compositor lets the window take the focus.
// - X11: a startup id; the window is activated with the time of the launcher's user action
//   that the id carries, which focus-stealing prevention accepts, and the launcher is told that
//   the start is complete.
// Without a token the window asks for the focus anyway and is marked as wanting attention,
// which is all a desktop with focus-stealing prevention allows.
void BringToFront(QWidget& window, const QByteArray& launchToken);

}  // namespace murmova
