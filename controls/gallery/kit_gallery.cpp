/*
 * Lays out the custom controls in a window of fixed size, one captioned cell per state, and
 * renders them to an image without a real mouse or keyboard. The constructor builds the sections,
 * and Place makes each control a child of the gallery. Controls to be shown hovered are listed in
 * m_hovered; focus and press are stored in m_stages as pairs of enter and leave actions.
 * Screenshot sends the hover events, grabs the whole window, then runs the stages one by one and
 * paints each control's own picture over its cell, because only one widget can hold the focus at a
 * time.
 */
#include "controls/gallery/kit_gallery.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "controls/vel_button.h"
#include "controls/vel_edit.h"
#include "controls/vel_pad.h"
#include "controls/vel_slider.h"
#include "controls/vel_static.h"

namespace murmova {
namespace {

constexpr int kWidth = 790;
constexpr int kHeight = 440;
const QColor kBackground(242, 240, 236);
const QColor kCaption(90, 90, 96);

// The main window's slider colours for speed, repetition and volume.
const QColor kWineFill(150, 107, 112);
const QColor kWineFillFocused(92, 29, 40);

// Passes the six picture numbers on in LoadBitmaps order, with -1 for a slot that has no picture.
// The button has no parent yet; Place has to be called on it, or nothing owns it. The same holds
// for MakeSlider and MakeEdit.
CVelButton* MakeButton(const QString& text, std::array<int, 6> pictures, bool framed) {
    auto* button = new CVelButton;
    button->setText(text);
    button->LoadBitmaps(pictures[0], pictures[1], pictures[2], pictures[3], pictures[4],
                        pictures[5]);
    button->SetFramed(framed);
    return button;
}

// The range goes first because a Qt slider clamps its value to the current range: with the default
// maximum of 99, a value of 100 meant for a range of 200 would become 99.
CVelSlider* MakeSlider(int max, int value) {
    auto* slider = new CVelSlider;
    slider->setRange(0, max);
    slider->setPageStep(1);
    slider->setValue(value);
    return slider;
}

CVelEdit* MakeEdit(const QString& text) {
    auto* edit = new CVelEdit;
    edit->setAlignment(Qt::AlignCenter);
    edit->setText(text);
    return edit;
}

}  // namespace

KitGallery::KitGallery(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Murmova control kit"));
    // All cells below use absolute pixel positions, so a new one has to fit inside this size.
    setFixedSize(kWidth, kHeight);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBackground);
    setPalette(colours);
    // Has Qt paint the Window colour even when the gallery is a child of another widget, which
    // would otherwise show through.
    setAutoFillBackground(true);

    AddButtons();
    AddSliders();
    AddEdits();
    AddStatics();
    AddPad();
}

void KitGallery::AddTitle(const QString& text, QPoint at) {
    auto* title = new CVelStatic(this);
    title->setText(text);
    title->setGeometry(QRect(at, QSize(300, 17)));
}

// Centres the text below a cell in a strip 10 pixels wider on either side, so that it may be
// longer than the control is wide. QRect::bottom() is the last row inside the rectangle: for a
// cell at y 36 with height 32 it is 67, and the caption starts at 70.
void KitGallery::AddCaption(const QString& text, const QRect& under) {
    auto* caption = new QWidget(this);
    caption->setGeometry(under.left() - 10, under.bottom() + 3, under.width() + 20, 13);
    auto* label = new CVelStatic(caption);
    label->setText(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setGeometry(caption->rect());
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, kCaption);
    label->setPalette(colours);
}

// setParent hands ownership to the gallery and makes the geometry relative to it, which Screenshot
// relies on. Qt shows such children together with their parent; a control placed after the gallery
// is visible would need its own show().
void KitGallery::Place(QWidget* control, const QRect& geometry, const QString& caption) {
    control->setParent(this);
    control->setGeometry(geometry);
    AddCaption(caption, geometry);
}

// Sends the enter event directly, so the real pointer can be anywhere. No leave event follows: the
// control is still hovered when its stage is grabbed later.
void KitGallery::Hover(QWidget* control) {
    const QPointF centre(control->width() / 2.0, control->height() / 2.0);
    QEnterEvent enter(centre, centre, control->mapToGlobal(centre));
    QApplication::sendEvent(control, &enter);
}

// Only records the actions; nothing gets the focus until Screenshot runs them. The Tab reason
// presents it as keyboard focus. The lambdas hold a bare pointer, so the control has to live as
// long as the stage.
void KitGallery::StageFocus(QWidget* control) {
    m_stages.push_back({control, [control] { control->setFocus(Qt::TabFocusReason); },
                        [control] { control->clearFocus(); }});
}

