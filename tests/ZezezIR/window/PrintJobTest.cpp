/*
 * Checks the fallbacks for a print job's name: a title with visible text is used unchanged, else
 * the host, else the app's name, with blanks alone counting as empty for both title and host.
 */
#include "ZezezIR/window/PrintJob.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintJobTest, TheJobIsNamedByTitleElseHostElseTheApp) {
    struct Case {
        std::string title;
        std::optional<std::string> host;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"Example Domain", "example.com", "Example Domain"},
        {"Example Domain", std::nullopt, "Example Domain"},
        {"", "example.com", "example.com"},
        {" \t ", "example.com", "example.com"},
        {"", std::nullopt, "ZezezIR"},
        {"", "", "ZezezIR"},
        {"  ", " ", "ZezezIR"},
        {"a/b: «page»", "example.com", "a/b: «page»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("title \"" + c.title + "\" host " + c.host.value_or("none"));
        EXPECT_EQ(zezezir::PrintJob::name(c.title, c.host), c.name);
    }
}

} // namespace
