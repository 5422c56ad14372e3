/*
 * Hands on a key through the event queue: the heap copy belongs to the queue once posted, and the
 * caller's own event stays with the caller.
 */
#include "controls/vel_input.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace murmova {

void ForwardKeyToParent(QWidget& control, const QKeyEvent& event) {
    QWidget* parent = control.parentWidget();
    if (parent == nullptr) {
        return;
    }
    QCoreApplication::postEvent(
        parent, new QKeyEvent(event.type(), event.key(), event.modifiers(), event.text(),
                              event.isAutoRepeat(), static_cast<quint16>(event.count())));
}

}  // namespace murmova
