/*
 * Pins down the stored form of a Download: the status and type strings, the JSON keys, the
 * fallbacks used on reading and the range of dates. Most tests parse a JSON text, pass it to
 * Download::fromJson with a fixed reading time and compare fields; others build a record with
 * Download::make, write it with toJson and read it back. Reading is lenient about everything but
 * id, url and fileName, and lists saved earlier depend on these strings and defaults staying as
 * they are. The last test covers percent(), which is computed from the counters.
 */
#include "ObletCore/download/Download.h"
#include "ObletCore/base/ClockTime.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using Json = nlohmann::ordered_json;
using Time = Download::Time;
using std::chrono::milliseconds;

// Passed as the reading time, which stands in for a createdAt that is absent. Being fixed, it lets
// the tests compare dates exactly.
const Time kReadAt = Time(milliseconds(1'700'000'000'000));

Download decode(const std::string& text) {
    auto d = Download::fromJson(Json::parse(text), kReadAt);
    // An ASSERT can't be used in a function that returns a value, so a failed read is recorded
    // here and the caller goes on with an empty Download.
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Download{});
}

TEST(DlStatus, StringsMatchExactlyAndFlagsFollowTheStates) {
    struct Case {
        DlStatus status;
        const char* text;
        bool active, resumable, byItself;
    };
    // A status that resumes by itself is also resumable, but not the reverse: paused waits for the
    // user. Failed is neither active nor resumable.
    const Case cases[] = {
        {DlStatus::queued, "QUEUED", true, false, false},
        {DlStatus::running, "RUNNING", true, false, false},
        {DlStatus::merging, "MERGING", true, false, false},
        {DlStatus::paused, "PAUSED", false, true, false},
        {DlStatus::completed, "COMPLETED", false, false, false},
        {DlStatus::failed, "FAILED", false, false, false},
        {DlStatus::waitingNetwork, "WAITING_NETWORK", false, true, true},
        {DlStatus::interrupted, "INTERRUPTED", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toString(c.status), c.text);
        EXPECT_EQ(dlStatusFromString(c.text), c.status);
        EXPECT_EQ(isActive(c.status), c.active);
        EXPECT_EQ(isResumable(c.status), c.resumable);
        EXPECT_EQ(resumesByItself(c.status), c.byItself);
    }
    // Matching is case-sensitive, and an unknown text gives no value instead of a default; the
    // fallback is chosen by the code that reads the record.
    EXPECT_FALSE(dlStatusFromString("queued"));
    EXPECT_FALSE(dlStatusFromString("DONE"));
    EXPECT_EQ(dlTypeFromString("HLS"), DlType::hls);
    EXPECT_FALSE(dlTypeFromString("file"));
}

TEST(Download, ReadingFallsBackPerKeyButNeedsIdUrlAndFileName) {
    struct Case {
        const char* json;
        bool readable;
    };
    // The three required keys must also have the right type: the id has to be an integer, so "1"
    // and 1.5 are refused. The long record has a wrong type in each of its other keys and is still
    // readable.
    const Case cases[] = {
        {R"({"id":1,"url":"u","fileName":"f"})", true},
        {R"({"url":"u","fileName":"f"})", false},
        {R"({"id":1,"fileName":"f"})", false},
        {R"({"id":1,"url":"u"})", false},
        {R"({"id":null,"url":"u","fileName":"f"})", false},
        {R"({"id":"1","url":"u","fileName":"f"})", false},
        {R"({"id":1.5,"url":"u","fileName":"f"})", false},
        {R"({"id":1,"url":7,"fileName":"f"})", false},
        {R"({"id":1,"url":"u","fileName":null})", false},
        {R"({"id":1,"url":"u","fileName":"f","status":7,"type":[],"total":"x",
            "headers":{"a":1},"createdAt":"yesterday","order":null,"isPrivate":"yes"})",
         true},
        {R"([1,2])", false},
        {R"("text")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Download::fromJson(Json::parse(c.json), kReadAt).has_value(), c.readable);
    }
}

