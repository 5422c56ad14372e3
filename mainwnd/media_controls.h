#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace murmova {

// The trainer as a media player on the session bus (MPRIS, org.mpris.MediaPlayer2), so that
// the keyboard's play/pause key, a headset's button, the desktop's media controls and
// playerctl pause and resume listening. Its name there is "murmova" (the bus name
// org.mpris.MediaPlayer2.murmova, or with ".instance<pid>" after it when that is taken).
//
// org.mpris.MediaPlayer2: Identity "Murmova", DesktopEntry "murmova", Raise and Quit.
// org.mpris.MediaPlayer2.Player: PlayPause, Play, Pause, and Stop (as Pause: listening stops,
// nothing is lost); PlaybackStatus "Playing" while listening and "Paused" while paused, and
// Metadata whose title says the same in the window's language (the desktop's panel shows it),
// each change told with PropertiesChanged; CanPlay, CanPause and CanControl true, the rest false
// (there is no track to skip or seek in). Each request becomes a signal for the window, which
// answers a pause or a resume with SetPaused.
//
// Without a session bus (a bare X session, a test run) Register returns false and the program
// runs as before; nothing is said. GUI thread only.
class CMediaControls : public QObject {
    Q_OBJECT

  public:
    explicit CMediaControls(QObject* parent = nullptr);
    // Unregister.
    ~CMediaControls() override;
    CMediaControls(const CMediaControls&) = delete;
    CMediaControls& operator=(const CMediaControls&) = delete;

    // Takes the player's name on the session bus and serves both interfaces; false when there
    // is no session bus or the name cannot be had.
    bool Register();
    // Leaves the bus; no request arrives afterwards. Does nothing when not registered.
    void Unregister();

    // The listening state the controls report; tells the bus on a change.
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    QString PlaybackStatus() const;
    // The one track (mpris:trackid) and what the trainer does as its title (xesam:title).
    QVariantMap Metadata() const;
    QString Title() const;

  signals:
    void RaiseRequested();
    void QuitRequested();
    // Play: false; Pause and Stop: true.
    void PauseRequested(bool paused);
    void PlayPauseRequested();

  private:
    QString m_serviceName;  // empty while not registered
    bool m_paused = false;
};

}  // namespace murmova
