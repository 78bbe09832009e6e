#include "ZezezIR/app/RelativeDate.h"

#include <gtest/gtest.h>

#include <vector>

namespace zezezir {
namespace {

using namespace std::chrono_literals;

const std::chrono::system_clock::time_point kNow(1'700'000'000s);

TEST(RelativeDateTest, ShortUnitsUpToAWeekThenTheDate) {
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
        {10s, "just now"},  {5min, "5 min ago"}, {3h, "3 h ago"},
        {30h, "yesterday"}, {96h, "4 days ago"},
    };
    for (const auto& [ago, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RelativeDate::text(kNow - ago, kNow), text);
    }
    EXPECT_FALSE(RelativeDate::text(kNow - 24h * 30, kNow).empty());
}

} // namespace
} // namespace zezezir
