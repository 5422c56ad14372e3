#include "mainwnd/murmova_dlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QScreen>

#include <cstdio>
#include <string_view>
#include <utility>

#include "app/parameter_store.h"
#include "app/single_instance.h"
#include "controls/scan_number.h"
#include "controls/vel_drawing.h"
#include "engine/utterance_detector.h"
#include "mainwnd/dialog_template.h"
#include "mainwnd/skin_words.h"
#include "mainwnd/window_activation.h"
#include "mainwnd/window_layout.h"
#include "res/resources.h"
#include "stretcher/time_stretcher.h"

namespace murmova {

namespace {

// One of the engine's notifications on its way from a device thread to the dialog.
class NotificationEvent : public QEvent {
  public:
    NotificationEvent(int code, int lParam) : QEvent(Type()), code(code), lParam(lParam) {}

    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    const int code;
    const int lParam;
};

// The parameters' slider colours: speed, repetition and volume in the skin's red; interval
// and threshold keep the slider's own.
constexpr QRgb kSkinFill = qRgb(150, 107, 112);
constexpr QRgb kSkinFillFocused = qRgb(92, 29, 40);

// Named outside the class, where the translation tools see the dialog's context.
constexpr char kWaitingForSound[] =
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "サウンドデバイスを待っています…");
constexpr char kPaused[] = QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "一時停止中 — 再生キーで再開");
constexpr char kResumed[] = QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "聞いています");
constexpr char kRoomTooLoud[] =
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "周りの音が大きすぎます — 感度を下げてください");

// The keys that pause and resume listening: Pause, which no control uses, and the keyboard's
// play/pause key when the desktop leaves it to the focused window.
bool IsPauseKey(int key) {
    return key == Qt::Key_Pause || key == Qt::Key_MediaTogglePlayPause || key == Qt::Key_MediaPlay;
}

// What assistive tools say of a parameter besides its name: its unit or how to read it.
constexpr char kSpeedDescription[] =
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "話した速さの何倍で再生するか");
constexpr char kRepeatDescription[] = QT_TRANSLATE_NOOP(
    "murmova::CMurmovaDlg", "再生する回数。∞ は次の録音まで、S と X は回ごとに速く");
constexpr char kIntervalDescription[] = QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "秒単位");
constexpr char kThresholdDescription[] =
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "高いほど小さな声で録音が始まります");
constexpr char kVolumeDescription[] = QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "パーセント単位");
constexpr char kRecordingDescription[] =
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "話している間点灯します");
constexpr char kPlaybackDescription[] =
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "録音を再生している間点灯します");

// The engine's words for why it could not open the sound devices (CAudioEngine::OpenError and
// the device layers' LastError), each the start of a cause; what follows them, a library's
// own text in parentheses, is kept.
struct CauseWords {
    const char* engine;
    const char* translated;
};
constexpr CauseWords kCauseWords[] = {
    {"no sound server is running",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "サウンドサーバーが動いていません")},
    {"the sound server refused the input stream",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "サウンドサーバーが入力ストリームを拒否しました")},
    {"the sound server refused the output stream",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "サウンドサーバーが出力ストリームを拒否しました")},
    {"no sound input device was found",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "録音デバイスが見つかりません")},
    {"no sound output device was found",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "再生デバイスが見つかりません")},
    {"the sound input could not be started",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "録音を開始できませんでした")},
    {"the sound output could not be started",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "再生を開始できませんでした")},
    {"the parameters are missing",
     QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "パラメーターがありません")},
    {"not enough memory", QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "メモリが足りません")},
    {"out of memory", QT_TRANSLATE_NOOP("murmova::CMurmovaDlg", "メモリが足りません")},
};

// The bottom bar of the background picture starts this far down (res/CMakeLists.txt,
// BAR_TOP); the message covers the hint between the two command buttons, leaving room for
// their focus rings.
constexpr int kCommandBarTop = 370;
constexpr QRect kBarMessageRect(126, 374, 274, 32);

