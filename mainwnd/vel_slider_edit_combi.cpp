/*
 * Keeps a slider, an edit and one atomic parameter at the same value, for either a float or an
 * integer. Sync, Reset and Wheel each work out a new number and hand it to Apply, which stores it
 * and then refreshes both controls. The atomic holds the value of record; the controls only
 * display it or supply input. BindFloat or BindInt has to run first, because it sets the pointers,
 * the limits and m_isFloat, which tells the other methods which union member to use.
 */
#include "mainwnd/vel_slider_edit_combi.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <utility>

#include "controls/scan_number.h"
#include "controls/vel_edit.h"
#include "controls/vel_slider.h"

namespace murmova {

namespace {

// "%2.1f" without the locale: the shortest text is "0.0", wider than 2.
QString FormatFloat(float value) {
    char buffer[64];
    // The buffer fits any finite float: the largest has 39 digits before the point, so the error
    // code needs no check. to_chars writes no terminator, so the length comes from result.ptr.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// trunc(x) after rounding x to a 32-bit float.
int TruncateAsFloat(double x) {
    // The narrowing absorbs tiny errors in the quotient: 2.99999999 becomes 3.0 as a float and
    // gives 3, where truncating the double would give 2.
    return static_cast<int>(std::trunc(static_cast<float>(x)));
}

}  // namespace

void CVelSliderEditCombi::BindFloat(CVelSlider* slider, CVelEdit* edit, std::atomic<float>* value,
                                    const ParameterSpec<float>& spec) {
    m_slider = slider;
    m_edit = edit;
    m_value.f = value;
    float min = spec.minimum;
    float max = spec.maximum;
    const float step = spec.step;
    if (max < min)
        std::swap(min, max);
    float v = value->load(std::memory_order_relaxed);
    // The limits must be in order by now. Here a NaN fails the first test and ends at the maximum,
    // whereas Clamp sends it to the minimum.
    if (!(v < max))
        v = max;
    if (!(v > min))
        v = min;
    value->store(v, std::memory_order_relaxed);
    m_min.f = min;
    m_max.f = max;
    m_step.f = step;
    m_default.f = spec.defaultValue;
    m_isFloat = true;

    // From 0.5 to 2.0 in steps of 0.1 the quotient is about 15, so n is 15 and the slider has 16
    // positions.
    const int n = TruncateAsFloat((static_cast<double>(max) - min) / step + 0.5);
    slider->setRange(0, n);
    slider->setPageStep(1);
    // The thumb must be placed before the Sync below, which reads the value back from it;
    // otherwise the stored parameter would be replaced by whatever position the slider held.
    slider->setValue(Position(Number{.f = v}));
    Attach(slider, edit);
    // Takes the value back from the thumb, so a value between two positions
    // moves onto the nearest one.
    Sync(slider);
}

void CVelSliderEditCombi::BindInt(CVelSlider* slider, CVelEdit* edit, std::atomic<int32_t>* value,
                                  const ParameterSpec<int32_t>& spec) {
    m_slider = slider;
    m_edit = edit;
    m_value.i = value;
    int32_t min = spec.minimum;
    int32_t max = spec.maximum;
    if (max < min)
        std::swap(min, max);
    // std::clamp requires min <= max, hence the swap first.
    const int32_t v = std::clamp(value->load(std::memory_order_relaxed), min, max);
    value->store(v, std::memory_order_relaxed);
    m_min.i = min;
    m_max.i = max;
    // The step in the spec is not used; Wheel and Report work with this 1.
    m_step.i = 1;
    m_default.i = spec.defaultValue;
    m_isFloat = false;

    slider->setRange(min, max);
    slider->setPageStep(1);
    slider->setValue(v);
    Attach(slider, edit);
    Sync(slider);
}

void CVelSliderEditCombi::Attach(CVelSlider* slider, CVelEdit* edit) {
    slider->SetCombiner(this);
    edit->SetCombiner(this);
}

void CVelSliderEditCombi::Sync(QWidget* source) {
    Number v = Current();
    if (source != nullptr && source == m_edit) {
        const QByteArray text = m_edit->text().toUtf8();
        const bool parsed =
            m_isFloat ? ScanFloat(text.constData(), v.f) : ScanInt(text.constData(), v.i);
        // Replaces whatever the failed scan may have left in v.
        if (!parsed)
            v = m_default;
    } else if (source != nullptr && source == m_slider) {
        const int p = m_slider->value();
        if (m_isFloat)
            v.f = static_cast<float>(m_min.f + static_cast<double>(m_step.f) * p);
        else
            v.i = p;
    }
    // The clamp matters for the slider too: with a range of 0 to 1 and a step of 0.375, n is 3 and
    // position 3 stands for 1.125, which is stored as 1.
    Apply(Clamp(v));
}

void CVelSliderEditCombi::Reset(QWidget* source) {
    if (source == nullptr || (source != m_edit && source != m_slider))
        return;
    // Applied without Clamp, so the spec must keep its default inside the range.
    Apply(m_default);
}

void CVelSliderEditCombi::Wheel(QWidget* /*source*/, Qt::KeyboardModifiers /*keyFlags*/,
                                short delta) {
    Number v = Current();
    // A delta of 60 with a step of 0.1 adds 0.05, so the value can rest between two slider
    // positions. For an integer the same delta gives 60 / 120 = 0.
    if (m_isFloat)
        v.f = static_cast<float>(delta * static_cast<double>(m_step.f) / 120 + v.f);
    else
        v.i = delta * m_step.i / 120 + v.i;
    Apply(Clamp(v));
}

CVelCombiner::ValueReport CVelSliderEditCombi::Report() const {
    const Number v = Current();
    ValueReport report;
    report.text = m_isFloat ? FormatFloat(v.f) : QString::number(v.i);
    report.isNumber = true;
    // The number the text shows, so that a tool reads 0.3, not the float nearest to it.
    report.value = report.text.toDouble();
    report.minimum = m_isFloat ? m_min.f : m_min.i;
    report.maximum = m_isFloat ? m_max.f : m_max.i;
    // The step as the user counts it: 0.1, not the float nearest to it.
    report.step = m_isFloat ? FormatFloat(m_step.f).toDouble() : m_step.i;
    return report;
}

int CVelSliderEditCombi::PositionOf(double value) const {
    Number v{};
    // An integer is rounded, 2.6 to 3, then limited to 32 bits before the cast, since long may be
    // wider.
    if (m_isFloat)
        v.f = static_cast<float>(value);
    else
        v.i =
            static_cast<int32_t>(std::clamp(std::lround(value), long{INT32_MIN}, long{INT32_MAX}));
    return Position(Clamp(v));
}

CVelSliderEditCombi::Number CVelSliderEditCombi::Current() const {
    Number v{};
    if (m_isFloat)
        v.f = m_value.f->load(std::memory_order_relaxed);
    else
        v.i = m_value.i->load(std::memory_order_relaxed);
    return v;
}

// Written as negations so that a float that is not a number ends at the minimum.
CVelSliderEditCombi::Number CVelSliderEditCombi::Clamp(Number v) const {
    if (m_isFloat) {
        if (!(v.f > m_min.f))
            v.f = m_min.f;
        if (!(v.f < m_max.f))
            v.f = m_max.f;
    } else {
        if (v.i <= m_min.i)
            v.i = m_min.i;
        if (v.i >= m_max.i)
            v.i = m_max.i;
    }
    return v;
}

int CVelSliderEditCombi::Position(Number v) const {
    if (!m_isFloat)
        return v.i;
    // Adding 0.5 picks the nearest position: with a minimum of 0.5 and a step of 0.1, 1.26 gives
    // 7.6 + 0.5 = 8.1, so position 8.
    return TruncateAsFloat((static_cast<double>(v.f) - m_min.f) / m_step.f + 0.5);
}

void CVelSliderEditCombi::Apply(Number v) {
    // Stored before the controls change, so a Report made while they update already reads the new
    // value.
    if (m_isFloat)
        m_value.f->store(v.f, std::memory_order_relaxed);
    else
        m_value.i->store(v.i, std::memory_order_relaxed);
    m_slider->setValue(Position(v));
    m_edit->ShowValue(m_isFloat ? FormatFloat(v.f) : QString::number(v.i));
}

}  // namespace murmova
