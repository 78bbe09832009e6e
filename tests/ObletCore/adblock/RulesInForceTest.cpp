/*
 * Pins down two behaviours of a rules snapshot: the one-way comparison telling whether newer rules
 * block something that older ones let through, and the round trip through a JSON file. The
 * comparison runs over a table of before and after snapshots built from one base value by small
 * edits. The file test writes good rules through the snapshot itself and bad text through
 * AtomicFile, always to the same path in a temporary folder, so its steps depend on their order.
 */
#include "ObletCore/adblock/RulesInForce.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using oblet::RulesInForce;

// The braces fill blocking, allowedSites and lists in that order; the list name carries its
// version, so a refreshed list counts as a different entry.
const RulesInForce kHostsOnly{true, {}, {"hosts@100-5"}};

// Takes the rules by value, so the edit lands on a copy and the shared constant stays as it was
// for the other rows.
RulesInForce with(RulesInForce rules, const std::function<void(RulesInForce&)>& change) {
    change(rules);
    return rules;
}

// Every way the rules change, and whether a page loaded before could have been let
// through something the rules now block.
TEST(RulesInForceTest, BlocksMoreExactlyWhenSomethingLetThroughBeforeIsBlockedNow) {
    struct Case {
        const char* name;
        RulesInForce before;
        RulesInForce after;
        bool blocksMore;
    };
    const RulesInForce hostsOff = with(kHostsOnly, [](auto& r) { r.lists.clear(); });
    const RulesInForce allowed = with(kHostsOnly, [](auto& r) { r.allowedSites = {"a.test"}; });
    const RulesInForce off = with(kHostsOnly, [](auto& r) { r.blocking = false; });
    // Turning blocking off leaves the list in place: `off` still holds hosts@100-5. Going from it
    // to `hostsOff` must therefore answer true because blocking was off before, even though the
    // lists only shrank.
    const Case cases[] = {
        {"nothing changed", kHostsOnly, kHostsOnly, false},
        {"a list turned off", kHostsOnly, hostsOff, false},
        {"a list turned back on", hostsOff, kHostsOnly, true},
        {"a list turned on for the first time", kHostsOnly,
         with(kHostsOnly, [](auto& r) { r.lists.insert("easylist@200-9"); }), true},
        {"a list refreshed to other rules", kHostsOnly,
         with(kHostsOnly, [](auto& r) { r.lists = {"hosts@300-6"}; }), true},
        {"a site allowed", kHostsOnly, allowed, false},
        {"a site blocked again", allowed, kHostsOnly, true},
        {"one site blocked again, another allowed", allowed,
         with(kHostsOnly, [](auto& r) { r.allowedSites = {"b.test"}; }), true},
        {"blocking turned off", kHostsOnly, off, false},
        {"blocking turned back on", off, kHostsOnly, true},
        {"blocking back on with fewer lists than before it went off", off, hostsOff, true},
        {"a list turned on while blocking is off", off,
         with(off, [](auto& r) { r.lists.insert("easylist@200-9"); }), false},
        {"a site blocked again while blocking is off",
         with(off, [](auto& r) { r.allowedSites = {"a.test"}; }), off, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The newer rules are the object and the older ones the argument. Swapped, "a list turned
        // off" would compare as a list turned on and give true.
        EXPECT_EQ(c.after.blocksMoreThan(c.before), c.blocksMore);
    }
}

TEST(RulesInForceTest, AFileKeepsTheRulesAndAnUnreadableOneHoldsNone) {
    oblet::test::TempDir folder;
    const auto file = folder.path() / "rules.json";
    // Has to run before the first write, while the path doesn't exist yet.
    EXPECT_EQ(RulesInForce::read(file), std::nullopt) << "missing";
    const RulesInForce rules{false, {"a.test", "b.test"}, {"hosts@100-5", "easylist@200-9"}};
    ASSERT_TRUE(rules.write(file));
    EXPECT_EQ(RulesInForce::read(file), rules);
    // In turn: empty text, cut-off JSON, an array instead of an object, missing keys, and a number
    // where blocking needs a boolean. Each replaces the file before it, so a nullopt can't come
    // from a missing file.
    for (const char* bad : {"", "{", "[]", R"({"blocking":true})", R"({"blocking":1,
        "allowedSites":[],"lists":[]})"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(oblet::AtomicFile::write(file, bad));
        EXPECT_EQ(RulesInForce::read(file), std::nullopt);
    }
}

} // namespace