// The focus ring: two bands around the control, the skin's cream inside and its dark red
// outside, so that one of them stands out on the light panels and the other on the dark one
// and on the bar.
constexpr int kFocusBand = 2;
constexpr QRgb kFocusRingInner = qRgb(0xF6, 0xEB, 0xD8);
constexpr QRgb kFocusRingOuter = qRgb(0x7A, 0x1E, 0x2C);

// Fills the band `width` pixels wide just inside `outer`.
void FillFrame(QPainter& painter, const QRect& outer, int width, QColor colour) {
    painter.fillRect(QRect(outer.left(), outer.top(), outer.width(), width), colour);
    painter.fillRect(QRect(outer.left(), outer.bottom() - width + 1, outer.width(), width), colour);
    painter.fillRect(QRect(outer.left(), outer.top() + width, width, outer.height() - 2 * width),
                     colour);
    painter.fillRect(
        QRect(outer.right() - width + 1, outer.top() + width, width, outer.height() - 2 * width),
        colour);
}

// Template geometry is in dialog units of the dialog's font: a quarter of its average
// character width across, an eighth of its height down.
QRect DialogUnitsToPixels(const QFontMetrics& metrics, int x, int y, int width, int height) {
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = std::max(1, (alphabet / 26 + 1) / 2);
    const int baseY = std::max(1, metrics.height());
    const auto across = [baseX](int units) { return (units * baseX + 2) / 4; };
    const auto down = [baseY](int units) { return (units * baseY + 4) / 8; };
    return QRect(across(x), down(y), across(width), down(height));
}

QString FormatFloatText(float value) {
    return QString::number(static_cast<double>(value), 'g', 6);
}

}  // namespace

const char CMurmovaDlg::kNoMixerMessage[] =
    QT_TRANSLATE_NOOP("murmova::CMurmovaDlg",
                      "録音ミキサーが見つかりません。\npavucontrol をインストールしてください。");

const CMurmovaDlg::MixerCommand CMurmovaDlg::kMixerCommands[] = {
    {"pavucontrol", "--tab=4"},         // PulseAudio and PipeWire: the input devices page
    {"pavucontrol-qt", "--tab=4"},      // the same in Qt
    {"gnome-control-center", "sound"},  // GNOME's sound settings
    {"kcmshell6", "kcm_pulseaudio"},    // KDE Plasma 6
    {"kcmshell5", "kcm_pulseaudio"},    // KDE Plasma 5
    {"mate-volume-control", "--page=input"},
    {"cinnamon-settings", "sound"},
};

CMurmovaDlg::CMurmovaDlg(WaveDeviceFactory* devices, std::string iniPath)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_hIcon(LoadAppIcon()),
      m_engine(devices),
      m_btnExit(this),
      m_btnRecSettings(this),
      m_btnRecording(this),
      m_btnPlayback(this),
      m_sliderSpeed(this),
      m_sliderInterval(this),
      m_sliderRepeat(this),
      m_sliderThreshold(this),
      m_sliderVolume(this),
      m_editSpeed(this),
      m_editInterval(this),
      m_editRepeat(this),
      m_editThreshold(this),
      m_editVolume(this),
      m_barMessage(this, LoadBitmapResource(kBitmapCommandBar), kCommandBarTop),
      m_settings(iniPath.empty() ? LocateSettingsFiles() : SettingsFiles{std::move(iniPath), {}}) {
    m_meterTimer.setInterval(kMeterInterval);
    connect(&m_meterTimer, &QTimer::timeout, this, &CMurmovaDlg::OnMeterTick);
    setWindowTitle(tr(g_mainDialogTemplate.caption));
    setFont(VelPointFont(QString::fromUtf8(g_mainDialogTemplate.fontFace),
                         g_mainDialogTemplate.fontPoints * 10, logicalDpiY()));
    CreateControls();
    DescribeControls();
    installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &CMurmovaDlg::OnFocusChanged);
    connect(&m_btnExit, &QAbstractButton::clicked, this, &CMurmovaDlg::accept);
    connect(&m_btnRecSettings, &QAbstractButton::clicked, this, &CMurmovaDlg::OnRecordingSettings);
    // The desktop's media controls hand on no token.
    connect(&m_mediaControls, &CMediaControls::RaiseRequested, this,
            [this] { OnActivationRequested({}); });
    // Queued: the bus's answer goes out before the window ends (or asks to correct a field).
    connect(&m_mediaControls, &CMediaControls::QuitRequested, this, &CMurmovaDlg::accept,
            Qt::QueuedConnection);
    connect(&m_mediaControls, &CMediaControls::PauseRequested, this, &CMurmovaDlg::SetPaused);
    connect(&m_mediaControls, &CMediaControls::PlayPauseRequested, this,
            [this] { SetPaused(!IsPaused()); });
}

