#include "ZezezIR/app/RelativeDate.h"

#include "ObletCore/library/LibraryDate.h"
#include "tests/support/FarDates.h"

#include <gtest/gtest.h>

#include <vector>

namespace zezezir {
namespace {

using namespace std::chrono_literals;

const std::chrono::system_clock::time_point kNow(1'700'000'000s);

TEST(RelativeDateTest, ShortUnitsUpToAWeekThenTheDate) {
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
        {10s, "just now"},  {5min, "5 min ago"}, {3h, "3 h ago"},
        {30h, "yesterday"}, {96h, "4 days ago"}, {-30s, "just now"}, // the clock's skew
    };
    for (const auto& [ago, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RelativeDate::text(kNow - ago, kNow), text);
    }
    EXPECT_FALSE(RelativeDate::text(kNow - 24h * 30, kNow).empty());
}

// A stored date far off either way (seconds since 2001, as the archive and the downloads
// list read them) reads as its date, as one a month old does: never "just now", which
// is what an overflowed age gave.
TEST(RelativeDateTest, AFarDateOrOneAheadReadsAsTheDate) {
    std::vector<oblet::test::FarDate> cases(std::begin(oblet::test::kFarDates),
                                            std::end(oblet::test::kFarDates));
    cases.push_back({"two minutes ahead", oblet::LibraryDate::toSeconds(kNow + 2min), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto when = oblet::LibraryDate::fromSeconds(c.saved);
        const std::string text = RelativeDate::text(when, kNow);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, RelativeDate::text(when, when + 24h * 30));
    }
}

} // namespace
} // namespace zezezir
