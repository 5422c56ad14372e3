#pragma once

class QKeyEvent;
class QWidget;

namespace murmova {

// Posts a copy of a key the control does not take to its parent, so that the dialog sees it as
// if the control had not been focused. Does nothing for a control without a parent.
void ForwardKeyToParent(QWidget& control, const QKeyEvent& event);

}  // namespace murmova