CMurmovaDlg::~CMurmovaDlg() {
    DestroyWindow();
    // The bindings go before the controls; an edit must not commit into one that is gone.
    for (CVelEdit* edit :
         {&m_editSpeed, &m_editInterval, &m_editRepeat, &m_editThreshold, &m_editVolume})
        edit->SetCombiner(nullptr);
    for (CVelSlider* slider :
         {&m_sliderSpeed, &m_sliderInterval, &m_sliderRepeat, &m_sliderThreshold, &m_sliderVolume})
        slider->SetCombiner(nullptr);
}

QWidget* CMurmovaDlg::MemberControl(int id) {
    switch (id) {
        case kIdExit:
            return &m_btnExit;
        case kIdRecordingSettings:
            return &m_btnRecSettings;
        case kIdRecording:
            return &m_btnRecording;
        case kIdPlayback:
            return &m_btnPlayback;
        case kIdSpeedSlider:
            return &m_sliderSpeed;
        case kIdIntervalSlider:
            return &m_sliderInterval;
        case kIdRepeatSlider:
            return &m_sliderRepeat;
        case kIdThresholdSlider:
            return &m_sliderThreshold;
        case kIdVolumeSlider:
            return &m_sliderVolume;
        case kIdSpeedEdit:
            return &m_editSpeed;
        case kIdIntervalEdit:
            return &m_editInterval;
        case kIdRepeatEdit:
            return &m_editRepeat;
        case kIdThresholdEdit:
            return &m_editThreshold;
        case kIdVolumeEdit:
            return &m_editVolume;
        default:
            return nullptr;
    }
}

void CMurmovaDlg::CreateControls() {
    m_barMessage.setGeometry(kBarMessageRect);
    const QFontMetrics metrics(font());
    resize(
        DialogUnitsToPixels(metrics, 0, 0, g_mainDialogTemplate.width, g_mainDialogTemplate.height)
            .size());
    QWidget* previous = nullptr;
    for (int i = 0; i < g_mainDialogTemplate.controlCount; ++i) {
        const DialogControlTemplate& t = g_mainDialogTemplate.controls[i];
        const QString text = SkinText(t.text);
        const Qt::Alignment align = t.align == TextAlign::kLeft    ? Qt::AlignLeft
                                    : t.align == TextAlign::kRight ? Qt::AlignRight
                                                                   : Qt::AlignHCenter;
        QWidget* control = MemberControl(t.id);
        if (control == nullptr) {
            // The template's statics: the background picture carries the visible labels.
            auto* label = new QLabel(text, this);
            label->setAlignment(align | Qt::AlignVCenter);
            control = label;
        } else if (t.kind == ControlKind::kOwnerDrawnButton) {
            static_cast<QAbstractButton*>(control)->setText(text);
        } else if (t.kind == ControlKind::kEdit) {
            static_cast<CVelEdit*>(control)->setAlignment(align | Qt::AlignVCenter);
        }
        SetControlId(control, t.id);
        control->setGeometry(DialogUnitsToPixels(metrics, t.x, t.y, t.width, t.height));
        if (!t.visible)
            control->hide();
        // Assistive tools list a window's children in this order: the template's, which is
        // the tab order.
        control->raise();
        if (t.tabStop) {
            if (previous != nullptr)
                setTabOrder(previous, control);
            previous = control;
        }
    }
    m_barMessage.raise();
}

