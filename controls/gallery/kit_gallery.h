#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

namespace murmova {

class CVelEdit;

// A window that shows every kit control in its states: normal, hover, pressed, focused, lit,
// read-only, empty. Hover is shown by giving the control an enter event; the states only one
// control can hold at a time (the focus, a held button) are staged one after another by
// Screenshot.
class KitGallery : public QWidget {
    Q_OBJECT

  public:
    explicit KitGallery(QWidget* parent = nullptr);

    // The whole gallery as painted, with each staged state painted into its own cell.
    QImage Screenshot();

  private:
    // A state a control shows only while staged: `enter` puts it there, `leave` takes it back.
    struct Stage {
        QWidget* widget;
        std::function<void()> enter;
        std::function<void()> leave;
    };

    void AddButtons();
    void AddSliders();
    void AddEdits();
    void AddStatics();
    void AddPad();
    void AddTitle(const QString& text, QPoint at);
    void AddCaption(const QString& text, const QRect& under);
    void Place(QWidget* control, const QRect& geometry, const QString& caption);
    void StageFocus(QWidget* control);
    void StagePress(QWidget* control);
    static void Hover(QWidget* control);

    std::vector<QWidget*> m_hovered;  // given an enter event once shown
    std::vector<Stage> m_stages;
    float m_padX = 100;
    float m_padY = 0;
};

}  // namespace murmova
