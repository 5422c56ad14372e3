#pragma once

#include <cstdint>

class QWidget;

namespace murmova {

// The main window is placed in pixels, not in the dialog units of its
// template, so that its controls line up with the painted background
// (resource 129) whatever font the system gives the dialog.

// Outer size of the main window: the client area (the background picture,
// 522 x 414) plus a 26-pixel caption and a 3-pixel dialog frame.
struct WindowLayoutWH {
    int32_t width;
    int32_t height;
};

// Place of one control: x and y relative to the dialog's client area.
struct WindowLayoutItem {
    int32_t id;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

extern const WindowLayoutWH g_windowLayoutWH;

// The dialog's 23 controls in template order, ended by an entry whose five
// fields are all 0 (an id of 0 alone does not end it).
extern const WindowLayoutItem g_windowLayoutItem[];

// The frame the outer size allows for; what is left is the client area.
inline constexpr int32_t kLayoutCaptionHeight = 26;
inline constexpr int32_t kLayoutFrameWidth = 3;

// Sizes `dialog` and places its controls from the two tables above. The
// window manager owns the frame on X11 and Wayland, so the dialog's client
// area gets the outer size less the frame (522 x 414) and is fixed at that
// size; the window keeps its top-left corner. Each table entry moves the
// direct child whose control id (see dialog_template.h) matches, hidden ones
// included; an id without a control is skipped. A null dialog does nothing.
// User-interface thread only.
void ApplyLayout(QWidget* dialog);

// The same with other tables; `items` must be ended as above.
void ApplyLayout(QWidget* dialog, const WindowLayoutWH& size, const WindowLayoutItem* items);

}  // namespace murmova
