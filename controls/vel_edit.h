#pragma once

#include <QLineEdit>

#include "controls/vel_combiner.h"
#include "controls/vel_state.h"

namespace murmova {

// The kit's numeric field. While it has the keyboard focus QLineEdit edits and paints (white,
// ink, caret, selection); otherwise it paints its own framed look. It does not check what is
// typed: its binding reads the text when it is committed, corrects it and writes it back.
//
// Input rules: Enter commits (Sync) and selects the whole text; losing the focus commits;
// Up, Down and the wheel step through the binding's Wheel and select the whole text; the
// right button calls Reset; Space is not typed (the key goes to the parent); the first click
// into the unfocused edit selects the whole text; dropped text is refused. A read-only edit takes
// no focus and no clicks and never shows the hover tint.
//
// Bindings drive it through QLineEdit's text() and setText(). Owners choose the alignment
// (setAlignment) and the read-only state (setReadOnly). GUI thread only.
class CVelEdit : public QLineEdit, public VelState {
    Q_OBJECT

  public:
    explicit CVelEdit(QWidget* parent = nullptr);

    // The binding told about commits, steps and resets; not owned, may be null (then Up, Down
    // and the wheel keep QLineEdit's handling and the right button does nothing). It must
    // outlive the edit's window or be detached first: hiding or destroying a window takes the
    // focus from the edit, which commits.
    void SetCombiner(CVelCombiner* combiner) { m_combiner = combiner; }
    CVelCombiner* Combiner() const { return m_combiner; }

    // Selects the whole text with the cursor at its beginning, so its start stays in view.
    void SelectAll();

    // Shows `text` and commits it as Enter does: what an assistive tool writes into the field.
    void CommitAsUser(const QString& text);

    // Where the character at `offset` is drawn, in the edit's coordinates; empty past the end.
    QRect CharacterRect(int offset) const;

    // Pixels by which the framed look draws its text higher.
    void SetTextOffsetY(int pixels);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The font is sized from the height.
    void resizeEvent(QResizeEvent* event) override;

  private:
    void PaintFramed();
    void OnFocusChanged(QWidget* previous, QWidget* current);

    CVelCombiner* m_combiner = nullptr;
    int m_textOffsetY = 0;
};

}  // namespace murmova
