#pragma once

#include <cstdint>

namespace murmova {

// State bits of a kit control.
enum : uint32_t {
    VS_PRESSED = 0x1,  // the left button went down on the control and has not come up (button)
    VS_HOVER = 0x2,    // the mouse is over the control
    VS_LIT = 0x4,      // the button shows its lit pictures (owner's indication)
};

// The state word every kit control carries beside its Qt base. Only the control itself
// changes it; owners read it.
class VelState {
  public:
    uint32_t State() const { return m_state; }
    bool HasState(uint32_t bits) const { return (m_state & bits) == bits; }

  protected:
    // Returns whether the word changed, so callers repaint only on a real change.
    bool SetState(uint32_t bits, bool on) {
        const uint32_t next = on ? (m_state | bits) : (m_state & ~bits);
        const bool changed = next != m_state;
        m_state = next;
        return changed;
    }

    uint32_t m_state = 0;
};

}  // namespace murmova
