/*
 * Runs a table of selectors through CssSelector::isValid and compares each verdict with the
 * expected one. The accepted rows come first, the refused ones after them. The check is stricter
 * than CSS itself: comments and namespace prefixes are refused too.
 */
#include "ObletCore/adblock/CssSelector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oblet {
namespace {

TEST(CssSelectorTest, AcceptsWhatTheEngineParsesAndRefusesTheRest) {
    struct Case {
        std::string selector;
        bool valid;
    };
    // Some rows only make sense in pairs. The escaped ".\31 23" names the class "123" and passes,
    // while "#123" and ".1ad" start with a bare digit and fail. "[x=123]" fails because an
    // unquoted value must be an identifier. One :has passes, one nested in another doesn't. A
    // declaration block or "!important" is refused because it goes beyond the selector.
    const std::vector<Case> cases = {
        {".ad", true},
        {"#banner", true},
        {"div", true},
        {"*", true},
        {"div.ad#top[data-x]", true},
        {"a[href^=\"https://ads.\"]", true},
        {"a[href*='track' i]", true},
        {"[class|=ad]", true},
        {"div > .a + .b ~ .c .d", true},
        {"div>.a", true},
        {".a, .b,.c", true},
        {"div:not(.keep, #x)", true},
        {"div:is(.a, .b) :where(p)", true},
        {".box:has(> .sponsored)", true},
        {".box:has(+ .x, .y)", true},
        {"li:nth-child(2n+1)", true},
        {"li:nth-child( -n + 3 )", true},
        {"li:nth-of-type(odd)", true},
        {"li:nth-last-child(3)", true},
        {"li:nth-child(2n of .ad)", true},
        {"p:first-child:last-of-type", true},
        {"div::before", true},
        {"div:after", true},
        {":lang(en)", true},
        {"p:dir(rtl)", true},
        {".a\\:b", true},
        {".\\31 23", true},
        {"#-ad-", true},
        {".--x", true},
        {"", false},
        {".", false},
        {"#", false},
        {"#123", false},
        {".1ad", false},
        {"div >", false},
        {"> div", false},
        {".a,", false},
        {",.a", false},
        {"div[", false},
        {"[x=]", false},
        {"[x=123]", false},
        {"[x=\"unterminated]", false},
        {"[x=y z]", false},
        {"div:unknown", false},
        {"div:has-text(Ad)", false},
        {"div:contains(x)", false},
        {"div::-webkit-scrollbar", false},
        {"div::before .x", false},
        {":not(::before)", false},
        {".a:has(.b:has(.c))", false},
        {"li:nth-child(2n+)", false},
        {"li:nth-child(foo)", false},
        {"svg|rect", false},
        {"div{display:none}", false},
        {".a !important", false},
        {"p:dir(up)", false},
        {"/* c */ .a", false},
        {".a)", false},
        {":not(.a", false},
    };
    for (const Case& c : cases) {
        // Names the selector in a failure. EXPECT doesn't stop the loop, so one run shows every
        // wrong row.
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(CssSelector::isValid(c.selector), c.valid);
    }
}

} // namespace
} // namespace oblet
