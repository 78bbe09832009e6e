/*
 * Tests the two rules that act on idle tabs: TabSleep::pick chooses tabs to put to sleep, and
 * AutoArchive::due chooses tabs to archive. Both take plain TabFacts, a limit and an explicit
 * "now" and return tab ids, so tables of cases cover them without a running clock. They differ in
 * order and in what they exempt: pick returns the newest first and may take pinned tabs but not
 * sleeping ones, while due keeps the input order and may take sleeping tabs but not pinned ones.
 * The last two tests repeat both rules with extreme saved dates.
 */
#include "ObletCore/library/AutoArchive.h"
#include "ObletCore/library/TabSleep.h"
#include "tests/support/FarDates.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using V = std::vector<int>;

const Date kRulesNow = LibraryDate::fromSeconds(1'000'000);

// A background tab idle for `idle`.
TabFacts tab(int id, std::chrono::duration<double> idle, bool shown = false, bool pinned = false,
             bool busy = false, bool asleep = false) {
    // A negative idle time puts lastActive after "now", which the future-date cases rely on.
    auto lastActive = kRulesNow - std::chrono::duration_cast<Date::duration>(idle);
    return TabFacts{id, lastActive, shown, pinned, busy, asleep};
}

// The tabs are ordered by last activity, the keepAwake most recent candidates are spared, and the
// idle limit is applied to the rest. In the last case tab 1, idle 10 s, uses up the one spared
// place, so tab 2 at 5000 s is picked against a limit of 900. Were the idle test first, tab 2
// would be the one spared and nothing would be picked.
TEST(TabSleep, PicksIdleBackgroundTabsNewestFirstSparingTheRecent) {
    // With five spared, tabs 1 to 5 stay awake although each is past 900 s, and just tab 6 is
    // left.
    std::vector<TabFacts> six = {tab(1, 1000s), tab(2, 2000s), tab(3, 3000s),
                                 tab(4, 4000s), tab(5, 5000s), tab(6, 6000s)};
    struct Case {
        const char* name;
        std::vector<TabFacts> facts;
        int keepAwake;
        double idleFor;
        V picked;
    } cases[] = {
        {"memory pressure takes every candidate newest first",
         {tab(1, 10s), tab(2, 5s), tab(3, 20s)},
         0,
         0,
         {2, 1, 3}},
        {"negative keepAwake acts as zero", {tab(1, 10s), tab(2, 5s)}, -3, 0, {2, 1}},
        {"five spared of six idle", six, 5, 900, {6}},
        {"idle for exactly the limit qualifies", {tab(1, 900s)}, 0, 900, {1}},
        {"idle for less stays", {tab(1, 899s)}, 0, 900, {}},
        {"shown, busy and sleeping tabs are never picked",
         {tab(1, 9000s, true), tab(2, 9000s, false, false, true),
          tab(3, 9000s, false, false, false, true), tab(4, 9000s, false, true)},
         0,
         0,
         {4}},
        {"equal times keep their input order",
         {tab(7, 50s), tab(3, 50s), tab(5, 10s)},
         0,
         0,
         {5, 7, 3}},
        {"a future lastActive only with a negative limit",
         {tab(1, -100s), tab(2, 1000s)},
         0,
         0,
         {2}},
        {"a future lastActive with a limit below its idle time", {tab(1, -100s)}, 0, -200, {1}},
        {"spared tabs count before the idle test", {tab(1, 10s), tab(2, 5000s)}, 1, 900, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TabSleep::pick(c.facts, c.keepAwake, std::chrono::duration<double>(c.idleFor),
                                 kRulesNow),
                  c.picked);
    }
}

// The limit is inclusive, as for sleep: 43200 s idle is due at a limit of 43200, and 3599 s isn't
// at 3600. A limit of zero or less turns archiving off, however long a tab has been idle.
TEST(AutoArchive, PicksIdleUnpinnedBackgroundTabsInInputOrder) {
    struct Case {
        const char* name;
        std::vector<TabFacts> facts;
        double after;
        V due;
    } cases[] = {
        {"zero means never", {tab(1, 1e9s)}, 0, {}},
        {"negative means never", {tab(1, 1e9s)}, -5, {}},
        {"input order kept", {tab(3, 50000s), tab(1, 90000s), tab(2, 43200s)}, 43200, {3, 1, 2}},
        {"sleeping tabs may go, pinned shown busy may not",
         {tab(1, 1e6s, false, false, false, true), tab(2, 1e6s, false, true), tab(3, 1e6s, true),
          tab(4, 1e6s, false, false, true)},
         3600,
         {1}},
        {"just short of the limit stays", {tab(1, 3599s)}, 3600, {}},
        {"a future lastActive is never due", {tab(1, -10s)}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AutoArchive::due(c.facts, std::chrono::duration<double>(c.after), kRulesNow),
                  c.due);
    }
    // Pins the values and their order. The first, 0, is the one that due treats as never.
    EXPECT_EQ(std::vector<int>(AutoArchive::kChoices.begin(), AutoArchive::kChoices.end()),
              (V{0, 12, 24, 168, 720}));
}

// Last-active dates as a saved session gives them back (seconds since 2001), with the
// idle time's overflow in mind: "now" is in 2024. A tab shown ahead of the clock's now is
// not long idle.
const Date kNow2024 = LibraryDate::fromSeconds(7.5e8);

TEST(TabSleep, ATabLastActiveAtAFarSavedDateSleepsWhenLongIdle) {
    for (const auto& c : test::kFarDates) {
        SCOPED_TRACE(c.name);
        const std::vector<TabFacts> facts = {{1, LibraryDate::fromSeconds(c.saved)},
                                             {2, kNow2024 - 1h}};
        // Tab 2 has been idle for an hour, past the 15 minutes. A far past date puts tab 1 behind
        // it; a date ahead of now leaves tab 1 out.
        EXPECT_EQ(TabSleep::pick(facts, 0, 15min, kNow2024), (c.ahead ? V{2} : V{2, 1}));
        // With one spared, a date ahead makes tab 1 the most recent, so tab 2 is still picked.
        // Otherwise tab 2 is spared and tab 1 is picked.
        EXPECT_EQ(TabSleep::pick(facts, 1, 15min, kNow2024), (c.ahead ? V{2} : V{1}))
            << "the most recent one is spared";
    }
}

TEST(AutoArchive, ATabLastActiveAtAFarSavedDateIsDueWhenLongIdle) {
    for (const auto& c : test::kFarDates) {
        SCOPED_TRACE(c.name);
        const std::vector<TabFacts> facts = {{1, LibraryDate::fromSeconds(c.saved)},
                                             {2, kNow2024 - 1h}};
        // Tab 2, idle for one hour, is under both limits, so the result depends on tab 1 alone.
        EXPECT_EQ(AutoArchive::due(facts, 12h, kNow2024), (c.ahead ? V{} : V{1}));
        EXPECT_EQ(AutoArchive::due(facts, 720h, kNow2024), (c.ahead ? V{} : V{1}));
    }
}

} // namespace
} // namespace oblet
