#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace murmova {

// A message in the main window's bottom bar, in the place of the bar's hint: while one shows,
// the bar is drawn without the hint under it, and assistive tools announce it (a notification
// that appears). One message at a time; any part of the window may put up its own
// (ShowMessage) and take it down again (Clear), the hint then shows again.
//
// The owner places it over the hint and gives it the part of the bar picture behind it
// (kBitmapCommandBar, whose top is at `barTop` in the owner). GUI thread only.
class CBarMessage : public QWidget {
    Q_OBJECT

  public:
    CBarMessage(QWidget* parent, QPixmap bar, int barTop);

    // Shows `text` (announced anew, also when another message showed before); an empty text
    // clears.
    void ShowMessage(const QString& text);
    void Clear() { ShowMessage(QString()); }
    const QString& Text() const { return m_text; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap m_bar;
    int m_barTop;
    QString m_text;
};

}  // namespace murmova
