/*
 * Presents the kit's slider, button and edit to Qt's accessibility layer. Qt passes a class name
 * and an object to the factory, which wraps the widget in an interface object without state of its
 * own: it asks the widget again on each call, so a change shows at the next query. Reads come from
 * the widget or, for a slider, from its binding's report; writes go back through MoveAsUser,
 * CommitAsUser or click(). InstallVelAccessibility has to run before Qt first asks for a control's
 * interface, because Qt caches the one it finds.
 */
#include "controls/vel_accessible.h"

#include <QAccessibleWidget>

#include <cmath>

#include "controls/vel_button.h"
#include "controls/vel_edit.h"
#include "controls/vel_slider.h"

namespace murmova {
namespace {

// A text without attributes is one run of them from start to end. An empty run, as Qt's line
// edit reports at each offset, makes a screen reader that walks the runs stop one character
// short: "10 selected" for a field that shows 100.
QString NoAttributes(int characterCount, int* startOffset, int* endOffset) {
    *startOffset = 0;
    *endOffset = characterCount;
    return QString();
}

// A slider as its binding describes it. The text interface carries what the field shows
// ("2.0", "∞"), which a number cannot; the value interface the number where there is one.
class SliderAccessible : public QAccessibleWidget,
                         public QAccessibleValueInterface,
                         public QAccessibleTextInterface {
  public:
    explicit SliderAccessible(CVelSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    // The casts are needed because Qt turns the void pointer straight back into the interface type
    // asked for; with several bases, a plain `this` would point at the wrong one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        // Decided anew at each request: while the report holds no number, as for "∞", the slider
        // has no value interface and a tool is left with the text.
        if (type == QAccessible::ValueInterface && Report().isNumber)
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return Report().text;
        return QAccessibleWidget::text(t);
    }

    // Value.
    QVariant currentValue() const override { return Report().value; }
    QVariant maximumValue() const override { return Report().maximum; }
    QVariant minimumValue() const override { return Report().minimum; }
    QVariant minimumStepSize() const override { return Report().step; }
    void setCurrentValue(const QVariant& value) override {
        // A slider may have no binding yet. Then there is nothing to convert the number with, and
        // the call does nothing, as it does for a value that is not a number or not finite.
        CVelCombiner* combiner = Slider()->Combiner();
        bool isNumber = false;
        const double number = value.toDouble(&isNumber);
        if (combiner == nullptr || !isNumber || !std::isfinite(number))
            return;
        // PositionOf turns the user's units into a slider position; a negative result moves
        // nothing.
        if (const int position = combiner->PositionOf(number); position >= 0)
            Slider()->MoveAsUser(position);
    }

    // Text: read only, one line.
    QString text(int startOffset, int endOffset) const override {
        // The end offset is exclusive, while mid() takes a length: 0 to 2 of "2.0" gives "2.".
        return Report().text.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Report().text.size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        return NoAttributes(characterCount(), startOffset, endOffset);
    }

  private:
    CVelSlider* Slider() const { return static_cast<CVelSlider*>(widget()); }
    // Without a binding a default report stands in, so the readers above need no null check of
    // their own.
    CVelCombiner::ValueReport Report() const {
        const CVelCombiner* combiner = Slider()->Combiner();
        return combiner != nullptr ? combiner->Report() : CVelCombiner::ValueReport{};
    }
};

// A field as Qt's line edit reports it, but with its attribute run over the whole text; a text
// a tool writes is committed through the binding, as typed text is by Enter.
class EditAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
  public:
    explicit EditAccessible(CVelEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        // A read-only field keeps its text interface but withholds the editing one, in step with
        // the flags state() reports.
        if (type == QAccessible::EditableTextInterface && !Edit()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = Edit()->isReadOnly();
        state.editable = !state.readOnly;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return Edit()->text();
        return QAccessibleWidget::text(t);
    }
    // Only the value goes through the binding; a name or description is left to the base class.
    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Value)
            Edit()->CommitAsUser(text);
        else
            QAccessibleWidget::setText(t, text);
    }