void CMurmovaDlg::DescribeControls() {
    m_btnRecording.SetIndicator(true);
    m_btnPlayback.SetIndicator(true);
    const struct {
        QWidget* control;
        SkinWord name;
        const char* description;
    } buttons[] = {
        {&m_btnRecording, kWordRecording, kRecordingDescription},
        {&m_btnPlayback, kWordPlayback, kPlaybackDescription},
        {&m_btnRecSettings, kWordRecordingSettings, nullptr},
        {&m_btnExit, kWordExit, nullptr},
    };
    for (const auto& b : buttons) {
        b.control->setAccessibleName(SkinText(b.name));
        if (b.description != nullptr)
            b.control->setAccessibleDescription(tr(b.description));
    }
    // A slider and its field share the parameter's name; the hidden label beside them is the
    // field's, as the picture's word is.
    const struct {
        CVelSlider* slider;
        CVelEdit* edit;
        int labelId;
        SkinWord name;
        const char* description;
    } parameters[] = {
        {&m_sliderVolume, &m_editVolume, kIdVolumeLabel, kWordVolume, kVolumeDescription},
        {&m_sliderSpeed, &m_editSpeed, kIdSpeedLabel, kWordSpeed, kSpeedDescription},
        {&m_sliderRepeat, &m_editRepeat, kIdRepeatLabel, kWordRepeat, kRepeatDescription},
        {&m_sliderInterval, &m_editInterval, kIdIntervalLabel, kWordInterval, kIntervalDescription},
        {&m_sliderThreshold, &m_editThreshold, kIdThresholdLabel, kWordThreshold,
         kThresholdDescription},
    };
    for (const auto& p : parameters) {
        for (QWidget* control : {static_cast<QWidget*>(p.slider), static_cast<QWidget*>(p.edit)}) {
            control->setAccessibleName(SkinText(p.name));
            control->setAccessibleDescription(tr(p.description));
        }
        if (auto* label = qobject_cast<QLabel*>(FindControl(this, p.labelId)))
            label->setBuddy(p.edit);
    }
    // The hint the bottom bar shows applies to every slider and field.
    setAccessibleDescription(SkinText(kWordHint));
}

QRect CMurmovaDlg::FocusRing(const QWidget* control) const {
    if (control == nullptr || control->parentWidget() != this || !control->isVisible() ||
        control->focusPolicy() == Qt::NoFocus)
        return QRect();
    const int width = 2 * kFocusBand;
    return control->geometry().adjusted(-width, -width, width, width);
}

void CMurmovaDlg::OnFocusChanged(QWidget* previous, QWidget* current) {
    for (const QWidget* control : {previous, current}) {
        if (const QRect ring = FocusRing(control); !ring.isEmpty())
            update(ring);
    }
}

std::atomic<uint32_t>* CMurmovaDlg::MapSlot() {
    return m_singleInstance != nullptr ? m_singleInstance->MapSlot() : nullptr;
}

int CMurmovaDlg::DoModal() {
    OnInitDialog();
    // The OK that follows a failed engine start ends the dialog before its window appears.
    int result = 0;
    if (m_okPending) {
        m_okPending = false;
        accept();
        result = this->result();
    } else {
        result = exec();
    }
    DestroyWindow();
    return result;
}

