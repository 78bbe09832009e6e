/*
 * Checks the bookkeeping that lets cookies be cleared by period: a record is given the full list
 * of present cookies at a moment, compares it with the last list and notes when each one was set.
 * Cookies in the first list after a start or a load that the record doesn't know get the zero date
 * and count as old. The times are passed in, so no clock is involved, and setAt and setSince read
 * them back.
 */
#include "ZezezIR/settings/CookieRecord.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using zezezir::CookieRecord;
using Cookie = CookieRecord::Cookie;
using namespace std::chrono_literals;

// Far from the zero date that marks old cookies, so a noted time can't be confused with it.
const oblet::Date kStart = oblet::Date{} + std::chrono::seconds(1'900'000'000);

// Host and path are fixed, so within these tests the name alone identifies a cookie; value and
// expiry are what can change.
Cookie cookie(const std::string& name, const std::string& value,
              std::optional<std::int64_t> expires = std::nullopt) {
    return Cookie{name, "127.0.0.1", "/", value, expires};
}

std::vector<std::string> names(const std::vector<Cookie>& cookies) {
    std::vector<std::string> out;
    for (const auto& c : cookies) {
        out.push_back(c.name);
    }
    return out;
}

TEST(CookieRecordTest, CookiesPresentAtTheStartCountAsOld) {
    CookieRecord record;
    const std::vector<Cookie> first = {cookie("old", "1")};
    record.update(first, kStart);
    EXPECT_EQ(record.setAt(first[0]), oblet::Date{});
    // Even a limit one second after the zero date leaves the cookie out.
    EXPECT_TRUE(record.setSince(first, oblet::Date{} + 1s).empty());
}

TEST(CookieRecordTest, NewAndChangedCookiesAreSetWhenSeen) {
    CookieRecord record;
    record.update({cookie("old", "1"), cookie("kept", "k")}, kStart);

    const oblet::Date twoHoursLater = kStart + 2h;
    std::vector<Cookie> now = {cookie("old", "1"), cookie("kept", "k"), cookie("early", "e")};
    EXPECT_TRUE(record.update(now, twoHoursLater));
    EXPECT_FALSE(record.update(now, twoHoursLater + 1min)) << "nothing changed";

    const oblet::Date fourHoursLater = kStart + 4h;
    now = {cookie("old", "2"), cookie("kept", "k", 2'000'000'000), cookie("early", "e"),
           cookie("late", "l")};
    EXPECT_TRUE(record.update(now, fourHoursLater));

    // The limit is at 3 hours. "old" has a new value, "kept" a new expiry and "late" is new, all
    // noted at 4 hours; "early" was noted at 2 hours and is left out.
    EXPECT_EQ(names(record.setSince(now, fourHoursLater - 1h)),
              (std::vector<std::string>{"old", "kept", "late"}))
        << "a new value or a new expiry sets a cookie again";
    // The limit equals the time noted for "early", which is now included: a cookie set exactly at
    // the limit counts as since it.
    EXPECT_EQ(names(record.setSince(now, twoHoursLater)),
              (std::vector<std::string>{"old", "kept", "early", "late"}));
    EXPECT_EQ(record.setAt(now[2]), twoHoursLater);
}

TEST(CookieRecordTest, AGoneCookieSetAgainIsNew) {
    CookieRecord record;
    record.update({cookie("a", "1")}, kStart);
    // An empty list drops the cookie and counts as a change. Without forgetting it, the same value
    // coming back would look unchanged and keep its old date.
    EXPECT_TRUE(record.update({}, kStart + 1h));
    record.update({cookie("a", "1")}, kStart + 2h);
    EXPECT_EQ(record.setAt(cookie("a", "1")), kStart + 2h);
}

TEST(CookieRecordTest, KeepsItsTimesAcrossASaveAndLoad) {
    oblet::test::TempDir folder("cookie-record");
    const auto file = folder.path() / "cookie-times.json";
    CookieRecord record;
    record.update({cookie("old", "1")}, kStart);
    record.update({cookie("old", "1"), cookie("new", "n", 2'000'000'000)}, kStart + 3h);
    ASSERT_TRUE(record.save(file));

    CookieRecord loaded = CookieRecord::load(file);
    const std::vector<Cookie> now = {cookie("old", "1"), cookie("new", "n", 2'000'000'000),
                                     cookie("unseen", "u")};
    // The first update after a load. Known cookies with the same value and expiry keep their saved
    // times, so "new" stays at 3 hours instead of moving to 5.
    loaded.update(now, kStart + 5h);
    EXPECT_EQ(loaded.setAt(now[1]), kStart + 3h);
    EXPECT_EQ(loaded.setAt(now[0]), oblet::Date{});
    EXPECT_EQ(loaded.setAt(now[2]), oblet::Date{})
        << "unknown when the record starts again: counts as old";
    EXPECT_EQ(names(loaded.setSince(now, kStart + 1h)), std::vector<std::string>{"new"});
}

TEST(CookieRecordTest, AnUnreadableFileStartsEmpty) {
    oblet::test::TempDir folder("cookie-record");
    const auto file = folder.path() / "cookie-times.json";
    // Three ways to fail: no JSON at all, JSON that isn't an object, and an object whose entry has
    // a text where the time belongs. All must load as an empty record without throwing.
    for (const char* text : {"not json", "[1,2]", "{\"a\\t/\\t/\": {\"at\": \"x\"}}"}) {
        SCOPED_TRACE(text);
        std::ofstream(file) << text;
        CookieRecord record = CookieRecord::load(file);
        EXPECT_EQ(record.toJSON(), nlohmann::json::object());
    }
}

} // namespace
