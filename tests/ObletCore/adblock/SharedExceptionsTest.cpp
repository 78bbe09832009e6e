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
    for (const json& rule : json::parse(listJson)) {
        out.push_back(rule["trigger"]["url-filter"].get<std::string>() + " " +
                      rule["action"]["type"].get<std::string>());
    }
    return out;
}

TEST(SharedExceptionsTest, RulesAreSplitAtTopLevelOnly) {
    const std::string list = R"([{"trigger":{"url-filter":"a\"}],{"},"action":{"type":"block"}},)"
                             R"( {"trigger":{"url-filter":".*"},"action":{"type":)"
                             R"("css-display-none","selector":"a[x=\"]\"], .b"}}])";
    auto rules = SharedExceptions::rulesOf(list);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(json::parse(rules[0])["trigger"]["url-filter"], "a\"}],{");
    EXPECT_EQ(json::parse(rules[1])["action"]["selector"], "a[x=\"]\"], .b");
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
    const std::vector<Case> cases = {
        {"aaa\n@@aaa-x\nbbb$important\n",
         "ccc\n@@aaa-y\n",
         {"aaa block", "aaa-y ignore-previous-rules", "aaa-x ignore-previous-rules", "bbb block"}},
        {"aaa\n##.ad\n",
         "@@aaa-y\n",
         {".* css-display-none", "aaa block", "aaa-y ignore-previous-rules"}},
        // The "generichide" rule turns generic hiding off; it is no exception to splice.
        {"aaa\n##.ad\n@@||nohide.test^$generichide\n@@aaa-x\n",
         "@@aaa-y\n##.other\n@@||elsewhere.test^$generichide\n",
         {".* css-display-none", ".* ignore-previous-rules", "aaa block",
          "aaa-y ignore-previous-rules", "aaa-x ignore-previous-rules"}},
        {"aaa\n", "ccc\n", {"aaa block"}},
        {"aaa\nbbb$important\n",
         "@@bbb\n",
         {"aaa block", "bbb ignore-previous-rules", "bbb block"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        const auto own = RuleConverter::convert(c.own, Format::abp).json;
        const auto other = RuleConverter::convert(c.others, Format::abp).json;
        auto joined = SharedExceptions::joined({{"own@1", own}, {"other@1", other}}, 0);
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
    auto ownId = [&](const std::string& other) {
        return SharedExceptions::identifiers({{"own@1", own}, {"other@1", other}})[0];
    };
    EXPECT_EQ(ownId(plain), "own@1");
    EXPECT_EQ(ownId(plainChanged), "own@1");
    EXPECT_TRUE(ownId(excepting).starts_with("own@1+x"));
    EXPECT_NE(ownId(excepting), ownId(exceptingMore));
    EXPECT_EQ(ownId(excepting), ownId(blocksChanged));
    // The list with the exceptions doesn't carry its own twice.
    EXPECT_EQ(SharedExceptions::identifiers({{"own@1", own}, {"other@1", excepting}})[1],
              "other@1");
}

TEST(SharedExceptionsTest, ExceptionsPastWebKitsLimitAreLeftOutAndCounted) {
    std::string own = "[";
    for (std::size_t k = 0; k + 1 < RuleConverter::kMaxRules; ++k) {
        own += std::string(k ? "," : "") +
               R"({"trigger":{"url-filter":"a"},"action":{"type":"block"}})";
    }
    own += "]";
    const std::string exception =
        R"({"trigger":{"url-filter":"b"},"action":{"type":"ignore-previous-rules"}})";
    auto joined = SharedExceptions::withExceptions(own, {exception, exception, exception});
    EXPECT_EQ(joined.added, 1u);
    EXPECT_EQ(joined.dropped, 2u);
    EXPECT_EQ(SharedExceptions::rulesOf(joined.json).size(), RuleConverter::kMaxRules);
}

} // namespace
} // namespace oblet
