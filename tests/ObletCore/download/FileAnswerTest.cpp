/*
 * Checks how FileAnswer reads HTTP answers, using responses built by hand so that no server or
 * disk is needed. The first test feeds answers to probe and compares the size, resumability and
 * validator it derives from them. The second sets up a job state with a half-fetched part and asks
 * check whether an answer may be used for that part, and if not, which RangeProblem it is. Both
 * run a table of cases, with a few single checks after it.
 */
#include "ObletCore/download/FileAnswer.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using RangeProblem = FileAnswer::RangeProblem;

HttpResponse answer(int status, std::vector<std::pair<std::string, std::string>> headers) {
    HttpResponse r;
    r.status = status;
    r.headers = std::move(headers);
    return r;
}

TEST(FileAnswer, ProbeLearnsSizeRangesAndValidator) {
    struct Case {
        const char* name;
        HttpResponse response;
        // Handed to probe as its second argument. The one row with false still expects its total,
        // 10000000, from Content-Length.
        bool complete;
        std::int64_t total;
        // True only in the rows where a 206 names a numeric total. A 200 with a length tells the
        // size but does not show that ranges are served.
        bool resumable;
        // A weak tag (W/ prefix) is never expected here, since If-Range needs a strong one;
        // Last-Modified takes its place if present. Having no validator does not by itself make
        // the file unresumable, as the last row shows.
        std::optional<std::string> validator;
    };
    const Case cases[] = {
        {"206 with a total", answer(206, {{"Content-Range", "bytes 0-0/5000"}, {"ETag", "\"v1\""}}),
         true, 5000, true, "\"v1\""},
        {"206 with an asterisk", answer(206, {{"Content-Range", "bytes 0-0/*"}}), true, -1, false,
         std::nullopt},
        {"206 without Content-Range", answer(206, {}), true, -1, false, std::nullopt},
        {"200 with the whole file", answer(200, {{"Content-Length", "10000000"}}), false, 10000000,
         false, std::nullopt},
        {"200 without a length", answer(200, {}), true, -1, false, std::nullopt},
        {"empty file as 200", answer(200, {{"Content-Length", "0"}}), true, 0, false, std::nullopt},
        {"empty file as 416", answer(416, {{"Content-Range", "bytes */0"}}), true, 0, false,
         std::nullopt},
        {"weak tag falls back to Last-Modified",
         answer(206, {{"Content-Range", "bytes 0-0/9"},
                      {"ETag", "W/\"v1\""},
                      {"Last-Modified", "Tue, 01 Oct 2024 10:00:00 GMT"}}),
         true, 9, true, "Tue, 01 Oct 2024 10:00:00 GMT"},
        {"weak tag alone", answer(206, {{"Content-Range", "bytes 0-0/9"}, {"ETag", "W/\"v1\""}}),
         true, 9, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = FileAnswer::probe(c.response, c.complete);
        EXPECT_EQ(facts.total, c.total);
        EXPECT_EQ(facts.resumable, c.resumable);
        EXPECT_EQ(facts.validator, c.validator);
    }
    // An empty file has no first byte to serve, so a range request for it can end in 416. The
    // total after the slash decides: 0 means empty, 10 does not.
    EXPECT_TRUE(FileAnswer::isEmptyFile(answer(416, {{"Content-Range", "bytes */0"}})));
    EXPECT_FALSE(FileAnswer::isEmptyFile(answer(416, {{"Content-Range", "bytes */10"}})));
    // The type comes back without the leading space and the parameters, and in lower case.
    EXPECT_EQ(FileAnswer::mime(answer(200, {{"Content-Type", " Text/HTML; charset=utf-8"}})),
              "text/html");
}

TEST(FileAnswer, PartAnswersAreTrustedOnlyWhenTheyFitThePart) {
    FileJobState state;
    state.total = 1000;
    state.resumable = true;
    state.validator = "\"v1\"";
    // First byte, last byte (inclusive) and bytes already stored. The second part has 100 of its
    // 500 bytes, so its next request starts at 500 + 100 = 600 and the fitting answer is
    // 600-999/1000.
    state.parts = {{0, 499, 0}, {500, 999, 100}};

    struct Case {
        const char* name;
        HttpResponse response;
        // Empty when the answer may be used for the part.
        std::optional<RangeProblem> problem;
    };
    // A missing ETag is no sign of change, but a differing one is, even when range and total fit.
    // A 200 without a conflicting size or tag is ignored, unless its Content-Type suggests a page
    // or message instead of the file. A 416 counts as changed, not as a plain status error.
    const Case cases[] = {
        {"the asked range", answer(206, {{"Content-Range", "bytes 600-999/1000"}}), std::nullopt},
        {"the asked range, same tag",
         answer(206, {{"Content-Range", "bytes 600-999/1000"}, {"ETag", "\"v1\""}}), std::nullopt},
        {"another file's range (If-Range ignored)",
         answer(206, {{"Content-Range", "bytes 600-999/1000"}, {"ETag", "\"v2\""}}),
         RangeProblem::changed},
        {"another start", answer(206, {{"Content-Range", "bytes 500-999/1000"}}),
         RangeProblem::changed},
        {"another total", answer(206, {{"Content-Range", "bytes 600-999/1001"}}),
         RangeProblem::changed},
        {"no total", answer(206, {{"Content-Range", "bytes 600-999/*"}}), RangeProblem::changed},
        {"no Content-Range", answer(206, {}), RangeProblem::changed},
        {"416", answer(416, {}), RangeProblem::changed},
        {"whole file, same size", answer(200, {{"Content-Length", "1000"}}), RangeProblem::ignored},
        {"whole file, no size", answer(200, {}), RangeProblem::ignored},
        {"whole file, other size",
         answer(200, {{"Content-Length", "2000"}, {"Content-Type", "application/octet-stream"}}),
         RangeProblem::changed},
        {"whole file, new tag (If-Range honoured)",
         answer(200, {{"Content-Length", "1000"}, {"ETag", "\"v2\""}}), RangeProblem::changed},
        {"a page", answer(200, {{"Content-Type", "text/html; charset=utf-8"}}), RangeProblem::page},
        {"plain text", answer(200, {{"Content-Type", "text/plain"}}), RangeProblem::page},
        {"json", answer(200, {{"Content-Type", "application/json"}}), RangeProblem::page},
        {"404", answer(404, {}), RangeProblem::status},
        {"503", answer(503, {}), RangeProblem::status},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 1 picks the half-fetched part; against the first part, the range from 600 would
        // not fit.
        EXPECT_EQ(FileAnswer::check(c.response, &state, 1), c.problem);
    }
    // The state may be null, and a 206 without Content-Range is still refused then.
    EXPECT_EQ(FileAnswer::check(answer(206, {}), nullptr, 0), RangeProblem::changed);

    // Without ranges any whole answer is taken.
    FileJobState whole;
    // An end of -1 leaves the size open: one part from the first byte, with no total to compare
    // against.
    whole.parts = {{0, -1, 0}};
    // The same type is a page in the table above; here the HTML may be the very file asked for.
    EXPECT_EQ(FileAnswer::check(answer(200, {{"Content-Type", "text/html"}}), &whole, 0),
              std::nullopt);
    // Taking any whole answer does not extend to error statuses.
    EXPECT_EQ(FileAnswer::check(answer(500, {}), &whole, 0), RangeProblem::status);
}

} // namespace
} // namespace oblet
