// The bottom bar's messages: one order decides which shows, an announcement passes.

#include "mainwnd/bar_message.h"

#include <gtest/gtest.h>

#include <QTest>

#include <optional>
#include <vector>

namespace murmova {
namespace {

// A Set of `kind`, or an announcement where there is no kind.
struct Step {
    // An empty optional selects Announce. In the tables below the inner {} of {{}, "again"} is
    // that empty optional, so the step is an announcement.
    std::optional<BarMessageKind> kind;
    const char* text;
};

constexpr auto kMissing = BarMessageKind::kSoundMissing;
constexpr auto kPaused = BarMessageKind::kPaused;
constexpr auto kRoom = BarMessageKind::kRoomTooLoud;

// Set with an empty text takes the message of that kind down again, which is how the tables end a
// pause or a missing device.
void Apply(CBarMessage& bar, const Step& step) {
    if (step.kind)
        bar.Set(*step.kind, QString::fromUtf8(step.text));
    else
        bar.Announce(QString::fromUtf8(step.text));
}

// window_ must stay declared before bar_. Members are destroyed in reverse order, so the bar
// leaves its parent first; the other way round, the window's destructor would delete a child that
// is not on the heap.
class BarMessage : public ::testing::Test {
  protected:
    QWidget window_;
    CBarMessage bar_{&window_, QPixmap(), 0};
};

TEST_F(BarMessage, TheMostImportantShowsAndAPassingAnnouncementGivesWay) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        const char* shown;  // "" for the hint
    } cases[] = {
        {"nothing", {}, ""},
        {"a pause", {{kPaused, "paused"}}, "paused"},
        {"the device before the pause", {{kPaused, "paused"}, {kMissing, "waiting"}}, "waiting"},
        {"the pause again once the device is back",
         {{kPaused, "paused"}, {kMissing, "waiting"}, {kMissing, ""}},
         "paused"},
        {"an announcement", {{{}, "again"}}, "again"},
        {"no announcement over a pause", {{kPaused, "paused"}, {{}, "again"}}, "paused"},
        {"an announcement dropped by a pause",
         {{{}, "again"}, {kPaused, "paused"}, {kPaused, ""}},
         ""},
        {"an announcement dropped while the device was missing",
         {{{}, "again"}, {kMissing, "waiting"}, {kMissing, ""}},
         ""},
        {"the pause over", {{kPaused, "paused"}, {kPaused, ""}, {{}, "again"}}, "again"},
        {"the room's advice", {{kRoom, "room"}}, "room"},
        {"the pause over the room's advice", {{kRoom, "room"}, {kPaused, "paused"}}, "paused"},
        {"the device over the room's advice", {{kMissing, "waiting"}, {kRoom, "room"}}, "waiting"},
        {"the room's advice after the pause",
         {{kRoom, "room"}, {kPaused, "paused"}, {kPaused, ""}},
         "room"},
        {"an announcement over the room's advice", {{kRoom, "room"}, {{}, "again"}}, "again"},
        {"the room's advice taken down", {{kRoom, "room"}, {kRoom, ""}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bar for each case, so that no message is carried over from the case before.
        CBarMessage bar(&window_, QPixmap(), 0);
        for (const Step& step : c.steps)
            Apply(bar, step);
        // For paused, waiting, then an empty kMissing the bar ends on "paused": the pause was kept
        // beneath the device message. An announcement in its place is lost, and the text ends
        // empty.
        EXPECT_EQ(bar.Text().toStdString(), c.shown);
        // isHidden() reads the bar's own state. isVisible() would be false throughout here,
        // because window_ is not shown in this test.
        EXPECT_EQ(bar.isHidden(), bar.Text().isEmpty()) << "shown while it has a message";
    }
}

TEST_F(BarMessage, AnAnnouncementPassesAndTheHintShowsAgain) {
    // A child counts as visible only while its window is shown, and this test asks isVisible().
    window_.show();
    bar_.Announce(QStringLiteral("again"));
    EXPECT_EQ(bar_.Text(), QStringLiteral("again"));
    EXPECT_TRUE(bar_.isVisible());
    // qWaitFor runs the event loop, which the bar's timing needs, and returns as soon as the text
    // is empty. Ten times the announcement time is just the upper limit for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([this] { return bar_.Text().isEmpty(); },
                                10 * CBarMessage::kAnnouncementTime.count()));
    EXPECT_FALSE(bar_.isVisible());
}

}  // namespace
}  // namespace murmova
