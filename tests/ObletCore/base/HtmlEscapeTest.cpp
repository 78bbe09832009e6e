/*
 * Checks that HTML escaping replaces the characters it is given, and leaves the rest as they are.
 */
#include "ObletCore/base/HtmlEscape.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlEscapeTest, EscapesTheFiveCharactersInOrder) {
    EXPECT_EQ(oblet::htmlEscaped(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(oblet::htmlEscaped("&lt;"), "&amp;lt;") << "an existing entity is escaped again";
    EXPECT_EQ(oblet::htmlEscaped("plain"), "plain");
}

TEST(HtmlEscapeTest, LeavesCharactersOutsideTheGivenSetAlone) {
    std::string out = "kept:";
    // The set lacks > and ', so both pass through, and the result goes after the text already
    // there.
    oblet::appendHtmlEscaped(out, R"(<a href="x">Tom & 'Jerry'</a>)", "&<\"");
    EXPECT_EQ(out, "kept:&lt;a href=&quot;x&quot;>Tom &amp; 'Jerry'&lt;/a>");
}

} // namespace
