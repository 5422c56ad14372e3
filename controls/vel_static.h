#pragma once

#include <QLabel>
#include <QPixmap>

#include "controls/vel_state.h"

namespace murmova {

// The kit's label: a picture that changes while the mouse is over it, or, without a picture
// for the current state, its text in "MS UI Gothic" sized to its height. The alignment's
// horizontal bits place the text (left, centred or right). GUI thread only.
class CVelStatic : public QLabel, public VelState {
    Q_OBJECT

  public:
    explicit CVelStatic(QWidget* parent = nullptr);

    // Loads the picture shown normally and the one shown while hovered (LoadVelBitmap ids;
    // negative: none). Returns true only if every non-negative id was loaded. Neither picture
    // stands in for the other.
    bool LoadBitmaps(int normal, int hover);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QPixmap m_bitmapNormal;
    QPixmap m_bitmapHover;
};

}  // namespace murmova
