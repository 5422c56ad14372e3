/*
 * Lets a slider and an edit choose one entry of kRepeatChoices; the parameter holds the entry's
 * index, which is also the slider position, and the edit shows its label. Sync, Reset and Wheel
 * pick an index and Apply stores and shows it. Apply and Report look up the table without a check,
 * so the index must stay within it. Bind comes before any other use.
 */
#include "mainwnd/vel_slider_edit_combo.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "controls/vel_edit.h"
#include "controls/vel_slider.h"
#include "engine/repeat_plan.h"

namespace murmova {

void CVelSliderEditCombo::Bind(CVelSlider* slider, CVelEdit* edit, std::atomic<int32_t>* index) {
    m_slider = slider;
    m_edit = edit;
    m_index = index;
    // A stored index outside the table, say -1, becomes the nearest valid one, and Apply writes it
    // back.
    const int32_t i = std::clamp(index->load(std::memory_order_relaxed), 0, kRepeatChoiceCount - 1);
    slider->setRange(0, kRepeatChoiceCount - 1);
    slider->setPageStep(1);
    slider->SetCombiner(this);
    edit->SetCombiner(this);
    Apply(i);
}

void CVelSliderEditCombo::Sync(QWidget* source) {
    int32_t i = m_index->load(std::memory_order_relaxed);
    if (source != nullptr && source == m_edit) {
        const QString text = m_edit->text();
        // Only an exact label matches. Other text leaves the index as it was, and Apply puts the
        // current label back in the edit.
        const auto match = std::find_if(
            kRepeatChoices.begin(), kRepeatChoices.end(),
            [&](const RepeatChoice& choice) { return text == QString::fromUtf8(choice.label); });
        if (match != kRepeatChoices.end())
            i = static_cast<int32_t>(match - kRepeatChoices.begin());
    } else {
        // A null or unknown source also takes the thumb's position.
        i = m_slider->value();
    }
    Apply(i);
}

void CVelSliderEditCombo::Reset(QWidget* source) {
    if (source == nullptr || (source != m_edit && source != m_slider))
        return;
    Apply(kDefaultIndex);
}

void CVelSliderEditCombo::Wheel(QWidget* /*source*/, Qt::KeyboardModifiers /*keyFlags*/,
                                short delta) {
    // Only the direction counts: a delta of 240 moves one entry, just as 120 does.
    const int32_t step = delta > 0 ? 1 : -1;
    Apply(std::clamp(m_index->load(std::memory_order_relaxed) + step, 0, kRepeatChoiceCount - 1));
}

CVelCombiner::ValueReport CVelSliderEditCombo::Report() const {
    const int32_t index = m_index->load(std::memory_order_relaxed);
    ValueReport report;
    report.text = QString::fromUtf8(kRepeatChoices[index].label);
    report.isNumber = true;
    // Counted from 1, so index 0 is reported as 1; PositionOf reverses this.
    report.value = index + 1;
    report.minimum = 1;
    report.maximum = kRepeatChoiceCount;
    report.step = 1;
    return report;
}

int CVelSliderEditCombo::PositionOf(double value) const {
    // Clamped before the subtraction: 2.6 rounds to 3 and gives index 2, and 0 is raised to 1 and
    // gives index 0.
    return static_cast<int>(std::clamp(std::lround(value), 1L, long{kRepeatChoiceCount})) - 1;
}

void CVelSliderEditCombo::Apply(int32_t index) {
    m_index->store(index, std::memory_order_relaxed);
    m_slider->setValue(index);
    m_edit->ShowValue(QString::fromUtf8(kRepeatChoices[index].label));
}

}  // namespace murmova
