#include "mainwnd/bar_message.h"

#include <QAccessibleWidget>
#include <QPainter>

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
    hide();
}

void CBarMessage::ShowMessage(const QString& text) {
    // Hidden first, so that a new message appears (and is announced) as the first did.
    hide();
    m_text = text;
    // Its name is the message (told to assistive tools as a change of name).
    setAccessibleName(m_text);
    if (!m_text.isEmpty())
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
    DrawVelText(painter, rect(), Qt::AlignHCenter, m_text);
}

}  // namespace murmova