TEST(Download, MinimalRecordGetsTheReadingDefaults) {
    Download d = decode(R"({"id":42,"url":"https://x/a.zip","fileName":"a.zip"})");
    EXPECT_EQ(d.type, DlType::file);
    // A record without a status reads as paused, which is not an active state, whereas a new one
    // from make starts as queued.
    EXPECT_EQ(d.status, DlStatus::paused);
    EXPECT_EQ(d.total, -1);
    EXPECT_EQ(d.downloaded, 0);
    // Without a stored order the id takes its place, here 42.
    EXPECT_EQ(d.order, 42);
    EXPECT_TRUE(d.headers.empty());
    EXPECT_EQ(d.createdAt, kReadAt);
    EXPECT_FALSE(d.pageUrl || d.error || d.savedPath || d.folder || d.finishedAt || d.retryAt);
    EXPECT_FALSE(d.isPrivate || d.later);

    Download fresh =
        Download::make(42, "u", "f", DlType::file, {}, std::nullopt, std::nullopt, false, kReadAt);
    EXPECT_EQ(fresh.status, DlStatus::queued);
}

TEST(Download, UnknownStatusOrTypeAndBadValuesTakeDefaults) {
    Download d = decode(R"({"id":3,"url":"u","fileName":"f","status":"DONE","type":"VIDEO",
        "headers":{"Referer":"r","Bad":2},"total":"big","order":"x","later":1})");
    EXPECT_EQ(d.status, DlStatus::paused);
    EXPECT_EQ(d.type, DlType::file);
    // One bad value discards the whole header map: the valid Referer goes along with Bad.
    EXPECT_TRUE(d.headers.empty());
    EXPECT_EQ(d.total, -1);
    EXPECT_EQ(d.order, 3);
    // The number 1 isn't taken for true; only a JSON boolean would count.
    EXPECT_FALSE(d.later);
}

TEST(Download, WritesTheStoredKeysInOrderAndLeavesOutEmptyOptionals) {
    Download d = Download::make(5, "u", "f", DlType::hls, {{"Referer", "r"}}, std::nullopt, "/tmp",
                                true, kReadAt);
    // Speed, threads and store describe the running download and are not written. They get
    // non-default values here so that a leak into the JSON would show.
    d.speed = 12345;
    d.threads = 8;
    d.store = "space-1";
    std::vector<std::string> keys;
    Json stored = d.toJson();
    for (const auto& item : stored.items()) {
        keys.push_back(item.key());
    }
    // The comparison includes the order, which survives because Json is the ordered variant. The
    // unset optionals have no key at all, not a null.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "url", "fileName", "type", "headers", "status",
                                        "total", "downloaded", "segmentsDone", "segmentsTotal",
                                        "folder", "createdAt", "order", "isPrivate", "later"}));

    d.pageUrl = "p";
    d.audioUrl = "a";
    d.error = "e";
    d.savedPath = "s";
    d.mime = "m";
    d.finishedAt = kReadAt;
    d.retryAt = kReadAt;
    // The 15 keys above plus the seven optionals just set make 22.
    EXPECT_EQ(d.toJson().size(), 22u);
    EXPECT_EQ(d.toJson().dump().find("speed"), std::string::npos);

    // The reading time differs from kReadAt here, so createdAt can match only if it came from the
    // JSON.
    Download back = Download::fromJson(d.toJson(), Time{}).value();
    EXPECT_EQ(back.speed, 0);
    EXPECT_EQ(back.threads, 0);
    EXPECT_FALSE(back.store);
    // With the three unstored fields copied over, the equality check covers all the rest that
    // Download compares.
    back.speed = d.speed;
    back.threads = d.threads;
    back.store = d.store;
    EXPECT_EQ(back, d);
}