bool CMurmovaDlg::OnInitDialog() {
    DoDataExchange(false);

    // Published from here until OnDestroy, so a second start can ask for this window. Without
    // the slot the program still runs: the first instance's lock keeps others out.
    if (std::atomic<uint32_t>* slot = MapSlot()) {
        slot->store(static_cast<uint32_t>(QCoreApplication::applicationPid()),
                    std::memory_order_relaxed);
        connect(m_singleInstance, &CSingleInstance::ActivationRequested, this,
                &CMurmovaDlg::OnActivationRequested, Qt::UniqueConnection);
    }
    m_windowAlive = true;

    ApplyLayout(this);
    // Centred where the window will appear, so that a message box during start-up stands over
    // that place rather than over the screen's corner.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    setWindowIcon(m_hIcon);
    LoadParameters(m_params, m_settings);

    m_bindSpeed.BindFloat(&m_sliderSpeed, &m_editSpeed, &m_params.speed, kParameters.speed);
    m_bindInterval.BindFloat(&m_sliderInterval, &m_editInterval, &m_params.interval,
                             kParameters.interval);
    m_bindRepeat.Bind(&m_sliderRepeat, &m_editRepeat, &m_params.repeat);
    m_bindThreshold.BindInt(&m_sliderThreshold, &m_editThreshold, &m_params.threshold,
                            kParameters.threshold);
    m_bindVolume.BindInt(&m_sliderVolume, &m_editVolume, &m_params.volume, kParameters.volume);

    m_btnRecording.LoadBitmaps(kBitmapRecordingDim, kBitmapRecordingDim, kBitmapRecordingDim,
                               kBitmapRecordingLit, kBitmapRecordingLit, kBitmapRecordingLit);
    m_btnRecording.SetFramed(false);
    m_btnPlayback.LoadBitmaps(kBitmapPlaybackDim, kBitmapPlaybackDim, kBitmapPlaybackDim,
                              kBitmapPlaybackLit, kBitmapPlaybackLit, kBitmapPlaybackLit);
    m_btnPlayback.SetFramed(false);
    m_btnExit.LoadBitmaps(kBitmapExitNormal, kBitmapExitHover, kBitmapExitPressed, -1, -1, -1);
    m_btnExit.SetFramed(false);
    m_btnRecSettings.LoadBitmaps(kBitmapSettingsNormal, kBitmapSettingsHover,
                                 kBitmapSettingsPressed, -1, -1, -1);
    m_btnRecSettings.SetFramed(false);

    for (CVelSlider* slider : {&m_sliderSpeed, &m_sliderRepeat, &m_sliderVolume})
        slider->SetFillColors(QColor(kSkinFill), QColor(kSkinFillFocused));
    // The level in the skin's red, and where it is louder than the start level, the part that
    // starts a recording, in the signal red.
    m_sliderThreshold.SetMeterColors(QColor(kSkinFill), QColor(kVelSignalRed));

    const QString caption = QCoreApplication::applicationName();
    if (!InitStretchTables()) {
        QMessageBox box(QMessageBox::NoIcon, caption, QStringLiteral("Initialize Error"),
                        QMessageBox::Ok, this);
        box.exec();
    }

    m_engineFailed = !m_engine.Open(this, &m_params.volume, &m_params.threshold, &m_params.repeat,
                                    &m_params.interval, &m_params.speed);
    if (m_engineFailed) {
        const std::string cause = m_engine.OpenError();
        std::fprintf(stderr, "%s: the sound devices could not be opened: %s\n",
                     qUtf8Printable(caption), cause.c_str());
        QMessageBox box(QMessageBox::Warning, caption, LoadResourceString(kStringDeviceInitFailed),
                        QMessageBox::Ok, this);
        box.setInformativeText(TranslateOpenError(cause));
        box.exec();
        // Ends through the OK path as the modal run starts, so the settings are saved.
        m_okPending = true;
    } else {
        m_mediaControls.Register();
    }

    // The keyboard starts at the first control in tab order. Left to Qt it would start at the
    // exit button: the focus chain is a ring in which template order holds, but the chain
    // begins with the first control constructed.
    for (int i = 0; i < g_mainDialogTemplate.controlCount; ++i) {
        if (g_mainDialogTemplate.controls[i].tabStop) {
            FindControl(this, g_mainDialogTemplate.controls[i].id)->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    return true;
}

void CMurmovaDlg::PostNotification(int code, int lParam) {
    // The engine repeats the indicators' state ten times a second: posting only a change keeps
    // the window asleep while nothing happens, and the device thread from allocating. Each
    // state comes from one side of the engine, under its lock, so its posts keep their order.
    if (code == WM_RECORDING_STATE || code == WM_PLAYBACK_STATE) {
        const int lit = lParam != 0 ? 1 : 0;
        if (m_postedLit[code == WM_PLAYBACK_STATE ? 1 : 0].exchange(lit) == lit)
            return;
    }
    QCoreApplication::postEvent(this, new NotificationEvent(code, lParam));
}

bool CMurmovaDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && PreTranslateMessage(event))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool CMurmovaDlg::PreTranslateMessage(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // The controls have had their turn: a focused edit commits on Enter, a focused button
        // clicks. What reaches the dialog would close it.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (IsPauseKey(key)) {
            SetPaused(!IsPaused());
            return true;
        }
        return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
    }
    if (event->type() == NotificationEvent::Type()) {
        const auto* notification = static_cast<const NotificationEvent*>(event);
        if (notification->code == WM_RECORDING_STATE)
            m_btnRecording.SetLit(notification->lParam != 0);
        else if (notification->code == WM_PLAYBACK_STATE)
            m_btnPlayback.SetLit(notification->lParam != 0);
        else if (notification->code == WM_SOUND_DEVICE_STATE)
            ShowBarMessage(BarMessageKind::kSoundMissing,
                           notification->lParam != 0 ? tr(kWaitingForSound) : QString());
        else if (notification->code == WM_ROOM_TOO_LOUD)
            ShowBarMessage(BarMessageKind::kRoomTooLoud,
                           notification->lParam != 0 ? RoomTooLoudMessage() : QString());
    }
    return false;
}

