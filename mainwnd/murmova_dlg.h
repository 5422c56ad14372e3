#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <string>

#include "app/parameter_record.h"
#include "app/parameter_store.h"
#include "controls/vel_button.h"
#include "controls/vel_edit.h"
#include "controls/vel_slider.h"
#include "engine/audio_engine.h"
#include "engine/notification_target.h"
#include "mainwnd/bar_message.h"
#include "mainwnd/media_controls.h"
#include "mainwnd/vel_slider_edit_combi.h"
#include "mainwnd/vel_slider_edit_combo.h"

namespace murmova {

class CSingleInstance;

// The trainer's only window: a fixed-size, skinned dialog built from template 102 and placed
// by the layout tables. It owns the audio engine and the parameter record the engine reads,
// binds the five parameters to their sliders and edits, lights the recording (1020) and
// playback (1021) indicators from the engine's notifications, says in the bottom bar while
// the sound device is missing or listening is paused, when it listens again and after a
// recording ran to the 60 s cap, shows the microphone's level on the 感度 slider while it can be
// seen, loads the parameters when it starts and saves them however it ends. Listening is paused and
// resumed by the Pause key (or the keyboard's play/pause key when the desktop leaves it to the
// window) and by the desktop's media controls (CMediaControls on the session bus, registered while
// the engine runs). Assistive tools read every control by the words the window shows beside it, in
// the tab order; the control with the keyboard focus has a ring around it.
//
// Lifecycle: constructed (defaults, engine closed) -> OnInitDialog (slot published, layout,
// parameters loaded, bindings, engine opened) -> running -> DestroyWindow (engine closed,
// parameters saved, slot cleared). DoModal runs the whole of it. If the engine cannot be
// opened the user is told (string 105 and the cause, also on standard error) and the dialog
// ends through its OK path, so the parameters are still saved.
//
// Everything runs on the user-interface thread except PostNotification, which the engine's
// device threads call.
class CMurmovaDlg : public QDialog, public NotificationTarget {
    Q_OBJECT

  public:
    // `devices` opens the engine's sound devices (null: the default ones) and must outlive the
    // dialog. `iniPath` is the settings file (empty: the program's own, LocateSettingsFiles).
    explicit CMurmovaDlg(WaveDeviceFactory* devices = nullptr, std::string iniPath = {});
    // DestroyWindow if the window still exists.
    ~CMurmovaDlg() override;
    CMurmovaDlg(const CMurmovaDlg&) = delete;
    CMurmovaDlg& operator=(const CMurmovaDlg&) = delete;

    // The single-instance slot the window is published in, and whose activation requests
    // raise it; not owned, and must outlive the dialog. Null (the default) publishes nothing.
    // Before OnInitDialog.
    void SetSingleInstance(CSingleInstance* singleInstance) { m_singleInstance = singleInstance; }

    // OnInitDialog, the modal run, DestroyWindow. Returns QDialog::Accepted (the exit button,
    // or the end after a failed engine start) or QDialog::Rejected (the close command).
    int DoModal();

    // Publishes the window, lays it out, loads the parameters, binds them, opens the engine.
    // May show a message box. Always returns true. If the engine cannot be opened, DoModal
    // ends the dialog through accept() before the window is shown.
    bool OnInitDialog();

    // Hides the window, then OnDestroy; only the first call does anything.
    void DestroyWindow();

    // NotificationTarget: any thread. Posts a small event to the dialog and returns; it takes
    // only Qt's short posting lock. An indicator's state is posted only when it changes.
    void PostNotification(int code, int lParam) override;

    // The framework's OK: reads the four numeric edits back (a text that is not a number keeps
    // the dialog open with the focus in that edit) and ends the dialog with Accepted.
    void accept() override;

    bool IsEngineOpen() const { return m_engine.IsOpen(); }
    // Whether the engine could not be opened at the start (the user was told why).
    bool EngineFailed() const { return m_engineFailed; }

    // The programs the recording-settings button tries, in order, until one starts.
    struct MixerCommand {
        const char* program;
        const char* argument;  // one argument, or null
    };
    static const MixerCommand kMixerCommands[];
    // Shown when none of them starts: names the mixer to install.
    static const char kNoMixerMessage[];