TEST(Download, DatesAreMillisecondsSince1970AndRoundTrip) {
    Download d = Download::make(1, "u", "f", DlType::file, {}, std::nullopt, std::nullopt, false,
                                Time(milliseconds(1'712'345'678'901)));
    EXPECT_EQ(d.toJson()["createdAt"], 1'712'345'678'901);
    EXPECT_EQ(Download::fromJson(d.toJson(), kReadAt)->createdAt, d.createdAt);

    // Half a millisecond survives as 500 microseconds. A negative number is a valid date before
    // 1970, not a sign for "none".
    Download frac = decode(R"({"id":1,"url":"u","fileName":"f","createdAt":1712345678901.5,
        "retryAt":-1})");
    EXPECT_EQ(frac.createdAt, Time(std::chrono::microseconds(1'712'345'678'901'500)));
    EXPECT_EQ(frac.retryAt, Time(milliseconds(-1)));
}

// A far date is damage, but it must neither overflow the clock's nanoseconds nor drop the
// date: it is held at the edge of what a read time may stand for.
TEST(Download, FarDatesAreClampedToWhatTheClockHolds) {
    // The edges lie about 4.5e12 ms either side of 1970. Even the distance between them, about
    // 9.0e12 ms, fits in the roughly 9.22e12 ms that signed 64-bit nanoseconds can hold, so
    // subtracting one read date from another can't overflow.
    struct Case {
        const char* json;
        Time date;
    } cases[] = {
        {"4499999999999", Time(milliseconds(4'499'999'999'999))}, // within the span
        {"-4499999999999.5", Time(std::chrono::microseconds(-4'499'999'999'999'500))},
        {"4500000000001", ClockTime::kLatest}, // just past it
        {"-4500000000001", ClockTime::kEarliest},
        {"8999999999999", ClockTime::kLatest}, // held, but now minus it overflowed
        {"9300000000000", ClockTime::kLatest}, // past what the clock's nanoseconds hold
        {"787000000925000", ClockTime::kLatest},
        {"-787000000925000", ClockTime::kEarliest},
        {"1e15", ClockTime::kLatest},
        {"-1e18", ClockTime::kEarliest},
        {"9223372036854775807", ClockTime::kLatest},
        {"18446744073709551615", ClockTime::kLatest}, // unsigned 64 bits
        {"-9223372036854775808", ClockTime::kEarliest},
        {"1e300", ClockTime::kLatest},
        {"-1e300", ClockTime::kEarliest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string at = c.json;
        // The text goes in unquoted, so the parser sees each number as signed, unsigned or
        // floating point, and each kind has to be clamped. All three date keys get it because each
        // must follow the same rule.
        Download d = decode(R"({"id":1,"url":"u","fileName":"f","createdAt":)" + at +
                            R"(,"finishedAt":)" + at + R"(,"retryAt":)" + at + "}");
        EXPECT_EQ(d.createdAt, c.date);
        EXPECT_EQ(d.finishedAt, c.date);
        EXPECT_EQ(d.retryAt, c.date);
        // Written back as the clamped date, read back the same.
        EXPECT_EQ(Download::fromJson(d.toJson(), kReadAt)->finishedAt, c.date);
    }
}

TEST(Download, PercentFollowsBytesOrSegments) {
    struct Case {
        DlType type;
        std::int64_t downloaded, total;
        int done, segments, percent;
    };
    // The type decides which counters matter: the hls case with 999 of 1000 bytes but no segments
    // gives 0. Fractions are cut off, not rounded (7 of 9 is 77.7, so 77), and results stay within
    // 0 to 100: 150 of 100 bytes gives 100, -5 gives 0. An unknown total (-1) or a total of 0
    // gives 0 without dividing.
    const Case cases[] = {
        {DlType::file, 50, -1, 0, 0, 0},  {DlType::file, 150, 100, 0, 0, 100},
        {DlType::file, 1, 3, 0, 0, 33},   {DlType::file, 0, 0, 0, 0, 0},
        {DlType::file, -5, 100, 0, 0, 0}, {DlType::hls, 999, 1000, 0, 0, 0},
        {DlType::hls, 0, -1, 7, 9, 77},   {DlType::hls, 0, -1, 12, 9, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.downloaded << "/" << c.total << " " << c.done << "/" << c.segments);
        Download d;
        d.type = c.type;
        d.downloaded = c.downloaded;
        d.total = c.total;
        d.segmentsDone = c.done;
        d.segmentsTotal = c.segments;
        EXPECT_EQ(d.percent(), c.percent);
    }
}

} // namespace
} // namespace oblet
