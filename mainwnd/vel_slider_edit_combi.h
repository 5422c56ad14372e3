#pragma once

#include <atomic>
#include <cstdint>

#include "app/parameter_table.h"
#include "controls/vel_combiner.h"

namespace murmova {

class CVelEdit;
class CVelSlider;

// Binds one numeric parameter to a slider and an edit: a float shown with one
// decimal ("%2.1f") or an integer ("%d"), clamped to [min, max], with the
// range, step and default of its ParameterSpec.
//
// Float positions: with n = trunc((max - min) / step + 0.5) the slider runs
// from 0 to n and position p stands for min + step * p; a value v sits at
// trunc((v - min) / step + 0.5). The arithmetic is done in double precision
// and the expression rounded to a 32-bit float before it is truncated, so
// that 0.1-steps land where the user expects (3.14 at position 21, 0.34 at
// 2). An integer binding uses the values themselves as positions.
//
// A value typed into the edit is stored as typed (clamped, not moved onto a
// slider position); the edit shows it rounded to one decimal and the thumb
// the nearest position. The edit commits again when it loses the focus, so
// the stored value then becomes the one shown.
//
// The binding does not own the controls or the parameter; all three must
// outlive it. Every store into the parameter is one relaxed atomic write,
// read without a lock by the audio threads. GUI thread only.
class CVelSliderEditCombi : public CVelCombiner {
  public:
    CVelSliderEditCombi() = default;
    CVelSliderEditCombi(const CVelSliderEditCombi&) = delete;
    CVelSliderEditCombi& operator=(const CVelSliderEditCombi&) = delete;

    // Binds a float parameter; the step must be greater than 0. Swaps min and
    // max if they are the wrong way round, clamps the stored value and moves
    // it onto the nearest slider position.
    void BindFloat(CVelSlider* slider, CVelEdit* edit, std::atomic<float>* value,
                   const ParameterSpec<float>& spec);

    // Binds an integer parameter, whose step is 1 (its slider positions are
    // its values); min and max are swapped if they are the wrong way round.
    void BindInt(CVelSlider* slider, CVelEdit* edit, std::atomic<int32_t>* value,
                 const ParameterSpec<int32_t>& spec);

    // From the edit: its text read as scanf's "%f" or "%d" would, in the C
    // locale whatever the user's; a text with no number at its start (or an
    // empty one) gives the default. From the slider: the value of its
    // position. From anything else: the current value. The result is
    // clamped, stored and shown in both controls.
    void Sync(QWidget* source) override;

    // From the bound slider or edit only: stores and shows the default.
    void Reset(QWidget* source) override;

    // Adds delta / 120 steps (an integer rounds toward zero, so a partial
    // notch does not move it), then clamps, stores and shows.
    void Wheel(QWidget* source, Qt::KeyboardModifiers keyFlags, short delta) override;

    // The value as the edit shows it, in the parameter's own units and range.
    ValueReport Report() const override;
    // The nearest slider position of `value` once clamped to the range.
    int PositionOf(double value) const override;

  private:
    // One 32-bit number, a float or an integer as m_isFloat says.
    union Number {
        float f;
        int32_t i;
    };

    Number Current() const;
    Number Clamp(Number v) const;
    int Position(Number v) const;
    // Stores `v` and shows it: the thumb at its position, the edit's text.
    void Apply(Number v);
    void Attach(CVelSlider* slider, CVelEdit* edit);

    CVelSlider* m_slider = nullptr;
    CVelEdit* m_edit = nullptr;
    Number m_min{};
    Number m_max{};
    Number m_step{};
    Number m_default{};
    union {
        std::atomic<float>* f;
        std::atomic<int32_t>* i;
    } m_value{};
    bool m_isFloat = false;
};

}  // namespace murmova
