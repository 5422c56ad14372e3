#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include <array>

#include "controls/vel_state.h"

namespace murmova {

// The kit's push button, drawn from up to six pictures: normal, hover and pressed, and the
// same three again for a lit state the owner switches (SetLit). QAbstractButton still does
// the button's work: pressing, holding the mouse, the clicked() signal on a release over the
// button. Enter and Space on the focused button also click (queued, like a posted command). A
// double click is one click. Without any picture for the state, the button shows its text.
//
// An indicator button only shows its owner's state: assistive tools read it as a read-only
// check box whose checked state is the lit state, told with a state-change event whenever it
// lights or goes dark, and offer no action to press it.
//
// GUI thread only.
class CVelButton : public QAbstractButton, public VelState {
    Q_OBJECT

  public:
    // The picture slots, in LoadBitmaps order.
    enum Slot { kNormal, kHover, kPressed, kLitNormal, kLitHover, kLitPressed, kSlotCount };

    explicit CVelButton(QWidget* parent = nullptr);

    // Loads each slot from the picture with that resource id (LoadVelBitmap); a negative id
    // empties the slot. A slot whose picture cannot be loaded is left empty and the others are
    // still loaded. Returns true only if every non-negative id was loaded.
    bool LoadBitmaps(int normal, int hover, int pressed, int litNormal, int litHover,
                     int litPressed);
    const QPixmap& Bitmap(Slot slot) const { return m_bitmaps[slot]; }

    // The owner's indication; repaints only when it changes.
    void SetLit(bool on);
    bool IsLit() const { return HasState(VS_LIT); }

    void SetIndicator(bool on) { m_indicator = on; }
    bool IsIndicator() const { return m_indicator; }

    // Framed: a frame-coloured background with a lighter face (the default). Without it the
    // pictures are drawn on a transparent background. Round: a round face instead of pictures.
    void SetFramed(bool on);
    void SetRound(bool on);
    bool IsFramed() const { return m_framed; }
    bool IsRound() const { return m_round; }

    // The normal picture's size, or room for the text.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void PaintRound(QPainter& painter);
    void PaintPictures(QPainter& painter);
    // The slot drawn for the current state, or -1 when none of the candidates holds one.
    int ChooseSlot() const;

    std::array<QPixmap, kSlotCount> m_bitmaps;
    bool m_framed = true;
    bool m_round = false;
    bool m_indicator = false;
};

}  // namespace murmova