QString CMurmovaDlg::PausedMessage() {
    return tr(kPaused);
}

QString CMurmovaDlg::ResumedMessage() {
    return tr(kResumed);
}

QString CMurmovaDlg::RoomTooLoudMessage() {
    return tr(kRoomTooLoud);
}

void CMurmovaDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    UpdateMeterTimer();
}

void CMurmovaDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    UpdateMeterTimer();
}

void CMurmovaDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        UpdateMeterTimer();
}

void CMurmovaDlg::UpdateMeterTimer() {
    // Unseen, the window neither reads the level nor wakes for it.
    const bool seen = isVisible() && !isMinimized();
    if (seen == m_meterTimer.isActive())
        return;
    if (seen) {
        OnMeterTick();
        m_meterTimer.start();
    } else {
        m_meterTimer.stop();
    }
}

void CMurmovaDlg::OnMeterTick() {
    // The slider repaints its channel only when the band moves by a pixel.
    m_sliderThreshold.SetMeterPosition(
        UtteranceDetector::ThresholdForLevel(m_engine.InputLevelDb()));
}

void CMurmovaDlg::SetPaused(bool paused) {
    // Play while listening announces nothing.
    if (!m_engine.IsOpen() || paused == IsPaused())
        return;
    m_engine.SetPaused(paused);
    m_mediaControls.SetPaused(paused);
    ShowBarMessage(BarMessageKind::kPaused, paused ? PausedMessage() : QString());
    // Without it a user who cannot see the bar would not know that it listens again.
    if (!paused)
        m_barMessage.Announce(ResumedMessage());
}

void CMurmovaDlg::paintEvent(QPaintEvent*) {
    OnPaint();
}

