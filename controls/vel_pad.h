#pragma once

#include <QPixmap>
#include <QWidget>

#include "controls/vel_combiner.h"
#include "controls/vel_state.h"

namespace murmova {

class CVelEdit;

// The kit's two-axis control: a gridded square area with a marker the user drags or moves
// with the arrow keys, coupled to two edits for which it is the binding. The horizontal axis
// is a ratio in percent on an octave scale around 100 %: 100 x 2^(A x stepX / N); the
// vertical axis is linear and symmetric around 0: -B x stepY / N (stepY grows downwards, so
// the top edge is +B). The marker snaps to a grid of N steps from the centre to each edge.
//
// Mouse: the left button sets the marker and drags it; Ctrl keeps the horizontal position,
// Shift the vertical one. Keys: the arrows move one step, Home returns to the centre.
//
// GUI thread only. The value locations and the edits are not owned and must outlive the pad's
// use of them.
class CVelPad : public QWidget, public CVelCombiner, public VelState {
    Q_OBJECT

  public:
    explicit CVelPad(QWidget* parent = nullptr);

    // Pixels between the frame and the plotting area.
    void SetMargin(int pixels);
    // N steps from the centre to an edge, A octaves from the centre to the left or right
    // edge, B the vertical value at the top edge; each is at least 1.
    void SetScale(int steps, int octaves, int rangeY);
    // Where each axis publishes its value and which edit shows it (either may be null); the
    // pad becomes the edit's binding.
    void SetAxisX(float* value, CVelEdit* edit);
    void SetAxisY(float* value, CVelEdit* edit);
    // A picture (LoadVelBitmap id) under the grid; false if it cannot be loaded.
    bool LoadBackground(int id);

    // The binding of the two edits: read, correct and show the typed value and move the
    // marker; restore 100 % or 0; step by a whole percent or a tenth per notch.
    void Sync(QWidget* source) override;
    void Reset(QWidget* source) override;
    void Wheel(QWidget* source, Qt::KeyboardModifiers keyFlags, short delta) override;

    int StepX() const { return m_stepX; }
    int StepY() const { return m_stepY; }
    // The marker's offset from the centre in pixels (y grows downwards), and the centre.
    QPoint MarkerOffset() const { return QPoint(m_pointX, m_pointY); }
    QPoint Centre() const;
    // Pixels per step across and down.
    double StepWidth() const;
    double StepHeight() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The pad's look does not change with the focus, so gaining or losing it repaints nothing.
    void focusInEvent(QFocusEvent*) override {}
    void focusOutEvent(QFocusEvent*) override {}

  private:
    // The plotting area: its left and top, and its half-width and half-height (both even).
    QRect Area() const;
    int HalfWidth() const;
    int HalfHeight() const;

    // Moves the marker to the offset (dx, dy) from the centre, snapped to the step grid;
    // Ctrl keeps the horizontal position, Shift the vertical one. Publishes the moved axes.
    void SetMarker(double dx, double dy, Qt::KeyboardModifiers locks);
    void InvalidateMarker();
    void PublishX();
    void PublishY();
    // Reads, corrects and shows the edit's value, moves the marker fields; returns the value.
    double SyncX();
    double SyncY();
    // Renders the frame, the picture and the grid at the pad's size, whenever one of them
    // changes, so that painting only copies it.
    void RenderBackground();

    int m_margin = 4;
    QPixmap m_offscreen;  // frame, picture and grid; the marker is drawn over a copy
    int m_pointX = 0;
    int m_pointY = 0;
    // Where the marker stands once the repaints asked for have run: the square to repaint
    // when it moves, and where the keys step from.
    int m_drawnX = 0;
    int m_drawnY = 0;
    int m_stepX = 0;
    int m_stepY = 0;
    int m_steps = 12;
    int m_octaves = 1;
    int m_rangeY = 12;
    float* m_valueX = nullptr;
    CVelEdit* m_editX = nullptr;
    float* m_valueY = nullptr;
    CVelEdit* m_editY = nullptr;
    QPixmap m_background;
    bool m_dragging = false;
};

}  // namespace murmova
