#pragma once

#include <QString>
#include <Qt>

class QWidget;

namespace murmova {

// The hook through which a slider or an edit tells its binding what the user did. The
// controls know nothing of values: they report, the binding reads the control back, corrects
// the value and writes both controls. All calls arrive on the GUI thread, from the control's
// event handling.
//
// A control holds a pointer to its binding but never owns, frees or replaces it; bindings
// live as members of their owner and are never destroyed through this interface (hence the
// protected, non-virtual destructor).
class CVelCombiner {
  public:
    // Take the value from `source` (the bound slider or edit) and bring the bound value and
    // both controls in line. Sliders call it once per position change they report; edits on
    // Enter and after losing the focus.
    virtual void Sync(QWidget* source) { (void)source; }

    // Put the bound value back to its default and show it (right button on the control).
    virtual void Reset(QWidget* source) { (void)source; }

    // Step the value by delta / 120 notches and show it. `keyFlags` are the modifiers held
    // during the wheel turn (none for the edit's Up and Down keys); `delta` is positive away
    // from the user, 120 per notch, and never 0: a wheel event without a vertical turn is no
    // call.
    virtual void Wheel(QWidget* source, Qt::KeyboardModifiers keyFlags, short delta) {
        (void)source;
        (void)keyFlags;
        (void)delta;
    }

    // What an assistive tool is told of the bound value: the text the field shows and, for a
    // value a number can stand for, that number with its range and step in the user's units.
    struct ValueReport {
        QString text;
        bool isNumber = false;
        double value = 0;
        double minimum = 0;
        double maximum = 0;
        double step = 0;
    };
    virtual ValueReport Report() const { return {}; }

    // The slider position that stands for `value`, a number in the units of Report; an
    // assistive tool's setting moves the slider there as a key would. -1 when there is none.
    virtual int PositionOf(double value) const {
        (void)value;
        return -1;
    }

  protected:
    CVelCombiner() = default;
    CVelCombiner(const CVelCombiner&) = default;
    CVelCombiner& operator=(const CVelCombiner&) = default;
    ~CVelCombiner() = default;
};

}  // namespace murmova
