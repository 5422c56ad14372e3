#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRegion>
#include <QWidget>

#include <string>
#include <vector>

#include "controls/vel_combiner.h"

namespace murmova::test {

// A binding that records every call, to see exactly what a control reports.
class RecordingCombiner : public CVelCombiner {
  public:
    struct Call {
        std::string op;  // "Sync", "Reset" or "Wheel"
        QWidget* source;
        Qt::KeyboardModifiers keyFlags;
        short delta;
        bool operator==(const Call&) const = default;
    };

    void Sync(QWidget* source) override { calls.push_back({"Sync", source, {}, 0}); }
    void Reset(QWidget* source) override { calls.push_back({"Reset", source, {}, 0}); }
    void Wheel(QWidget* source, Qt::KeyboardModifiers keyFlags, short delta) override {
        calls.push_back({"Wheel", source, keyFlags, delta});
    }

    std::vector<Call> calls;
};

// A white top-level window that hosts the control under test at `geometry`, shown and exposed,
// with the keyboard focus on another widget (`elsewhere`, at the bottom right) and the mouse
// outside the control.
class Host : public QWidget {
  public:
    Host();
    void Place(QWidget* control, const QRect& geometry);
    QWidget* elsewhere;
};

// The control as painted now: a fresh rendering of all of it.
QImage Grab(QWidget* widget);
// The control as its window shows it: what the paint events so far have left on the screen,
// which is where a repaint that misses a spot shows.
QImage Shown(QWidget* widget);
QRgb PixelAt(QWidget* widget, int x, int y);

// Mouse movements delivered through the control's window, as the window system would, so Qt
// produces the enter and leave events itself.
void MoveMouseInto(QWidget* widget, QPoint pos);
void MoveMouseOutOf(QWidget* widget);

// One wheel event as a mouse delivers it.
void SendWheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Records the regions of the paint events a widget receives.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(QWidget* widget);
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::vector<QRegion> regions;
};

// Lets pending events (posted events, repaints) run.
void Settle();

}  // namespace murmova::test
