#pragma once

#include <atomic>
#include <cstdint>

#include "app/parameter_table.h"
#include "controls/vel_combiner.h"

namespace murmova {

class CVelEdit;
class CVelSlider;

// Binds the repetition setting, an index into the thirteen labelled choices
// of kRepeatChoices, to a slider (positions 0 to 12) and an edit that shows
// the chosen label.
// A typed text selects the first label it equals exactly; any other text is
// replaced by the label of the unchanged choice.
//
// The binding does not own the controls or the parameter; all three must
// outlive it. Every store is one relaxed atomic write. GUI thread only.
class CVelSliderEditCombo : public CVelCombiner {
  public:
    static constexpr int32_t kDefaultIndex = kParameters.repeat.defaultValue;

    CVelSliderEditCombo() = default;
    CVelSliderEditCombo(const CVelSliderEditCombo&) = delete;
    CVelSliderEditCombo& operator=(const CVelSliderEditCombo&) = delete;

    // A stored index outside 0..12 has no label; it is clamped into range
    // (and stored) the way the wheel clamps.
    void Bind(CVelSlider* slider, CVelEdit* edit, std::atomic<int32_t>* index);

    void Sync(QWidget* source) override;
    void Reset(QWidget* source) override;
    // One choice up for a positive delta, one down otherwise (0 counts as
    // down), clamped to 0..12.
    void Wheel(QWidget* source, Qt::KeyboardModifiers keyFlags, short delta) override;

    // The chosen label. A count ("1" to "10") is also its number; "∞", "S" and "X" are no
    // numbers, so the choice is told as the number of its place in the list (11 to 13),
    // which is how a tool steps through it too.
    ValueReport Report() const override;
    // The choice at place `value` (1 to 13), clamped to the list.
    int PositionOf(double value) const override;

  private:
    void Apply(int32_t index);

    CVelSlider* m_slider = nullptr;
    CVelEdit* m_edit = nullptr;
    std::atomic<int32_t>* m_index = nullptr;
};

}  // namespace murmova
