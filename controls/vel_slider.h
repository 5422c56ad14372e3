#pragma once

#include <QColor>
#include <QSlider>

#include "controls/vel_combiner.h"
#include "controls/vel_drawing.h"
#include "controls/vel_state.h"

namespace murmova {

// The kit's horizontal slider: a QSlider (range, position, page step) painted entirely by
// the kit, with its own channel and thumb geometry. A click moves the thumb at once to the
// clicked position and starts a drag; the wheel and the right button go to the binding.
//
// Bindings drive it through QSlider's own API: setRange, setPageStep, value and setValue.
// setValue (and any other programmatic move) reports nothing and calls no binding. Every
// position change caused by the user is reported once through HScroll and then ends in
// exactly one Sync(this) on the binding.
//
// GUI thread only.
class CVelSlider : public QSlider, public VelState {
    Q_OBJECT

  public:
    // What caused a reported position change; the values of the platform trackbar's codes.
    enum ScrollCode {
        kLineUp = 0,         // Left, Down: one step lower
        kLineDown = 1,       // Right, Up: one step higher
        kPageUp = 2,         // Page Up: one page lower
        kPageDown = 3,       // Page Down: one page higher
        kThumbPosition = 4,  // a click on the track
        kThumbTrack = 5,     // a drag move, or a wheel turn without a binding
        kTop = 6,            // Home
        kBottom = 7,         // End
    };
    Q_ENUM(ScrollCode)

    explicit CVelSlider(QWidget* parent = nullptr);

    // The binding told about user changes; not owned, may be null (then the slider is a
    // plain slider: the wheel moves it by 20 positions a notch, the right button does nothing).
    void SetCombiner(CVelCombiner* combiner) { m_combiner = combiner; }
    CVelCombiner* Combiner() const { return m_combiner; }

    // Channel fill colours without and with the keyboard focus.
    void SetFillColors(QColor fill, QColor fillFocused);
    QColor FillColor() const { return m_fillColor; }
    QColor FillColorFocused() const { return m_fillColorFocused; }

    // Fill the channel between its middle and the thumb instead of from its left end.
    void SetCenterFill(bool on);

    // A level meter in the channel: a band from the channel's maximum end to `position` (in
    // the range's units, between steps as well), over the fill and under the thumb; the part
    // of it on the minimum side of the thumb's centre in `beyondColor`, the rest in `color`.
    // A position outside the range pins to its end. Returns whether the band moved: only then
    // is the channel repainted. Until the first call no band shows.
    bool SetMeterPosition(double position);
    void SetMeterColors(QColor color, QColor beyondColor);
    // The band's first column, over which a thumb at the same position has its centre; -1
    // while no band shows.
    int MeterX() const { return m_meterX; }

    // Geometry, in widget coordinates. The channel spans the range: the thumb's centre sits
    // over the position, from the channel's left end (minimum) to its right end (maximum),
    // and the channel is always wider than the thumb.
    int ThumbWidth() const;
    QRect ChannelRect() const;
    QRect ThumbRect() const { return ThumbRect(value()); }
    QRect ThumbRect(int position) const;

    // The position under widget x, before the range clamps it.
    int PositionFromX(int x) const;

    // Moves the thumb to `position` (clamped to the range) as a click on the track does,
    // reported through HScroll and the binding's Sync: how an assistive tool sets the slider.
    void MoveAsUser(int position) { MoveAndReport(position, kThumbPosition); }

  signals:
    // A user-caused position change, with the new position.
    void HScroll(murmova::CVelSlider::ScrollCode code, int position);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void sliderChange(SliderChange change) override;

  private:
    // Moves to `position` (clamped to the range) and reports the result.
    void MoveAndReport(int position, ScrollCode code);
    void Report(ScrollCode code);

    CVelCombiner* m_combiner = nullptr;
    bool m_centerFill = false;
    QColor m_fillColor{kVelThumbGrey};
    QColor m_fillColorFocused{kVelInk};
    bool m_dragging = false;  // a click on the track holds the mouse until the left button lifts
    int m_shownPosition = 0;  // where the thumb was last invalidated, for the swept span
    int m_meterX = -1;
    QColor m_meterColor{kVelThumbGrey};
    QColor m_meterBeyondColor{kVelSignalRed};
};

}  // namespace murmova
