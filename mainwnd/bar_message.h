#pragma once

#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace murmova {

// The kinds of message the bottom bar says, most important first: of those that have a text
// the first shows, the others wait. A fault the user may not know of goes before the pause
// the user chose, and both before a passing announcement. Advice about the recordings waits
// behind all of them: nothing is recorded while the device is missing or paused, and a
// passing announcement gives the advice its place back once said.
enum class BarMessageKind {
    kSoundMissing,  // waiting for the sound device
    kPaused,        // listening paused
    kAnnouncement,  // a passing event, e.g. listening again; taken down after a while
    kRoomTooLoud,   // the last recording ran to the 60 s cap; until one ends on its own
};

// The main window's bottom bar messages, shown in the place of the bar's hint: while one
// shows, the bar is drawn without the hint under it, and assistive tools announce it (a
// notification that appears). Every message goes through here, so that one order decides.
//
// The owner places it over the hint and gives it the part of the bar picture behind it
// (kBitmapCommandBar, whose top is at `barTop` in the owner). GUI thread only.
class CBarMessage : public QWidget {
    Q_OBJECT

  public:
    // How long an announcement stays up.
    static constexpr std::chrono::milliseconds kAnnouncementTime{4000};

    CBarMessage(QWidget* parent, QPixmap bar, int barTop);

    // Puts up the message of `kind` (an empty text takes it down). The bar shows the first kind
    // with a text; a change of what it shows is announced.
    void Set(BarMessageKind kind, const QString& text);
    // Says `text` for kAnnouncementTime, unless something more important shows meanwhile:
    // then the announcement is dropped, its moment past.
    void Announce(const QString& text);
    // What the bar shows; empty while the hint shows.
    const QString& Text() const { return m_shown; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Show();

    QPixmap m_bar;
    int m_barTop;
    QString m_texts[static_cast<int>(BarMessageKind::kRoomTooLoud) + 1];  // by kind
    QString m_shown;
    QTimer m_announcementEnd;
};

}  // namespace murmova
