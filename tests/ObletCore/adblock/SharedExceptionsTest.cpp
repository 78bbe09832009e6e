/*
 * Exercises how converted WebKit rule lists are split into rules, gathered into groups, given the
 * exceptions of lists outside their group, and named. Most tests turn filter text into JSON with
 * RuleConverter, pass it to SharedExceptions with groups given as indexes into the list vector,
 * and compare the resulting order of rules. Order carries the meaning, since an
 * ignore-previous-rules action undoes only what stands before it. The identifier tests check that
 * a group's name moves with its lists and with the exceptions it takes from outside, and with
 * nothing else they vary.
 */
#include "ObletCore/adblock/SharedExceptions.h"

#include "ObletCore/adblock/RuleConverter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace oblet {
namespace {

using nlohmann::json;
using RuleConverter::Format;

// The url-filter and action type of each rule, in order: what WebKit reads in sequence.
std::vector<std::string> sequence(const std::string& listJson) {
    std::vector<std::string> out;
    // Expects a valid list in which each rule has both keys: parse throws on bad text, and the
    // lookups on a const value don't create what is missing. A rule with url-filter "aaa" and type
    // "block" comes out as "aaa block".
    for (const json& rule : json::parse(listJson)) {
        out.push_back(rule["trigger"]["url-filter"].get<std::string>() + " " +
                      rule["action"]["type"].get<std::string>());
    }
    return out;
}

TEST(SharedExceptionsTest, RulesAreSplitAtTopLevelOnly) {
    // The first filter decodes to a"}],{ and so holds an escaped quote followed by what looks like
    // the end of a rule. A splitter that counted brackets without following strings and escapes
    // would cut there. The selector of the second rule does the same with quoted square brackets.
    const std::string list = R"([{"trigger":{"url-filter":"a\"}],{"},"action":{"type":"block"}},)"
                             R"( {"trigger":{"url-filter":".*"},"action":{"type":)"
                             R"("css-display-none","selector":"a[x=\"]\"], .b"}}])";
    auto rules = SharedExceptions::rulesOf(list);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(json::parse(rules[0])["trigger"]["url-filter"], "a\"}],{");
    EXPECT_EQ(json::parse(rules[1])["action"]["selector"], "a[x=\"]\"], .b");
    // An empty array gives the same empty result as text that is no list, so callers can't tell
    // the two apart by it.
    for (std::string_view bad : {"", "{}", "not json", "[]"}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_TRUE(SharedExceptions::rulesOf(bad).empty());
    }
}

