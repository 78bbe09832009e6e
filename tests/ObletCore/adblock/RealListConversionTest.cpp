/*
 * Converts each installed real filter list and checks the resulting rules against WebKit's limits.
 * The inWebKitSubset helper judges a single url-filter, while the test parses the JSON, compares
 * its size with the statistics and walks the rules once in output order. Two flags carry that
 * order from rule to rule: one falls where the leading hiding ends, the other rises at the first
 * ordinary exception.
 */
#include "ObletCore/adblock/CssSelector.h"
#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/ObletCore/adblock/RealLists.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace oblet {
namespace {

using nlohmann::json;

// WebKit's url-filter subset: ASCII; "^" only first, "$" only last; no "|" or "{"
// unless escaped; the only groups are the host prefix's and the optional separator
// before the end.
::testing::AssertionResult inWebKitSubset(const std::string& regex) {
    if (regex.empty()) {
        return ::testing::AssertionFailure() << "empty url-filter";
    }
    // The prefix has a group and a "^" inside a class, so it is cut off as a whole before the
    // loop, which refuses every unescaped parenthesis.
    const std::string hostPrefix = R"(^[^:]+://+([^:/]+\.)?)";
    const bool hostAnchored = regex.starts_with(hostPrefix);
    std::string body = hostAnchored ? regex.substr(hostPrefix.size()) : regex;
    // Either optional ending shrinks to a plain "$": "-ad([^a-zA-Z0-9_.%-])?$" is checked as
    // "-ad$". Its group would otherwise be refused below.
    for (const std::string end : {R"(([^a-zA-Z0-9_.%-].*)?$)", R"(([^a-zA-Z0-9_.%-])?$)"}) {
        if (body.ends_with(end)) {
            body.resize(body.size() - end.size());
            body += '$';
        }
    }
    for (std::size_t k = 0; k < body.size(); ++k) {
        char c = body[k];
        // Where char is signed, a byte of 0x80 or more is negative, so without the cast the first
        // comparison could not be true.
        if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) {
            return ::testing::AssertionFailure() << "non-ASCII in " << regex;
        }
        if (c == '\\') {
            ++k; // the escaped character is a literal
            continue;
        }
        bool anchorAtStart = c == '^' && k == 0 && !hostAnchored;
        bool anchorAtEnd = c == '$' && k + 1 == body.size();
        // A "^" right after "[" negates a class, as in "/ad[^a-zA-Z0-9_.%-]x", and passes. Once a
        // host prefix was cut off, a "^" at index 0 is no longer the start of the expression and
        // is refused.
        if ((c == '^' && !anchorAtStart && !(k > 0 && body[k - 1] == '[')) ||
            (c == '$' && !anchorAtEnd) || c == '|' || c == '{' || c == '}' || c == '(' ||
            c == ')') {
            return ::testing::AssertionFailure() << "'" << c << "' outside the subset in " << regex;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(RealListConversionTest, EveryRuleOfRealListsStaysInsideWebKitsLimits) {
    for (const auto& list : test::realLists()) {
        SCOPED_TRACE(list.name);
        auto text = AtomicFile::read(list.file);
        ASSERT_TRUE(text) << "missing " << list.file << " (scripts/setup.sh test installs it)";
        auto result = RuleConverter::convert(*text, list.format);
        json rules = json::parse(result.json);
        ASSERT_EQ(rules.size(), static_cast<std::size_t>(result.stats.totalRules));
        EXPECT_LE(rules.size(), RuleConverter::kMaxRules);
        EXPECT_GT(result.stats.totalRules, 1000);
        EXPECT_EQ(result.stats.blockRules + result.stats.exceptionRules + result.stats.cssRules,
                  result.stats.totalRules);

        int failures = 0;
        bool exceptionsStarted = false;
        bool leadingHiding = true; // generic hiding without conditions opens the list
        for (const json& rule : rules) {
            const json& trigger = rule.at("trigger");
            std::string type = rule.at("action").at("type");
            // A trigger with one entry holds just the url-filter, so such hiding applies without
            // any condition.
            const bool plainHiding = type == "css-display-none" && trigger.size() == 1;
            // The leading hiding may be followed by the ignore-previous-rules of the
            // "generichide" sites; only important blocks follow the exceptions.
            if (leadingHiding && !plainHiding) {
                // The flag falls at the first rule that isn't plain hiding, so one "generichide"
                // rule at most gets the exemption. Its continue keeps it from setting
                // exceptionsStarted, which would make later site hiding fail.
                leadingHiding = false;
                if (type == "ignore-previous-rules") {
                    EXPECT_EQ(trigger.at("url-filter"), ".*");
                    EXPECT_TRUE(trigger.contains("if-domain"));
                    continue;
                }
            }
            if (type == "css-display-none" && !plainHiding && trigger.contains("if-domain")) {
                // Site hiding is looked at only for loads from that site's addresses.
                EXPECT_NE(trigger.at("url-filter"), ".*");
            }
            if (type == "ignore-previous-rules") {
                exceptionsStarted = true;
            } else if (exceptionsStarted && type != "block") {
                ADD_FAILURE() << "a " << type << " rule after the exceptions";
                ++failures;
            }
            auto ok = inWebKitSubset(trigger.at("url-filter"));
            if (!ok) {
                ADD_FAILURE() << ok.message();
                ++failures;
            }
            for (const char* key : {"if-domain", "unless-domain"}) {
                if (!trigger.contains(key)) {
                    continue;
                }
                EXPECT_FALSE(trigger[key].empty());
                for (const std::string domain : trigger[key]) {
                    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                               c == '.' || c == '_' || c == '*';
                    });
                    // A star may only lead: "*example.test" passes, "google.*" has one at index 7
                    // and fails.
                    if (!ascii || domain.find('*', 1) != std::string::npos) {
                        ADD_FAILURE() << "domain " << domain;
                        ++failures;
                    }
                }
            }
            EXPECT_FALSE(trigger.contains("if-domain") && trigger.contains("unless-domain"));
            // The 21st counted failure leaves the whole test, so the lists after this one are not
            // looked at.
            if (failures > 20) {
                FAIL() << "too many failures";
            }
        }
    }
}

} // namespace
} // namespace oblet