    // Why the sound devices could not be opened, as the engine says it (OpenError), in the
    // interface language: the engine's own words translated, a library's text after them as it
    // stands; a cause the table does not know stays as it is.
    static QString TranslateOpenError(const std::string& cause);

    // Puts up or takes down (empty) a message of the bottom bar, in place of its hint; the bar
    // shows the most important one (BarMessageKind).
    void ShowBarMessage(BarMessageKind kind, const QString& text) { m_barMessage.Set(kind, text); }
    const QString& BarMessage() const { return m_barMessage.Text(); }

    // Pauses listening (true) or listens again (false) while the engine runs; the bottom bar
    // and the media controls follow: a pause shows while it lasts, a resume is announced.
    // Nothing while the engine is closed.
    void SetPaused(bool paused);
    bool IsPaused() const { return m_engine.IsPaused(); }
    // The bottom bar's message while paused, and its announcement of a resume, in the window's
    // language.
    static QString PausedMessage();
    static QString ResumedMessage();

    // The microphone's level shown on the 感度 slider: read from the engine every block's time
    // while the window can be seen (shown and not minimised), not at all otherwise.
    static constexpr int kMeterInterval = 100;  // ms
    bool IsMeterRunning() const { return m_meterTimer.isActive(); }
    // The bottom bar's advice after a recording ran to the 60 s cap, in the window's language.
    static QString RoomTooLoudMessage();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Whether the event is consumed before it is dispatched: Enter and Escape are, so neither
    // closes the dialog; the engine's notifications relight the indicators.
    bool PreTranslateMessage(QEvent* event);
    // Load (false): the numeric edits show the record. Save (true): checks that each numeric
    // edit holds a number and commits it through its binding; false on the first that does
    // not, after telling the user and focusing it.
    bool DoDataExchange(bool saveAndValidate);
    void OnPaint();
    void OnDestroy();
    void OnRecordingSettings();
    // A second start asked for this window: restore and raise it, with the token its launcher
    // gave it (empty when none).
    void OnActivationRequested(const QByteArray& launchToken);

    // Starts the meter's timer while the window can be seen, stops it otherwise.
    void UpdateMeterTimer();
    // Moves the meter on the 感度 slider to the engine's latest input level.
    void OnMeterTick();

    void CreateControls();
    // Names, descriptions and labels for assistive tools.
    void DescribeControls();
    void OnFocusChanged(QWidget* previous, QWidget* current);
    // The ring around a focused tab stop of this window; empty for any other widget.
    QRect FocusRing(const QWidget* control) const;
    QWidget* MemberControl(int id);
    std::atomic<uint32_t>* MapSlot();

    QIcon m_hIcon;
    QPixmap m_bkBitmap;  // loaded at the first paint
    CAudioEngine m_engine;
    CVelButton m_btnExit;
    CVelButton m_btnRecSettings;
    CVelButton m_btnRecording;
    CVelButton m_btnPlayback;
    CVelSlider m_sliderSpeed;
    CVelSlider m_sliderInterval;
    CVelSlider m_sliderRepeat;
    CVelSlider m_sliderThreshold;
    CVelSlider m_sliderVolume;
    CVelEdit m_editSpeed;
    CVelEdit m_editInterval;
    CVelEdit m_editRepeat;
    CVelEdit m_editThreshold;
    CVelEdit m_editVolume;
    // The bottom bar's messages, e.g. while the engine waits for its sound device.
    CBarMessage m_barMessage;
    CVelSliderEditCombi m_bindSpeed;
    CVelSliderEditCombi m_bindInterval;
    CVelSliderEditCombo m_bindRepeat;
    CVelSliderEditCombi m_bindThreshold;
    CVelSliderEditCombi m_bindVolume;
    ParameterRecord m_params;
    CSingleInstance* m_singleInstance = nullptr;

    SettingsFiles m_settings;
    bool m_windowAlive = false;  // between OnInitDialog and OnDestroy
    bool m_okPending = false;    // the engine failed to open: DoModal ends at once
    bool m_engineFailed = false;
    // The recording and playback indicators' state last posted (any thread); both start dark.
    std::atomic<int> m_postedLit[2] = {0, 0};
    CMediaControls m_mediaControls;
    QTimer m_meterTimer;
};

}  // namespace murmova
