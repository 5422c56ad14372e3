/*
 * Puts a control in a shown white window, drives it with mouse and wheel input, and reads back its
 * pixels and paint regions. Placing comes first, because the mouse helpers go through the native
 * window handle, which exists only once the window has been created. The mouse helpers and the
 * on-screen grab let pending events run, so enter, leave and paint handling has had its turn
 * before a test looks.
 */
#include "kit_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace murmova::test {

Host::Host() {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    resize(400, 300);
    elsewhere = new QLineEdit(this);
    elsewhere->setGeometry(300, 260, 90, 24);
}

// Reparenting hides a widget, so show() has to follow it. The host becomes the parent and deletes
// the control if it is still alive when the host goes.
void Host::Place(QWidget* control, const QRect& geometry) {
    control->setParent(this);
    control->setGeometry(geometry);
    control->show();
    show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    elsewhere->setFocus();
    MoveMouseOutOf(control);
}

QImage Grab(QWidget* widget) {
    return widget->grab().toImage();
}

QImage Shown(QWidget* widget) {
    Settle();
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);  // as grab() gives it
}

QRgb PixelAt(QWidget* widget, int x, int y) {
    return Grab(widget).pixel(x, y) & 0xFFFFFF;
}

void MoveMouseInto(QWidget* widget, QPoint pos) {
    QWindow* window = widget->window()->windowHandle();
    QTest::mouseMove(window, widget->mapTo(widget->window(), pos));
    Settle();
}

void MoveMouseOutOf(QWidget* widget) {
    // The host's top-left corner is outside every control placed in it. Qt drops a move to
    // where it last saw the mouse, so go there in two moves.
    QWindow* window = widget->window()->windowHandle();
    QTest::mouseMove(window, QPoint(2, 2));
    QTest::mouseMove(window, QPoint(1, 1));
    Settle();
}

void SendWheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers) {
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    // Delivered straight to the widget and handled before this returns, so no Settle() is needed
    // for the control's reaction.
    QApplication::sendEvent(widget, &event);
}

PaintRecorder::PaintRecorder(QWidget* widget) {
    widget->installEventFilter(this);
}

bool PaintRecorder::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        regions.push_back(static_cast<QPaintEvent*>(event)->region());
    }
    // Returning true would swallow the event and the widget would not paint.
    return false;
}

void Settle() {
    // Handling one event can post another; the fixed number of rounds ends even if a widget keeps
    // posting.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

}  // namespace murmova::test

int main(int argc, char** argv) {
    // The kit is tested on the offscreen platform, also when ctest lists the tests.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Must precede the QApplication constructor, which picks the platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