void CMurmovaDlg::OnPaint() {
    if (m_bkBitmap.isNull())
        m_bkBitmap = LoadBitmapResource(kBitmapBackground);
    if (m_bkBitmap.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), m_bkBitmap);
    if (const QRect ring = FocusRing(focusWidget()); !ring.isEmpty()) {
        FillFrame(painter, ring, kFocusBand, QColor(kFocusRingOuter));
        FillFrame(painter, ring.adjusted(kFocusBand, kFocusBand, -kFocusBand, -kFocusBand),
                  kFocusBand, QColor(kFocusRingInner));
    }
}

bool CMurmovaDlg::DoDataExchange(bool saveAndValidate) {
    struct Exchange {
        CVelEdit* edit;
        CVelCombiner* binding;
        bool isFloat;
    };
    const Exchange exchanges[] = {
        {&m_editSpeed, &m_bindSpeed, true},
        {&m_editInterval, &m_bindInterval, true},
        {&m_editThreshold, &m_bindThreshold, false},
        {&m_editVolume, &m_bindVolume, false},
    };
    if (!saveAndValidate) {
        m_editSpeed.setText(FormatFloatText(m_params.speed.load(std::memory_order_relaxed)));
        m_editInterval.setText(FormatFloatText(m_params.interval.load(std::memory_order_relaxed)));
        m_editThreshold.setText(
            QString::number(m_params.threshold.load(std::memory_order_relaxed)));
        m_editVolume.setText(QString::number(m_params.volume.load(std::memory_order_relaxed)));
        return true;
    }
    for (const Exchange& x : exchanges) {
        const QByteArray text = x.edit->text().toUtf8();
        const bool ok = x.isFloat ? IsWholeFloat(text.constData()) : IsWholeInt(text.constData());
        if (ok)
            continue;
        const QString prompt = x.isFloat ? QStringLiteral("Please enter a number.")
                                         : QStringLiteral("Please enter an integer.");
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), prompt,
                        QMessageBox::Ok, this);
        box.exec();
        x.edit->setFocus(Qt::OtherFocusReason);
        x.edit->SelectAll();
        return false;
    }
    // Committed through the bindings, which keep each value in its range.
    for (const Exchange& x : exchanges)
        x.binding->Sync(x.edit);
    return true;
}

void CMurmovaDlg::accept() {
    if (DoDataExchange(true))
        QDialog::accept();
}

void CMurmovaDlg::DestroyWindow() {
    if (!m_windowAlive)
        return;
    // What was typed into the focused edit is kept, as when the focus leaves it; the window
    // may be closed while inactive, when hiding it moves no focus.
    if (auto* edit = qobject_cast<CVelEdit*>(focusWidget()); edit && edit->Combiner())
        edit->Combiner()->Sync(edit);
    hide();
    OnDestroy();
}

void CMurmovaDlg::OnDestroy() {
    m_windowAlive = false;
    m_mediaControls.Unregister();
    m_engine.Close();
    ReleaseStretchTables();
    SaveParameters(m_params, m_settings.path);
    if (std::atomic<uint32_t>* slot = MapSlot())
        slot->store(0, std::memory_order_relaxed);
}

void CMurmovaDlg::OnRecordingSettings() {
    for (const MixerCommand& command : kMixerCommands) {
        QStringList arguments;
        if (command.argument != nullptr)
            arguments << QString::fromUtf8(command.argument);
        if (QProcess::startDetached(QString::fromUtf8(command.program), arguments))
            return;
    }
    QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                    tr(kNoMixerMessage), QMessageBox::Ok, this);
    box.exec();
}

QString CMurmovaDlg::TranslateOpenError(const std::string& cause) {
    for (const CauseWords& words : kCauseWords) {
        const std::string_view engine = words.engine;
        if (cause.compare(0, engine.size(), engine) == 0)
            return tr(words.translated) + QString::fromStdString(cause.substr(engine.size()));
    }
    return QString::fromStdString(cause);
}

void CMurmovaDlg::OnActivationRequested(const QByteArray& launchToken) {
    // Before the modal run shows the window there is nothing to bring forward.
    if (!isVisible())
        return;
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    BringToFront(*this, launchToken);
}

}  // namespace murmova