TEST(SharedExceptionsTest, OtherListsExceptionsGoBeforeOwnExceptionsAndImportantBlocks) {
    struct Case {
        std::string own;    // list text
        std::string others; // another list's text
        std::vector<std::string> sequence;
    };
    // In the first row the other list's ccc block stays behind and only aaa-y crosses. It lands
    // after aaa, which it may undo, and before bbb, which is important and has to survive. The
    // last row has no exception of its own to mark the place: bbb's exception must still go
    // between the two blocks, or it would cancel the important one.
    const std::vector<Case> cases = {
        {"aaa\n@@aaa-x\nbbb$important\n",
         "ccc\n@@aaa-y\n",
         {"aaa block", "aaa-y ignore-previous-rules", "aaa-x ignore-previous-rules", "bbb block"}},
        {"aaa\n##.ad\n",
         "@@aaa-y\n",
         {".* css-display-none", "aaa block", "aaa-y ignore-previous-rules"}},
        // The "generichide" rules of both lists turn the generic hiding off, before any
        // block; they are no exceptions to splice.
        {"aaa\n##.ad\n@@||nohide.test^$generichide\n@@aaa-x\n",
         "@@aaa-y\n##.other\n@@||elsewhere.test^$generichide\n",
         {".* css-display-none", ".* ignore-previous-rules", ".* ignore-previous-rules",
          "aaa block", "aaa-y ignore-previous-rules", "aaa-x ignore-previous-rules"}},
        {"aaa\n", "ccc\n", {"aaa block"}},
        {"aaa\nbbb$important\n",
         "@@bbb\n",
         {"aaa block", "bbb ignore-previous-rules", "bbb block"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        const auto own = RuleConverter::convert(c.own, Format::abp).json;
        const auto other = RuleConverter::convert(c.others, Format::abp).json;
        // Group {0} holds the own list alone, which makes the list at index 1 an outside one that
        // gives only its exceptions.
        auto joined = SharedExceptions::joined({{"own@1", own}, {"other@1", other}}, {0});
        EXPECT_EQ(sequence(joined.json), c.sequence);
        EXPECT_EQ(joined.dropped, 0u);
    }
}

TEST(SharedExceptionsTest, IdentifierChangesOnlyWhenAnotherListsExceptionsChange) {
    const auto own = RuleConverter::convert("aaa\n", Format::abp).json;
    const auto plain = RuleConverter::convert("ccc\n", Format::abp).json;
    const auto plainChanged = RuleConverter::convert("ddd\n", Format::abp).json;
    const auto excepting = RuleConverter::convert("ccc\n@@aaa-y\n", Format::abp).json;
    const auto exceptingMore = RuleConverter::convert("ccc\n@@aaa-y\n@@aaa-z\n", Format::abp).json;
    const auto blocksChanged = RuleConverter::convert("eee\n@@aaa-y\n", Format::abp).json;
    // Puts the two lists in separate groups and returns the name of the first group. The other
    // list is called other@1 in every call, so a different result can come only from its text.
    auto ownId = [&](const std::string& other) {
        return SharedExceptions::identifiers({{"own@1", own}, {"other@1", other}}, {{0}, {1}})[0];
    };
    EXPECT_EQ(ownId(plain), "own@1");
    EXPECT_EQ(ownId(plainChanged), "own@1");
    EXPECT_TRUE(ownId(excepting).starts_with("own@1+x"));
    EXPECT_NE(ownId(excepting), ownId(exceptingMore));
    // The two texts differ in the block, ccc against eee, but share the exception aaa-y. Blocks
    // never reach the own list, so its name must not change with them.
    EXPECT_EQ(ownId(excepting), ownId(blocksChanged));
    // The list with the exceptions doesn't carry its own twice.
    EXPECT_EQ(
        SharedExceptions::identifiers({{"own@1", own}, {"other@1", excepting}}, {{0}, {1}})[1],
        "other@1");
}

TEST(SharedExceptionsTest, ExceptionsPastWebKitsLimitAreLeftOutAndCounted) {
    std::string own = "[";
    // Stops one rule short of the limit, which leaves room for exactly one exception. The comma
    // goes before every rule but the first, to keep the array valid JSON.
    for (std::size_t k = 0; k + 1 < RuleConverter::kMaxRules; ++k) {
        own += std::string(k ? "," : "") +
               R"({"trigger":{"url-filter":"a"},"action":{"type":"block"}})";
    }
    own += "]";
    const std::string exception =
        R"({"trigger":{"url-filter":"b"},"action":{"type":"ignore-previous-rules"}})";
    // The three exceptions are identical, yet each is counted: one fits and two are dropped.
    // Duplicates aren't folded into one.
    auto joined = SharedExceptions::withExceptions(own, {exception, exception, exception});
    EXPECT_EQ(joined.added, 1u);
    EXPECT_EQ(joined.dropped, 2u);
    EXPECT_EQ(SharedExceptions::rulesOf(joined.json).size(), RuleConverter::kMaxRules);
}

// A group keeps what each list did alone, but for generic hiding: the "generichide" rules
// of every list, its own and those outside, follow the generic hiding of all its lists
// (with exceptions of its own or not) and precede every block; exceptions of every list
// undo every block, and important blocks come after them all.
TEST(SharedExceptionsTest, AMergedGroupKeepsEachListsRulesInTheirPlaces) {
    const auto first = RuleConverter::convert("aaa\n##.one\n##.cond\nex.test#@#.cond\n"
                                              "site.test##.local\n@@aaa-x\niii$important\n",
                                              Format::abp)
                           .json;
    const auto second =
        RuleConverter::convert("bbb\n##.two\n@@||nohide.test^$generichide\n", Format::abp).json;
    const auto outside =
        RuleConverter::convert("ccc\n@@ccc-y\n##.three\n@@||other.test^$generichide\n", Format::abp)
            .json;
    const std::vector<SharedExceptions::List> lists = {
        {"first@1", first}, {"second@1", second}, {"outside@1", outside}};
    // Lists 0 and 1 merge whole, while list 2 stays outside and adds only its generichide rule and
    // ccc-y. Its ccc block and its .three hiding must not appear.
    const auto joined = SharedExceptions::joined(lists, SharedExceptions::Group{0, 1});
    EXPECT_EQ(joined.added, 2u) << "the outside list's generichide rule and exception";
    const json rules = json::parse(joined.json);
    const auto order = sequence(joined.json);
    // Six rules of the first list, three of the second and two from outside make 11. The line
    // ex.test#@#.cond gives no rule of its own, as it becomes a condition on the .cond hiding.
    // Stopping here on a mismatch also keeps the indexing below within range.
    ASSERT_EQ(order.size(), 11u) << joined.json;
    std::vector<std::string> hidden;
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(order[k], ".* css-display-none");
        hidden.push_back(rules[k]["action"]["selector"]);
    }
    EXPECT_EQ(hidden, (std::vector<std::string>{".one", ".cond", ".two"}));
    EXPECT_EQ(rules[1]["trigger"]["unless-domain"], json({"*ex.test"}));
    // Among the generichide rules, the group's own comes first and the outside one follows.
    EXPECT_EQ(rules[3]["trigger"]["if-domain"], json({"*nohide.test"}));
    EXPECT_EQ(rules[4]["trigger"]["if-domain"], json({"*other.test"}));
    // The site hiding is looked up in the first list's own conversion, so the test doesn't fix the
    // filter the converter writes for a site. It keeps its place between aaa and bbb, because the
    // lists follow one another in group order. Of the exceptions, the outside one precedes the
    // group's own.
    EXPECT_EQ(std::vector<std::string>(order.begin() + 3, order.end()),
              (std::vector<std::string>{".* ignore-previous-rules", ".* ignore-previous-rules",
                                        "aaa block", sequence(first)[3] /* site hiding */,
                                        "bbb block", "ccc-y ignore-previous-rules",
                                        "aaa-x ignore-previous-rules", "iii block"}));
    EXPECT_EQ(rules[6]["action"]["selector"], ".local");
}

// Every group, whichever lists it holds, turns generic hiding off on the "generichide"
// sites of every list; its identifier changes with those sites.
TEST(SharedExceptionsTest, AGenerichideSiteOfAnyListTurnsOffTheGenericHidingOfEveryGroup) {
    const auto hiding = RuleConverter::convert("##.one\n##.cond\nex.test#@#.cond\n||ads.test^\n"
                                               "site.test##.local\n@@||ok.test^\n",
                                               Format::abp)
                            .json;
    const auto turning =
        RuleConverter::convert("@@||nohide.test^$generichide\n||b.test^\n", Format::abp).json;
    const auto turningElsewhere =
        RuleConverter::convert("@@||elsewhere.test^$generichide\n||b.test^\n", Format::abp).json;
    const auto plain = RuleConverter::convert("||b.test^\n", Format::abp).json;
    const auto joined =
        SharedExceptions::joined({{"hiding@1", hiding}, {"turning@1", turning}}, {0});
    // Only the generichide rule crosses over; the ||b.test^ block of the other list doesn't.
    EXPECT_EQ(joined.added, 1u);
    EXPECT_EQ(joined.dropped, 0u);
    const json rules = json::parse(joined.json);
    // In the hiding list alone, the block is at index 1, the site hiding at 3 and the exception at
    // 4. Joined, they move to 3, 4 and 5, because both generic hidings and the outside generichide
    // rule now stand before the block. Were the block first, the ignore rule would undo it on
    // nohide.test.
    EXPECT_EQ(sequence(joined.json),
              (std::vector<std::string>{
                  ".* css-display-none", ".* css-display-none", ".* ignore-previous-rules",
                  sequence(hiding)[1] /* the block */, sequence(hiding)[3] /* the site hiding */,
                  sequence(hiding)[4] /* the exception */}));
    EXPECT_EQ(rules[2]["trigger"]["if-domain"], json({"*nohide.test"}));
    EXPECT_EQ(rules[3]["action"]["type"], "block");
    EXPECT_EQ(rules[4]["action"]["selector"], ".local");

    auto hidingId = [&](std::string_view other) {
        return SharedExceptions::identifiers({{"hiding@1", hiding}, {"other@1", other}},
                                             {{0}, {1}})[0];
    };
    EXPECT_EQ(hidingId(plain), "hiding@1");
    EXPECT_TRUE(hidingId(turning).starts_with("hiding@1+x")) << hidingId(turning);
    // The two lists differ only in the generichide site, so the part after +x has to depend on
    // that site.
    EXPECT_NE(hidingId(turning), hidingId(turningElsewhere));
}

TEST(SharedExceptionsTest, ListsShareAGroupUntilItOutgrowsWebKit) {
    const auto plain = RuleConverter::convert("aaa\n##.ad\n@@aaa-x\n", Format::abp).json;
    const auto hiding =
        RuleConverter::convert("##.ad\n@@||a.test^$generichide\n", Format::abp).json;
    std::string big = "[";
    // One rule below the limit, so this list fits alone even after taking one exception from
    // another.
    for (std::size_t k = 0; k + 1 < RuleConverter::kMaxRules; ++k) {
        big += std::string(k ? "," : "") +
               R"({"trigger":{"url-filter":"b"},"action":{"type":"block"}})";
    }
    big += "]";
    struct Case {
        std::string name;
        // Views into the strings built above, which have to outlive the table.
        std::vector<std::string_view> lists;
        std::vector<SharedExceptions::Group> groups;
    };
    // Here plain converts to three rules, hiding to two and big to one less than the limit. With
    // plain, big would be two over the limit, and with hiding one over, so both pairs split. No
    // lists give no groups, rather than one empty group.
    const std::vector<Case> cases = {
        {"small lists, one generichide", {plain, hiding, plain}, {{0, 1, 2}}},
        {"small lists, two generichide", {hiding, plain, hiding, plain}, {{0, 1, 2, 3}}},
        // Together they pass the limit; alone, the big one still takes the other's exception.
        {"a list past the limit starts a group", {plain, big}, {{0}, {1}}},
        {"the other list's generichide rule counts", {hiding, big}, {{0}, {1}}},
        {"one list alone", {big}, {{0}}},
        {"no lists", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SharedExceptions::List> lists;
        for (std::size_t k = 0; k < c.lists.size(); ++k) {
            // The index goes into the name, so a text used twice in a row of the table still
            // counts as two lists.
            lists.push_back({"l" + std::to_string(k) + "@1", c.lists[k]});
        }
        EXPECT_EQ(SharedExceptions::groups(lists), c.groups);
    }
}

TEST(SharedExceptionsTest, AGroupsIdentifierNamesItsListsAndTheExceptionsOutside) {
    const auto plain = RuleConverter::convert("aaa\n", Format::abp).json;
    const auto excepting = RuleConverter::convert("ccc\n@@aaa-y\n", Format::abp).json;
    const std::vector<SharedExceptions::List> lists = {
        {"one@1", plain}, {"two@1", excepting}, {"three@1", plain}};
    const auto ids = SharedExceptions::identifiers(lists, {{0, 2}, {1}});
    ASSERT_EQ(ids.size(), 2u);
    // The group skips index 1, and its name joins the members in index order. The +x part comes
    // from two@1, which is outside and holds an exception. The second group has no such part,
    // since neither list outside it has exceptions.
    EXPECT_TRUE(ids[0].starts_with("one@1+three@1+x")) << ids[0];
    EXPECT_EQ(ids[1], "two@1");
    // Many long names: a digest stands in for them, different for other names.
    std::vector<SharedExceptions::List> many;
    std::vector<std::string> names;
    // Twenty names of 31 or 32 characters would come to about 650 when joined, far beyond the 160
    // allowed below.
    for (int k = 0; k < 20; ++k) {
        names.push_back("custom-list-" + std::to_string(k) + "@1765000000-123456");
    }
    for (const auto& name : names) {
        many.push_back({name, plain});
    }
    const SharedExceptions::Group all = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                         10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const auto longId = SharedExceptions::identifiers(many, {all})[0];
    EXPECT_LE(longId.size(), 160u) << longId;
    // The first name stays readable, +19 counts the remaining lists, and the digest follows.
    EXPECT_TRUE(longId.starts_with(names[0] + "+19+h")) << longId;
    // Changes one digit in the last name, which the readable part doesn't show. Length, count and
    // rules stay the same, so only the digest can tell the two groups apart.
    many[19].name = "custom-list-19@1765000001-123456";
    EXPECT_NE(SharedExceptions::identifiers(many, {all})[0], longId);
}

} // namespace
} // namespace oblet
