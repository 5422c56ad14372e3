/*
 * Carries requests from the session bus to the window and the listening state back to the bus. Two
 * adaptors, children of CMediaControls, turn each bus method that has an effect here into one of
 * its signals and answer property reads from its state or with constants. A request changes
 * nothing by itself: the state moves only when the receiver calls SetPaused, which stores it and
 * announces the change while registered. Register and Unregister share m_serviceName, which holds
 * the bus name in use.
 */
#include "mainwnd/media_controls.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace murmova {
namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.murmova");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The one "track": the trainer at work. Outside /org/mpris, which the interface reserves.
const QString kTrackId = QStringLiteral("/org/murmova/Trainer");

// What the desktop's panel shows as the title, in the window's language.
constexpr char kListeningTitle[] =
    QT_TRANSLATE_NOOP("murmova::CMediaControls", "Murmova — 聞いています");
constexpr char kPausedTitle[] =
    QT_TRANSLATE_NOOP("murmova::CMediaControls", "Murmova — 一時停止中");

// org.mpris.MediaPlayer2: the application.
class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ True)
    Q_PROPERTY(bool CanRaise READ True)
    Q_PROPERTY(bool HasTrackList READ False)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ None)
    Q_PROPERTY(QStringList SupportedMimeTypes READ None)

  public:
    // Being a child of the exported object is what makes QtDBus find the adaptor; the same parent
    // deletes it.
    explicit RootAdaptor(CMediaControls* controls)
        : QDBusAbstractAdaptor(controls), m_controls(controls) {}

    bool True() const { return true; }
    bool False() const { return false; }
    QString Identity() const { return QStringLiteral("Murmova"); }
    // The name of the installed desktop entry, murmova.desktop.
    QString DesktopEntry() const { return QStringLiteral("murmova"); }
    QStringList None() const { return {}; }

  public slots:
    void Raise() { emit m_controls->RaiseRequested(); }
    void Quit() { emit m_controls->QuitRequested(); }

  private:
    CMediaControls* m_controls;
};

// org.mpris.MediaPlayer2.Player: listening is "playing". Nothing to skip, seek or open.
class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ One)
    Q_PROPERTY(double MinimumRate READ One)
    Q_PROPERTY(double MaximumRate READ One)
    Q_PROPERTY(double Volume READ One)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ False)
    Q_PROPERTY(bool CanGoPrevious READ False)
    Q_PROPERTY(bool CanPlay READ True)
    Q_PROPERTY(bool CanPause READ True)
    Q_PROPERTY(bool CanSeek READ False)
    // The other Can* properties mean something only where this is true.
    Q_PROPERTY(bool CanControl READ True)

  public:
    explicit PlayerAdaptor(CMediaControls* controls)
        : QDBusAbstractAdaptor(controls), m_controls(controls) {}

    QString PlaybackStatus() const { return m_controls->PlaybackStatus(); }
    double One() const { return 1.0; }
    QVariantMap Metadata() const { return m_controls->Metadata(); }
    qlonglong Position() const { return 0; }
    bool True() const { return true; }
    bool False() const { return false; }

  signals:
    void Seeked(qlonglong position);

  public slots:
    void PlayPause() { emit m_controls->PlayPauseRequested(); }
    // Play, Pause and Stop each name the state wanted, so a repeated one is harmless. PlayPause
    // names none, and the receiver has to flip its own.
    void Play() { emit m_controls->PauseRequested(false); }
    void Pause() { emit m_controls->PauseRequested(true); }
    void Stop() { emit m_controls->PauseRequested(true); }
    // The interface demands these methods, so they exist and do nothing, in keeping with
    // CanGoNext, CanGoPrevious and CanSeek being false.
    void Next() {}
    void Previous() {}
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

  private:
    CMediaControls* m_controls;
};

}  // namespace

CMediaControls::CMediaControls(QObject* parent) : QObject(parent) {
    // Both adaptors must exist before Register exports the object, since ExportAdaptors serves
    // those it finds among the children.
    new RootAdaptor(this);
    new PlayerAdaptor(this);
}

// Runs while the adaptors still live; QObject's destructor deletes them afterwards.
CMediaControls::~CMediaControls() {
    Unregister();
}

bool CMediaControls::Register() {
    // A name already held makes a second call succeed without touching the bus.
    if (!m_serviceName.isEmpty())
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes up before the name is taken, so a client that sees the name appear can query
    // the player at once.
    if (!bus.isConnected() ||
        !bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors))
        return false;
    // A second player of the same name (another user's session bus is another bus) takes the
    // instance form the interface allows.
    for (const QString& name :
         {kServiceName,
          kServiceName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        // Fails when another connection owns the name. For process 4242 the second attempt is
        // org.mpris.MediaPlayer2.murmova.instance4242.
        if (bus.registerService(name)) {
            m_serviceName = name;
            return true;
        }
    }
    // Neither name was free. Without this the path would stay occupied and a later Register would
    // fail at registerObject.
    bus.unregisterObject(kObjectPath);
    return false;
}

void CMediaControls::Unregister() {
    if (m_serviceName.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(kObjectPath);
    // Empty again, so SetPaused stops signalling and Register can start afresh.
    m_serviceName.clear();
}

QString CMediaControls::PlaybackStatus() const {
    return m_paused ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

QString CMediaControls::Title() const {
    // Translated at each call, so the title follows the translator installed at that moment.
    return tr(m_paused ? kPausedTitle : kListeningTitle);
}

QVariantMap CMediaControls::Metadata() const {
    // The track id has to travel as a D-Bus object path; a plain QString would go out as an
    // ordinary string.
    return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kTrackId))},
            {QStringLiteral("xesam:title"), Title()}};
}

void CMediaControls::SetPaused(bool paused) {
    if (paused == m_paused)
        return;
    // Stored before the signal is built, because PlaybackStatus() and Metadata() below read it. It
    // is kept even while unregistered, so a later Register reports the right state.
    m_paused = paused;
    if (m_serviceName.isEmpty())
        return;
    // QtDBus does not send PropertiesChanged for an adaptor's properties, so the message is put
    // together by hand.
    QDBusMessage changed =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the new values and the names of properties to read again.
    // The last is empty because the values are included: SetPaused(true) sends "Paused" and the
    // paused title together.
    changed << kPlayerInterface
            << QVariantMap{{QStringLiteral("PlaybackStatus"), PlaybackStatus()},
                           {QStringLiteral("Metadata"), Metadata()}}
            << QStringList();
    QDBusConnection::sessionBus().send(changed);
}

}  // namespace murmova

#include "media_controls.moc"