// Records a left click split in two: the press is the enter action and the release the leave
// action, so the button does not stay down after its picture is taken.
void KitGallery::StagePress(QWidget* control) {
    auto send = [control](QEvent::Type type) {
        const QPointF centre(control->width() / 2.0, control->height() / 2.0);
        // The second button argument is the state after the event, as Qt defines it: left is held
        // after a press and no button after a release.
        QMouseEvent event(type, centre, control->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(control, &event);
    };
    // Both actions copy send, and with it the control pointer, because they run long after this
    // method has returned.
    m_stages.push_back({control, [send] { send(QEvent::MouseButtonPress); },
                        [send] { send(QEvent::MouseButtonRelease); }});
}

void KitGallery::AddButtons() {
    AddTitle(QStringLiteral("CVelButton"), {16, 12});
    const std::array<int, 6> none{-1, -1, -1, -1, -1, -1};
    const std::array<int, 6> plain{9100, 9101, 9102, -1, -1, -1};
    const std::array<int, 6> lit{9100, 9101, 9102, 9103, 9104, 9105};

    int x = 16;
    for (const char* state : {"framed text", "hover", "pressed", "focus"}) {
        CVelButton* button = MakeButton(QStringLiteral("終了"), none, true);
        Place(button, QRect(x, 36, 84, 32), QString::fromUtf8(state));
        if (QLatin1String(state) == QLatin1String("hover")) {
            m_hovered.push_back(button);
        } else if (QLatin1String(state) == QLatin1String("pressed")) {
            // A button is pressed with the pointer over it, so this cell gets both the hover and
            // the press.
            m_hovered.push_back(button);
            StagePress(button);
        } else if (QLatin1String(state) == QLatin1String("focus")) {
            StageFocus(button);
        }
        x += 96;
    }
    for (const char* state : {"picture", "hover", "pressed"}) {
        CVelButton* button = MakeButton(QString(), plain, false);
        Place(button, QRect(x, 36, 88, 32), QString::fromUtf8(state));
        if (QLatin1String(state) != QLatin1String("picture")) {
            m_hovered.push_back(button);
        }
        if (QLatin1String(state) == QLatin1String("pressed")) {
            StagePress(button);
        }
        x += 100;
    }

    x = 16;
    for (const char* state : {"lit", "lit, hover", "lit, pressed"}) {
        CVelButton* button = MakeButton(QString(), lit, false);
        button->SetLit(true);
        Place(button, QRect(x, 100, 88, 32), QString::fromUtf8(state));
        if (QLatin1String(state) != QLatin1String("lit")) {
            m_hovered.push_back(button);
        }
        if (QLatin1String(state) == QLatin1String("lit, pressed")) {
            StagePress(button);
        }
        x += 100;
    }
    // Lit, but with -1 in the last three slots, so the frame has to go with the ordinary pictures.
    // The cell is 2 pixels larger on each side than the 88 x 32 ones and starts 2 higher, which
    // keeps it centred on the row.
    CVelButton* marked = MakeButton(QString(), plain, true);
    marked->SetLit(true);
    Place(marked, QRect(x, 98, 92, 36), QStringLiteral("lit, no lit picture"));
    x += 116;

    for (const char* state : {"round", "lit", "hover", "focus"}) {
        auto* round = new CVelButton;
        round->SetRound(true);
        // Only the first cell is unlit; the hover and focus cells show the lit button in those
        // states.
        round->SetLit(QLatin1String(state) != QLatin1String("round"));
        Place(round, QRect(x, 100, 32, 32), QString::fromUtf8(state));
        if (QLatin1String(state) == QLatin1String("hover")) {
            m_hovered.push_back(round);
        } else if (QLatin1String(state) == QLatin1String("focus")) {
            StageFocus(round);
        }
        x += 56;
    }
}

void KitGallery::AddSliders() {
    AddTitle(QStringLiteral("CVelSlider"), {16, 160});
    CVelSlider* plain = MakeSlider(50, 20);
    Place(plain, QRect(16, 184, 177, 17), QStringLiteral("normal"));

    CVelSlider* hovered = MakeSlider(50, 30);
    Place(hovered, QRect(209, 184, 177, 17), QStringLiteral("hover"));
    m_hovered.push_back(hovered);

    CVelSlider* focused = MakeSlider(50, 40);
    Place(focused, QRect(402, 184, 177, 17), QStringLiteral("focus"));
    StageFocus(focused);

    CVelSlider* wine = MakeSlider(200, 100);
    wine->SetFillColors(kWineFill, kWineFillFocused);
    Place(wine, QRect(16, 224, 177, 17), QStringLiteral("main window colours"));

    CVelSlider* centred = MakeSlider(50, 38);
    centred->SetCenterFill(true);
    Place(centred, QRect(209, 224, 177, 17), QStringLiteral("centre fill"));

    // Minimum and maximum are both 0, which exercises drawing the handle and fill when the range
    // has no length.
    CVelSlider* empty = MakeSlider(0, 0);
    Place(empty, QRect(402, 224, 95, 17), QStringLiteral("empty range"));
}

void KitGallery::AddEdits() {
    AddTitle(QStringLiteral("CVelEdit"), {16, 266});
    int x = 16;
    struct Cell {
        const char* text;
        const char* caption;
    };
    for (const Cell cell : {Cell{"2.0", "normal"}, Cell{"100", "hover"}, Cell{"3.14", "editing"},
                            Cell{"∞", "read-only"}, Cell{"0.3", "left"}}) {
        CVelEdit* edit = MakeEdit(QString::fromUtf8(cell.text));
        Place(edit, QRect(x, 290, 42, 20), QString::fromUtf8(cell.caption));
        // Plain ASCII captions can be compared as Latin-1; the cell texts go through fromUtf8
        // because one of them is not ASCII.
        const QLatin1String caption(cell.caption);
        if (caption == QLatin1String("hover")) {
            m_hovered.push_back(edit);
        } else if (caption == QLatin1String("editing")) {
            StageFocus(edit);
        } else if (caption == QLatin1String("read-only")) {
            edit->setReadOnly(true);
        } else if (caption == QLatin1String("left")) {
            edit->setAlignment(Qt::AlignLeft);
        }
        x += 74;
    }
}

void KitGallery::AddStatics() {
    AddTitle(QStringLiteral("CVelStatic"), {16, 334});
    struct Cell {
        const char* text;
        Qt::Alignment alignment;
        const char* caption;
    };
    int x = 16;
    for (const Cell cell : {Cell{"音量 volume", Qt::AlignLeft, "left"},
                            Cell{"速度 speed", Qt::AlignHCenter, "centred"},
                            Cell{"回数 repeats", Qt::AlignRight, "right"}}) {
        auto* label = new CVelStatic;
        label->setText(QString::fromUtf8(cell.text));
        label->setAlignment(cell.alignment);
        Place(label, QRect(x, 360, 120, 16), QString::fromUtf8(cell.caption));
        x += 136;
    }
    for (bool hover : {false, true}) {
        auto* picture = new CVelStatic;
        picture->LoadBitmaps(9100, 9101);
        // Eight pixels above the text labels: 352 + 16 and 360 + 8 both give 368, so pictures and
        // labels share one centre line.
        Place(picture, QRect(x, 352, 88, 32),
              hover ? QStringLiteral("picture, hover") : QStringLiteral("picture"));
        if (hover) {
            m_hovered.push_back(picture);
        }
        x += 104;
    }
}

void KitGallery::AddPad() {
    AddTitle(QStringLiteral("CVelPad"), {620, 160});
    auto* pad = new CVelPad;
    pad->SetMargin(4);
    pad->SetScale(12, 1, 12);
    pad->LoadBackground(9110);
    CVelEdit* editX = MakeEdit(QString());
    CVelEdit* editY = MakeEdit(QString());
    // The pad takes the address of the value and the edit that belongs to it, so the values are
    // members and not locals of this method. Place later makes the edits children of the gallery,
    // beside the pad.
    pad->SetAxisX(&m_padX, editX);
    pad->SetAxisY(&m_padY, editY);
    Place(pad, QRect(620, 184, 131, 131), QString());
    Place(editX, QRect(620, 330, 60, 20), QStringLiteral("ratio %"));
    Place(editY, QRect(691, 330, 60, 20), QStringLiteral("offset"));
    editX->setText(QStringLiteral("141.42"));
    // The axes are already bound here, and the text was set by code, so the pad is told explicitly
    // to take it over; the same goes for the other axis.
    pad->Sync(editX);
    editY->setText(QStringLiteral("4"));
    pad->Sync(editY);
}

// Qt gives a widget the focus only while its window is active, so the gallery has to be shown and
// active for the focus cells to come out.
QImage KitGallery::Screenshot() {
    for (QWidget* control : m_hovered) {
        Hover(control);
    }
    // Nothing holds the focus in the base picture; each focus is staged in its own cell.
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
    // Taken after the hover events and before any stage, so cells that are staged appear here
    // without focus or press until they are painted over.
    QImage picture = grab().toImage();
    QPainter painter(&picture);
    for (const Stage& stage : m_stages) {
        stage.enter();
        // Lets events that the enter action has queued take effect before the control is grabbed.
        QCoreApplication::processEvents();
        // The controls are direct children, so their geometry is also their place in the picture.
        // Only the control's own rectangle is replaced; its caption stays from the base picture.
        painter.drawImage(stage.widget->geometry().topLeft(), stage.widget->grab().toImage());
        // Undone before the next stage starts, so that no two staged states overlap.
        stage.leave();
    }
    return picture;
}

}  // namespace murmova
