#include "mainwnd/bar_message.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <iterator>
#include <utility>

#include "controls/vel_drawing.h"

namespace murmova {
namespace {

// Read as a notification: a screen reader speaks it when it appears.
class BarMessageAccessible : public QAccessibleWidget {
  public:
    explicit BarMessageAccessible(CBarMessage* message)
        : QAccessibleWidget(message, QAccessible::Notification) {}
};

QAccessibleInterface* BarMessageFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("murmova::CBarMessage"))
        return new BarMessageAccessible(static_cast<CBarMessage*>(object));
    return nullptr;
}

// The bar's text colour, light on its blue-grey gradient.
constexpr QRgb kBarText = qRgb(0xEE, 0xF2, 0xF6);

}  // namespace

CBarMessage::CBarMessage(QWidget* parent, QPixmap bar, int barTop)
    : QWidget(parent), m_bar(std::move(bar)), m_barTop(barTop) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(BarMessageFactory);
        return true;
    }();
    (void)factoryInstalled;
    m_announcementEnd.setSingleShot(true);
    m_announcementEnd.setInterval(kAnnouncementTime);
    connect(&m_announcementEnd, &QTimer::timeout, this,
            [this] { Set(BarMessageKind::kAnnouncement, QString()); });
    hide();
}

void CBarMessage::Set(BarMessageKind kind, const QString& text) {
    m_texts[static_cast<int>(kind)] = text;
    Show();
}

void CBarMessage::Announce(const QString& text) {
    m_announcementEnd.start();
    Set(BarMessageKind::kAnnouncement, text);
}

void CBarMessage::Show() {
    const auto first = std::find_if(std::begin(m_texts), std::end(m_texts),
                                    [](const QString& text) { return !text.isEmpty(); });
    QString& announcement = m_texts[static_cast<int>(BarMessageKind::kAnnouncement)];
    if (first < &announcement) {
        m_announcementEnd.stop();
        announcement.clear();
    }
    const QString text = first != std::end(m_texts) ? *first : QString();
    if (text == m_shown)
        return;
    // Hidden first, so that a new message appears (and is announced) as the first did.
    hide();
    m_shown = text;
    // Its name is the message (told to assistive tools as a change of name).
    setAccessibleName(m_shown);
    if (!m_shown.isEmpty())
        show();
    update();
}

void CBarMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect source(geometry().translated(0, -m_barTop));
    painter.drawPixmap(rect(), m_bar,
                       QRectF(source.topLeft() * m_bar.devicePixelRatio(),
                              source.size() * m_bar.devicePixelRatio()));
    painter.setPen(QColor(kBarText));
    painter.setFont(font());
    DrawVelText(painter, rect(), Qt::AlignHCenter, m_shown);
}

}  // namespace murmova
