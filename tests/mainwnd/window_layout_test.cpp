/*
 * Checks the table-driven placement of a dialog's controls, using plain widgets in place of real
 * ones. MakeDialog builds them from the template and marks each with its id; ApplyLayout then
 * sizes the dialog and moves the marked children, which FindControl fetches by id for comparison.
 * The built-in table is matched to the template by index, so both must keep one order. Hand-made
 * tables cover the skipping and ending rules.
 */
#include "mainwnd/window_layout.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "mainwnd/dialog_template.h"

namespace murmova {
namespace {

// A bare dialog with one plain widget per control of template 102, the
// statics hidden, each placed where the template's dialog units would put it.
std::unique_ptr<QWidget> MakeDialog() {
    auto dialog = std::make_unique<QWidget>();
    for (int i = 0; i < g_mainDialogTemplate.controlCount; ++i) {
        const DialogControlTemplate& c = g_mainDialogTemplate.controls[i];
        // The dialog owns its children, so destroying the returned pointer frees them too.
        auto* control = new QWidget(dialog.get());
        SetControlId(control, c.id);
        control->setGeometry(c.x, c.y, c.width, c.height);
        control->setVisible(c.visible);
    }
    return dialog;
}

int TableLength(const WindowLayoutItem* items) {
    int n = 0;
    // All five fields must be zero to end the count; an entry such as {0, 5, 5, 5, 5} is still
    // counted.
    while (items[n].id != 0 || items[n].x != 0 || items[n].y != 0 || items[n].width != 0 ||
           items[n].height != 0)
        ++n;
    return n;
}

TEST(WindowLayout, TableFollowsTheTemplateOrder) {
    // Fatal, because the loop indexes the table by the template's count.
    ASSERT_EQ(TableLength(g_windowLayoutItem), g_mainDialogTemplate.controlCount);
    for (int i = 0; i < g_mainDialogTemplate.controlCount; ++i)
        EXPECT_EQ(g_windowLayoutItem[i].id, g_mainDialogTemplate.controls[i].id) << "entry " << i;
}

TEST(WindowLayout, ClientAreaIsTheBackgroundPicture) {
    EXPECT_EQ(g_windowLayoutWH.width, 528);
    EXPECT_EQ(g_windowLayoutWH.height, 446);
    auto dialog = MakeDialog();
    dialog->move(40, 30);
    ApplyLayout(dialog.get());
    // The table holds the outer size: 528 - 6 = 522 and 446 - 32 = 414 remain for the client area.
    EXPECT_EQ(dialog->size(), QSize(522, 414));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->pos(), QPoint(40, 30));
}

TEST(WindowLayout, EveryControlAtItsTablePositionHiddenOnesStayHidden) {
    auto dialog = MakeDialog();
    ApplyLayout(dialog.get());
    for (int i = 0; i < g_mainDialogTemplate.controlCount; ++i) {
        const WindowLayoutItem& item = g_windowLayoutItem[i];
        SCOPED_TRACE(item.id);
        QWidget* control = FindControl(dialog.get(), item.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), QRect(item.x, item.y, item.width, item.height));
        // The dialog is never shown, so isVisible() would be false throughout; isVisibleTo tells
        // whether the control would appear along with its dialog.
        EXPECT_EQ(control->isVisibleTo(dialog.get()), g_mainDialogTemplate.controls[i].visible);
    }
}

TEST(WindowLayout, MissingIdsAreSkippedAndOnlyAnAllZeroEntryEndsTheTable) {
    auto dialog = MakeDialog();
    const WindowLayoutWH size = {200, 150};
    const WindowLayoutItem items[] = {
        {4242, 1, 2, 3, 4},              // no such control
        {kIdExit, 10, 11, 12, 13},       // applied after the missing one
        {0, 5, 5, 5, 5},                 // id 0 alone does not end the table
        {kIdPlayback, 20, 21, 22, 23},   // still applied
        {0, 0, 0, 0, 0},                 // the end
        {kIdRecording, 30, 31, 32, 33},  // never reached
    };
    const QRect recordingBefore = FindControl(dialog.get(), kIdRecording)->geometry();
    ApplyLayout(dialog.get(), size, items);
    // The same deductions apply to a size passed in: 200 - 6 = 194 and 150 - 32 = 118.
    EXPECT_EQ(dialog->size(), QSize(194, 118));
    EXPECT_EQ(FindControl(dialog.get(), kIdExit)->geometry(), QRect(10, 11, 12, 13));
    EXPECT_EQ(FindControl(dialog.get(), kIdPlayback)->geometry(), QRect(20, 21, 22, 23));
    EXPECT_EQ(FindControl(dialog.get(), kIdRecording)->geometry(), recordingBefore);
}

TEST(WindowLayout, NullDialogAndUnmarkedChildrenAreLeftAlone) {
    ApplyLayout(nullptr);
    QWidget dialog;
    auto* unmarked = new QWidget(&dialog);
    unmarked->setGeometry(1, 2, 3, 4);
    // The first entry has id 0 but is not the end, so it would move the child if a missing mark
    // were taken for id 0.
    const WindowLayoutItem items[] = {{0, 9, 9, 9, 9}, {0, 0, 0, 0, 0}};
    ApplyLayout(&dialog, g_windowLayoutWH, items);
    EXPECT_EQ(unmarked->geometry(), QRect(1, 2, 3, 4));
    EXPECT_EQ(FindControl(&dialog, 0), nullptr);
}

}  // namespace
}  // namespace murmova
