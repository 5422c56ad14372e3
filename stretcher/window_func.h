#pragma once

#include <memory>

namespace murmova {

// A table of window values. The analysis and the oscillator banks read the table
// directly (and may scale it after Create). Owned and filled by one stage at
// stretcher creation; not shared between threads while being written.
class WindowFunc {
  public:
    WindowFunc() = default;
    virtual ~WindowFunc() = default;
    WindowFunc(const WindowFunc&) = delete;
    WindowFunc& operator=(const WindowFunc&) = delete;

    // Replaces any table held with one of `size` entries and fills it. False if the
    // allocation fails; the object is then empty.
    bool Create(int size);

    float* Table() { return table_.get(); }
    const float* Table() const { return table_.get(); }
    int Size() const { return size_; }

  protected:
    // Writes the window for Size() entries. The sine window: entry i is
    // sin(pi i / size), 0 at i = 0, exactly 1.0 at size / 2, symmetric about it.
    virtual void Fill();

  private:
    std::unique_ptr<float[]> table_;  // null while empty
    int size_ = 0;
};

}  // namespace murmova
