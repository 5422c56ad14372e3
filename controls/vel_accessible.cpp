#include "controls/vel_accessible.h"

#include <QAccessibleWidget>

#include <cmath>

#include "controls/vel_button.h"
#include "controls/vel_slider.h"

namespace murmova {
namespace {

// A slider as its binding describes it. The text interface carries what the field shows
// ("2.0", "∞"), which a number cannot; the value interface the number where there is one.
class SliderAccessible : public QAccessibleWidget,
                         public QAccessibleValueInterface,
                         public QAccessibleTextInterface {
  public:
    explicit SliderAccessible(CVelSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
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
        CVelCombiner* combiner = Slider()->Combiner();
        bool isNumber = false;
        const double number = value.toDouble(&isNumber);
        if (combiner == nullptr || !isNumber || !std::isfinite(number))
            return;
        if (const int position = combiner->PositionOf(number); position >= 0)
            Slider()->MoveAsUser(position);
    }

    // Text: read only, one line.
    QString text(int startOffset, int endOffset) const override {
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
        *startOffset = *endOffset = 0;
        return QString();
    }

  private:
    CVelSlider* Slider() const { return static_cast<CVelSlider*>(widget()); }
    CVelCombiner::ValueReport Report() const {
        const CVelCombiner* combiner = Slider()->Combiner();
        return combiner != nullptr ? combiner->Report() : CVelCombiner::ValueReport{};
    }
};

// A command button presses; an indicator is a check box a tool can read but not change.
class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(CVelButton* button)
        : QAccessibleWidget(button, QAccessible::PushButton) {}

    QAccessible::Role role() const override {
        return Button()->IsIndicator() ? QAccessible::CheckBox : QAccessible::PushButton;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (Button()->IsIndicator()) {
            state.checkable = true;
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
    void doAction(const QString& actionName) override {
        if (!Button()->IsIndicator() && actionName == pressAction())
            Button()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    CVelButton* Button() const { return static_cast<CVelButton*>(widget()); }
};

QAccessibleInterface* VelAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("murmova::CVelSlider"))
        return new SliderAccessible(static_cast<CVelSlider*>(object));
    if (className == QLatin1String("murmova::CVelButton"))
        return new ButtonAccessible(static_cast<CVelButton*>(object));
    return nullptr;
}

}  // namespace

void InstallVelAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(VelAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace murmova