    // Text.
    QString text(int startOffset, int endOffset) const override {
        return Edit()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Edit()->text().size()); }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    // Both offsets are zeroed first, so the caller gets defined numbers when nothing is selected
    // or the index is not 0. The end is exclusive: the first two characters of "100" give 0 and 2.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Edit()->hasSelectedText())
            return;
        *startOffset = Edit()->selectionStart();
        *endOffset = Edit()->selectionEnd();
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    // A line edit holds one selection, so adding one replaces the one there.
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            Edit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        // A negative length is valid for QLineEdit and selects backwards: 3 to 1 becomes start 3,
        // length -2, with the cursor left at 1.
        if (selectionIndex == 0)
            Edit()->setSelection(startOffset, endOffset - startOffset);
    }
    QRect characterRect(int offset) const override {
        const QRect local = Edit()->CharacterRect(offset);
        // Tools expect screen coordinates. An empty rectangle stays a null one instead of being
        // moved to a place on the screen.
        return local.isEmpty() ? QRect()
                               : QRect(Edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    // QLineEdit scrolls to keep its cursor in view, so moving the cursor does the scrolling. The
    // start comes last and wins when the range is wider than the field; the cursor stays there and
    // a selection is dropped.
    void scrollToSubstring(int startIndex, int endIndex) override {
        Edit()->setCursorPosition(endIndex);
        Edit()->setCursorPosition(startIndex);
    }
    QString attributes(int, int* startOffset, int* endOffset) const override {
        return NoAttributes(characterCount(), startOffset, endOffset);
    }

    // Editable text.
    void deleteText(int startOffset, int endOffset) override {
        // The edit is made on a copy of the text and committed whole, so the field changes only
        // through the binding.
        Edit()->CommitAsUser(Edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override {
        Edit()->CommitAsUser(Edit()->text().insert(offset, text));
    }
    // One commit, not a deletion and an insertion: replacing 0 to 1 of "100" by "25" commits
    // "2500" and never the "00" between.
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        Edit()->CommitAsUser(Edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

  private:
    CVelEdit* Edit() const { return static_cast<CVelEdit*>(widget()); }
};

// A command button presses; an indicator is a check box a tool can read but not change.
class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(CVelButton* button)
        : QAccessibleWidget(button, QAccessible::PushButton) {}

    // Asked each time, as SetIndicator can be called after this object was made; the role given to
    // the constructor is only the initial one.
    QAccessible::Role role() const override {
        return Button()->IsIndicator() ? QAccessible::CheckBox : QAccessible::PushButton;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (Button()->IsIndicator()) {
            state.checkable = true;
            // Lit is the kit's own state, not Qt's checked state, so the base class cannot report
            // it. CVelButton::SetLit announces a change of this same flag.
            state.checked = Button()->IsLit();
            state.readOnly = true;
        }
        return state;
    }

    QStringList actionNames() const override {
        if (Button()->IsIndicator())
            return {};
        return {pressAction()};
    }
    // Checks for an indicator again, since a tool can send an action name that actionNames() did
    // not offer.
    void doAction(const QString& actionName) override {
        if (!Button()->IsIndicator() && actionName == pressAction())
            Button()->click();
    }
    // No keys are listed, although Enter and Space press the focused button in
    // CVelButton::keyPressEvent.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    CVelButton* Button() const { return static_cast<CVelButton*>(widget()); }
};

// Qt tries an object's class name and then those of its base classes, so a subclass gets its
// base's interface and the casts still hold. The names carry the namespace, as the meta-object
// reports them. Null leaves the object to other factories; Qt takes ownership of what is returned.
QAccessibleInterface* VelAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("murmova::CVelSlider"))
        return new SliderAccessible(static_cast<CVelSlider*>(object));
    if (className == QLatin1String("murmova::CVelButton"))
        return new ButtonAccessible(static_cast<CVelButton*>(object));
    if (className == QLatin1String("murmova::CVelEdit"))
        return new EditAccessible(static_cast<CVelEdit*>(object));
    return nullptr;
}

}  // namespace

// The static's initialiser runs once, so however many controls call this, the factory is
// registered a single time.
void InstallVelAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(VelAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace murmova
