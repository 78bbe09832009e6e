/*
 * Runs FilterLists on temporary folders and a local HTTP server, through installing, fetching,
 * converting, refusing, saving and looking up hosts. Tests call update, which returns the
 * installed ids, or prepare and refresh, which report through a callback that ReadyLog waits for.
 * The clock is a fixture member that the store reads through its options, so a test ages a list by
 * changing it. A second store on the same folder plays the next start and shows what was really
 * saved. Most tests switch the hosts list off when they want no fetch of it.
 */
#include "ObletCore/adblock/FilterLists.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/ClockTime.h"
#include "tests/support/FarDates.h"
#include "tests/support/HeldTransfer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Route;
using Clock = FilterLists::Clock;

// Makes a hosts file with exactly count rules, since neither the comment nor the localhost line
// becomes one. hostsList(2) lists h0.ads.test and h1.ads.test; another prefix tells two versions
// of a list apart.
std::string hostsList(int count, std::string_view prefix = "h") {
    std::string text = "# a hosts file\n127.0.0.1 localhost\n";
    for (int k = 0; k < count; ++k) {
        text += "0.0.0.0 " + std::string(prefix) + std::to_string(k) + ".ads.test\n";
    }
    return text;
}

// Collects the calls of `ready`.
class ReadyLog {
public:
    // The returned function keeps a pointer to this log, so the log must still exist whenever a
    // call can arrive.
    FilterLists::Ready callback() {
        return [this](std::vector<std::string> ids) {
            std::lock_guard guard(mutex);
            calls.push_back(std::move(ids));
            changed.notify_all();
        };
    }
    // Doesn't wait, so a zero proves that no call will come only once the store is gone.
    std::size_t count() {
        std::lock_guard guard(mutex);
        return calls.size();
    }
    // The first `count` calls, or fewer when they never come (a guard against a hang).
    std::vector<std::vector<std::string>> waitFor(std::size_t count) {
        std::unique_lock guard(mutex);
        // The wait ends as soon as enough calls are in, also when they came before it began. After
        // a timeout the result is short, so tests assert its size before they index it.
        changed.wait_for(guard, test::kHangGuard, [&] { return calls.size() >= count; });
        return calls;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> calls;
};

class FilterListsTest : public ::testing::Test {
protected:
    // Every test starts with a shipped list of three hosts, shipped0 to shipped2.ads.test. A test
    // can write the file again before it prepares a store.
    FilterListsTest() { bundled = shipped.write("adhosts.txt", hostsList(3, "shipped")); }

    // The known table with every address on the local server.
    FilterLists::Options localOptions() {
        FilterLists::Options options;
        for (FilterLists::Source& row : options.sources) {
            // A source without an address keeps none, so the shipped list is not fetched. The
            // others are served under their id, for example "/easylist.txt".
            if (row.url) {
                row.url = server.url("/" + row.id + ".txt");
            }
        }
        // Reads the member at each call, so moving now also moves the time of stores already made.
        options.now = [this] { return now; };
        // A fixed value that a test can look for in the request the server received.
        options.userAgent = "Mozilla/5.0 (X11; Linux test) Version/1 Safari/1";
        return options;
    }

    // localOptions(), but a fetch held at the server's gate waits there for the test
    // instead of timing out.
    std::unique_ptr<FilterLists> make() { return make(localOptions()); }
    // Always uses the same lists folder, so a store made after another one finds what that one
    // saved.
    std::unique_ptr<FilterLists> make(FilterLists::Options options) {
        return std::make_unique<FilterLists>(lists.path(), bundled, std::move(options));
    }

    // A new start: the lists made and prepared, reporting to `log`.
    std::unique_ptr<FilterLists> started(ReadyLog& log) {
        // Preparation is already under way on return and may report at once. The log passed in
        // should be declared before the store, so that it is destroyed after it.
        auto store = make();
        store->prepare(log.callback());
        return store;
    }

    test::TestHttpServer server;
    test::TempDir lists;
    test::TempDir shipped;
    std::filesystem::path bundled;
    // A fixed moment, so the dates expected in the saved file can be worked out by hand.
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'700'000'000));
};

TEST_F(FilterListsTest, FirstStartInstallsShippedHostsThenFetchesTheHostsList) {
    // Ten thousand is the fewest rules this list may have, so the fixture sits right on the limit.
    server.setRoute("/hosts.txt", Route::text(hostsList(10000)));
    auto store = make();
    for (const auto& row : FilterLists::known()) {
        SCOPED_TRACE(row.id);
        // With nothing saved, only these two lists are on.
        EXPECT_EQ(store->state(row.id)->enabled, row.id == "adhosts" || row.id == "hosts");
    }
    EXPECT_FALSE(std::filesystem::exists(lists.path() / "lists.json")); // nothing written yet

    ReadyLog log;
    store->prepare(log.callback());
    // The shipped list is reported by itself first, so blocking can begin before the download is
    // done.
    auto calls = log.waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"adhosts"});
    EXPECT_EQ(calls[1], std::vector<std::string>{"hosts"});

    auto hosts = store->state("hosts");
    EXPECT_EQ(hosts->updated, now);
    EXPECT_EQ(hosts->rules, 10000);
    EXPECT_EQ(hosts->error, std::nullopt);
    EXPECT_EQ(store->state("adhosts")->rules, 3);
    EXPECT_EQ(server.requests("/hosts.txt").at(0).header("User-Agent"), localOptions().userAgent);
    EXPECT_TRUE(store->isAdHost("shipped1.ads.test"));
    // The last host of the file, asked for through a subdomain, shows that the whole list was
    // loaded.
    EXPECT_TRUE(store->isAdHost("x.h9999.ads.test"));
    EXPECT_EQ(AtomicFile::read(lists.path() / "hosts.txt"), hostsList(10000));

    auto files = store->ruleFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].id, "adhosts");
    EXPECT_EQ(files[1].id, "hosts");
    auto size = std::filesystem::file_size(files[1].file);
    // The version ends with the size of the rule file.
    EXPECT_TRUE(files[1].version.ends_with("-" + std::to_string(size))) << files[1].version;

    // The saved state: dates in seconds since 2001-01-01.
    json saved = json::parse(*AtomicFile::read(lists.path() / "lists.json"));
    // The epoch of 2001 is 978,307,200 seconds after that of 1970, so the saved number is
    // 721,692,800.
    EXPECT_DOUBLE_EQ(saved["hosts"]["updated"].get<double>(), 1'700'000'000.0 - 978'307'200.0);
    EXPECT_EQ(saved["hosts"]["rules"], 10000);
    // A list without an error has no such key, rather than an empty one.
    EXPECT_FALSE(saved["hosts"].contains("error"));
}

TEST_F(FilterListsTest, InstalledShippedListIsNotInstalledAgain) {
    server.setRoute("/hosts.txt", Route::text(hostsList(10000)));
    {
        // The first store is closed at the end of this block, so the second one must work from the
        // folder alone.
        auto store = make();
        ReadyLog log;
        store->prepare(log.callback());
        ASSERT_EQ(log.waitFor(2).size(), 2u);
    }
    ReadyLog log;
    auto store = started(log);
    auto calls = log.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    // The report comes even when nothing was installed; callers can rely on it as the end of
    // preparation.
    EXPECT_TRUE(calls[0].empty());
    EXPECT_TRUE(store->isAdHost("h1.ads.test")); // loaded from the installed text
    // Still the one request of the first start: a fresh list isn't fetched again.
    EXPECT_EQ(server.requests("/hosts.txt").size(), 1u);
}

TEST_F(FilterListsTest, ListsAnOlderConverterWroteAreConvertedAgainFromTheirSavedText) {
    const std::string text = "||ads.test^\n##.ad\nsite.test##.promo\n";
    // Young enough not to be fetched, so new rules can come only from the saved text.
    const double updated = 1'700'000'000.0 - 978'307'200.0 - 3600.0; // an hour ago
    // The easylist entry has no "converted" field, which marks it as the work of an older
    // converter. Hosts is off, so any request seen at the end would be wrong.
    AtomicFile::write(lists.path() / "lists.json",
                      R"({"hosts":{"enabled":false,"rules":0,"skipped":0},
                          "easylist":{"enabled":true,"rules":1,"skipped":0,"updated":)" +
                          std::to_string(updated) + "}}");
    AtomicFile::write(lists.path() / "easylist.txt", text);
    // A rule the saved text would never give, so a file left as it was can't pass for a converted
    // one.
    AtomicFile::write(lists.path() / "easylist.json", R"([{"trigger":{"url-filter":"old"},)"
                                                      R"("action":{"type":"block"}}])");
    {
        ReadyLog log;
        auto store = started(log);
        auto calls = log.waitFor(1);
        ASSERT_EQ(calls.size(), 1u);
        // The shipped list is here because this is also its first start in this folder.
        EXPECT_EQ(calls[0], (std::vector<std::string>{"adhosts", "easylist"}));
        EXPECT_EQ(AtomicFile::read(lists.path() / "easylist.json"),
                  RuleConverter::convert(text, RuleConverter::Format::abp).json);
        EXPECT_EQ(store->state("easylist")->converted, RuleConverter::kVersion);
        // One rule for each of the three filters in the text, in place of the count of 1 saved
        // before.
        EXPECT_EQ(store->state("easylist")->rules, 3);
        json saved = json::parse(*AtomicFile::read(lists.path() / "lists.json"));
        // Converting again doesn't make the list younger; otherwise its next refresh would be put
        // off.
        EXPECT_DOUBLE_EQ(saved["easylist"]["updated"].get<double>(), updated);
        EXPECT_EQ(saved["easylist"]["converted"], RuleConverter::kVersion);
    }
    // Converted once: the next start finds nothing to do and fetches nothing.
    ReadyLog log;
    auto store = started(log);
    auto calls = log.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].empty());
    EXPECT_TRUE(server.requests().empty());
}

// The url-filter of each rule in a list's converted file.
std::vector<std::string> urlFilters(const std::filesystem::path& file) {
    std::vector<std::string> out;
    // A file that can't be read counts as an empty list, so the comparison fails instead of the
    // parser.
    for (const json& rule : json::parse(AtomicFile::read(file).value_or("[]"))) {
        out.push_back(rule["trigger"]["url-filter"]);
    }
    return out;
}

const std::string kTrackerFilter = R"(^[^:]+://+([^:/]+\.)?ads\.test/x\.js)";
const std::string kKeptFilter = R"(^[^:]+://+([^:/]+\.)?ads\.test/keep\.js)";

// One list's "$badfilter" switches off the same filter (options in any order) in another
// list, for as long as it is enabled, whichever of them arrives first.
TEST_F(FilterListsTest, ABadfilterOfOneEnabledListSwitchesOffAnotherListsFilter) {
    server.setRoute("/easylist.txt",
                    Route::text("||ads.test/x.js$script,third-party\n||ads.test/keep.js\n"));
    server.setRoute("/easyprivacy.txt",
                    Route::text("||tracker.test^\n||ads.test/x.js$third-party,script,badfilter\n"));
    const auto easylist = lists.path() / "easylist.json";
    {
        auto store = make();
        store->setEnabled("hosts", false);
        store->setEnabled("easylist", true);
        store->setEnabled("easyprivacy", true);
        // EasyList is installed before the list that switches off one of its filters, so its rules
        // have to be right after the whole update, not just after its own turn.
        ASSERT_EQ(store->update({"easylist", "easyprivacy"}),
                  (std::vector<std::string>{"easylist", "easyprivacy"}));
        EXPECT_EQ(urlFilters(easylist), std::vector<std::string>{kKeptFilter});
        // Of the two filters in the text only the one still in force is counted.
        EXPECT_EQ(store->state("easylist")->rules, 1);
        EXPECT_EQ(store->state("easyprivacy")->rules, 1);
        EXPECT_EQ(store->state("easyprivacy")->skipped, 0) << "honoured, not skipped";
        // Kept without the badfilter option and with the others in sorted order, so
        // "third-party,script" and "script,third-party" compare as equal.
        EXPECT_EQ(store->state("easyprivacy")->badFilters,
                  std::vector<std::string>{"||ads.test/x.js$script,third-party"});

        // Turned off, it switches nothing off: the next preparation converts EasyList again.
        now += 1h;
        // The clock has moved an hour, so the date check below can tell a new conversion from a
        // new download.
        store->setEnabled("easyprivacy", false);
        ReadyLog log;
        store->prepare(log.callback());
        const auto calls = log.waitFor(1);
        ASSERT_EQ(calls.size(), 1u);
        // This is the store's first preparation, so the shipped list is installed along with it.
        EXPECT_EQ(calls[0], (std::vector<std::string>{"adhosts", "easylist"}));
        EXPECT_EQ(urlFilters(easylist), (std::vector<std::string>{kTrackerFilter, kKeptFilter}));
        EXPECT_EQ(store->state("easylist")->rules, 2);
        EXPECT_EQ(store->state("easylist")->updated, now - 1h) << "the same list, as old";

        store->setEnabled("easyprivacy", true);
        // A log of its own, because the first one already holds a call and would satisfy the wait
        // at once.
        ReadyLog again;
        store->prepare(again.callback());
        ASSERT_EQ(again.waitFor(1).size(), 1u);
        // Only the list whose rules change is converted; the one switched off and on again is not.
        EXPECT_EQ(again.waitFor(1)[0], std::vector<std::string>{"easylist"});
        EXPECT_EQ(urlFilters(easylist), std::vector<std::string>{kKeptFilter});
    }
    // Saved: the next start converts nothing.
    ReadyLog log;
    auto store = started(log);
    const auto calls = log.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    // The saved state must therefore also tell which switched-off filters the rules were made
    // with.
    EXPECT_TRUE(calls[0].empty());
}

// Lists an older converter wrote are converted with what every list's "$badfilter" lines
// switch off, also those of a list later in the table.
TEST_F(FilterListsTest, OlderListsAreConvertedAgainWithEveryListsBadfilters) {
    // An hour before the test's clock, 721,689,200 in the saved form, so neither list is due for a
    // fetch.
    const std::string updated = std::to_string(1'700'000'000 - 978'307'200 - 3600);
    // Both entries name converter 4, which has to differ from the current version for the test to
    // mean anything. EasyPrivacy's only line still counts as skipped here, and the state holds no
    // filters it switches off, so these must be read from its text before EasyList is converted.
    AtomicFile::write(lists.path() / "lists.json",
                      R"({"hosts":{"enabled":false,"rules":0,"skipped":0},
                          "easylist":{"enabled":true,"rules":2,"skipped":0,"converted":4,
                                      "updated":)" +
                          updated + R"(},
                          "easyprivacy":{"enabled":true,"rules":1,"skipped":1,"converted":4,
                                         "updated":)" +
                          updated + "}}");
    AtomicFile::write(lists.path() / "easylist.txt",
                      "||ads.test/x.js$script,third-party\n||ads.test/keep.js\n");
    AtomicFile::write(lists.path() / "easyprivacy.txt",
                      "||ads.test/x.js$third-party,script,badfilter\n");
    for (const char* id : {"easylist", "easyprivacy"}) {
        // Empty rule sets, so the filter expected below can come only from a new conversion.
        AtomicFile::write(lists.path() / (std::string(id) + ".json"), "[]");
    }
    ReadyLog log;
    auto store = started(log);
    const auto calls = log.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"adhosts", "easylist", "easyprivacy"}));
    EXPECT_EQ(urlFilters(lists.path() / "easylist.json"), std::vector<std::string>{kKeptFilter});
    // Was 1 in the saved state: the line now has an effect and no longer counts as skipped.
    EXPECT_EQ(store->state("easyprivacy")->skipped, 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FilterListsTest, NewerShippedAdHostsReplaceTheInstalledCopy) {
    {
        auto store = make();
        // With no fetch to follow, one report is the whole preparation.
        store->setEnabled("hosts", false);
        ReadyLog log;
        store->prepare(log.callback());
        ASSERT_EQ(log.waitFor(1).size(), 1u);
    }
    // Both the number and the names of the hosts differ, so the count and the lookup each show
    // which copy is in use.
    shipped.write("adhosts.txt", hostsList(5, "update"));
    auto store = make();
    ReadyLog log;
    store->prepare(log.callback());
    auto calls = log.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"adhosts"});
    EXPECT_EQ(store->state("adhosts")->rules, 5);
    EXPECT_TRUE(store->isAdHost("update4.ads.test"));
    // The new list replaces the old one; hosts that are no longer listed stop matching.
    EXPECT_FALSE(store->isAdHost("shipped1.ads.test"));
}

// The list we ship: every host line becomes its own rule, so no line is malformed and
// none repeats another, and each host is an ad host once installed.
TEST_F(FilterListsTest, TheShippedAdHostsListInstallsEveryLine) {
    const std::filesystem::path real =
        std::filesystem::path(ZEZEZIR_SOURCE_DIR) / "resources" / "adhosts.txt";
    auto text = AtomicFile::read(real);
    ASSERT_TRUE(text) << real;
    std::vector<std::string> named;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // Without a '#', find gives npos and substr keeps the whole line.
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, host;
        // Needs an address and a host, so blank lines and pure comments drop out.
        if (fields >> address >> host) {
            named.push_back(host);
        }
    }
    // If the file were misread and named came out empty, the loop at the end would pass without
    // checking anything.
    ASSERT_GT(named.size(), 100u);

    FilterLists store(lists.path(), real, localOptions());
    store.setEnabled("hosts", false);
    ReadyLog log;
    store.prepare(log.callback());
    ASSERT_EQ(log.waitFor(1).size(), 1u);
    auto state = store.state("adhosts");
    EXPECT_EQ(state->rules, static_cast<std::int64_t>(named.size()));
    EXPECT_EQ(state->skipped, 0);
    EXPECT_EQ(state->error, std::nullopt);
    for (const std::string& host : named) {
        // Asking for a subdomain tests the listed host and the match on its parents together.
        EXPECT_TRUE(store.isAdHost("sub." + host)) << host;
    }
}

TEST_F(FilterListsTest, ListsRefreshOnlyWhenMoreThanSevenDaysOld) {
    server.setRoute("/hosts.txt", Route::text(hostsList(10000)));
    auto store = make();
    store->setEnabled("easylist", true);
    // Lists that were never fetched are stale at once. The order is that of the table, not the
    // order of switching on.
    EXPECT_EQ(store->staleIds(), (std::vector<std::string>{"hosts", "easylist"}));
    server.setRoute("/easylist.txt", Route::text("||ads.test^\n"));
    ASSERT_EQ(store->update({"hosts", "easylist"}),
              (std::vector<std::string>{"hosts", "easylist"}));

    Clock::time_point installed = now;
    // The limit itself still counts as fresh; a single second more makes both lists stale.
    now = installed + FilterLists::kMaxAge;
    EXPECT_TRUE(store->staleIds().empty());
    now += 1s;
    EXPECT_EQ(store->staleIds(), (std::vector<std::string>{"hosts", "easylist"}));
    store->setEnabled("hosts", false);
    // A list that is off isn't due, however old it is.
    EXPECT_EQ(store->staleIds(), std::vector<std::string>{"easylist"});
}

// A list's version names its rules: a refresh whose text converts to the same rules keeps
// the version (the compiled list stays, and nothing counts as new rules); other rules
// give another one.
TEST_F(FilterListsTest, ARefreshKeepsTheRuleFilesVersionExactlyWhenItsRulesStayTheSame) {
    struct Case {
        const char* name;
        std::string text;
        bool sameVersion;
    };
    const Case cases[] = {
        {"the same text", "||ads.test^\n", true},
        {"only its comments changed", "! Version: 2\n||ads.test^\n", true},
        {"one more filter", "||ads.test^\n||more.test^\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first installs the same filter again, whatever the case before it left in the
        // shared folder.
        server.setRoute("/easylist.txt", Route::text("||ads.test^\n"));
        auto store = make();
        store->setEnabled("easylist", true);
        ASSERT_EQ(store->update({"easylist"}), std::vector<std::string>{"easylist"});
        // An hour back, so a rewrite shows in the version whatever the clock's resolution.
        const auto file = lists.path() / "easylist.json";
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - 1h);
        // Asks for the rule files afresh at each call, so the same lambda gives the version before
        // and after the refresh.
        auto versionOf = [&] {
            for (const auto& rules : store->ruleFiles()) {
                if (rules.id == "easylist") {
                    return rules.version;
                }
            }
            return std::string("<none>");
        };
        const std::string before = versionOf();
        server.setRoute("/easylist.txt", Route::text(c.text));
        // The id is returned even when the rules stay the same: the refresh itself succeeded.
        ASSERT_EQ(store->update({"easylist"}), std::vector<std::string>{"easylist"});
        EXPECT_EQ(versionOf() == before, c.sameVersion) << before << " then " << versionOf();
        EXPECT_EQ(AtomicFile::read(lists.path() / "easylist.txt"), c.text)
            << "the text is kept all the same";
    }
}

TEST_F(FilterListsTest, RefusedRefreshKeepsTheInstalledList) {
    server.setRoute("/easylist.txt", Route::text("||first.test^\n"));
    auto store = make();
    store->setEnabled("easylist", true);
    ASSERT_EQ(store->update({"easylist"}), std::vector<std::string>{"easylist"});
    // A copy of the state, so later updates can't change what the cases are compared with.
    const auto installed = *store->state("easylist");
    const auto json = AtomicFile::read(lists.path() / "easylist.json");

    // One comment line that fills the limit to the last byte: it has the greatest size allowed and
    // converts to no rules. With one more character it is too large.
    std::string exactLimit(FilterLists::kMaxBytes, '!');
    exactLimit[FilterLists::kMaxBytes - 1] = '\n';
    struct Case {
        std::string name;
        Route route;
        std::string error;
    };
    Route notModified;
    notModified.handler = [](const test::Request&) { return test::Response{304, {}, ""}; };
    Route missing;
    missing.handler = [](const test::Request&) { return test::Response{404, {}, "gone"}; };
    // Each row is a reply that must not replace the installed list. The binary body gives its
    // length, 6, because it contains zero bytes that would otherwise end the string early.
    std::vector<Case> cases = {
        {"not modified", notModified, "HTTP 304"},
        {"not found", missing, "HTTP 404"},
        {"too large", Route::text(exactLimit + "!"), "over 16 MB"},
        {"web page", Route::text("<!DOCTYPE html><html><body>Log in</body></html>", "text/html"),
         "a web page"},
        {"web page in capitals", Route::text("\n\n<HTML><p>portal</p></HTML>"), "a web page"},
        {"binary", Route::text(std::string("\x1f\x8b\x08\x00\x00\x00", 6)), "not text"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setRoute("/easylist.txt", c.route);
        // Moves the clock so that a wrongly renewed date would differ from the installed one. With
        // the time standing still, the check on updated could not fail.
        now += 8 * 24h;
        EXPECT_TRUE(store->update({"easylist"}).empty());
        auto state = store->state("easylist");
        EXPECT_EQ(state->error, c.error);
        EXPECT_EQ(state->updated, installed.updated);
        EXPECT_EQ(state->rules, installed.rules);
        // The rules in use stay the same to the byte, and only the error is new.
        EXPECT_EQ(AtomicFile::read(lists.path() / "easylist.json"), json);
    }

    // The same markers after the first 512 characters, and a body of exactly the limit,
    // pass; a passing install clears the error.
    server.setRoute("/easylist.txt",
                    Route::text(std::string(600, '!') + "\n<!doctype html>\n||later.test^\n"));
    EXPECT_EQ(store->update({"easylist"}), std::vector<std::string>{"easylist"});
    EXPECT_EQ(store->state("easylist")->error, std::nullopt);
    server.setRoute("/easylist.txt", Route::text(exactLimit));
    EXPECT_EQ(store->update({"easylist"}), std::vector<std::string>{"easylist"});
    // A list without a minimum may install with no rules at all.
    EXPECT_EQ(store->state("easylist")->rules, 0);
}

TEST_F(FilterListsTest, HostsListBelowTenThousandRulesIsRefusedBeforeInstall) {
    server.setRoute("/hosts.txt", Route::text(hostsList(10000)));
    auto store = make();
    ASSERT_EQ(store->update({"hosts"}), std::vector<std::string>{"hosts"});
    const auto installedAt = store->state("hosts")->updated;

    // One rule below the minimum, and with other host names, so an install by mistake would show
    // in the saved text.
    server.setRoute("/hosts.txt", Route::text(hostsList(9999, "short")));
    now += 8 * 24h;
    EXPECT_TRUE(store->update({"hosts"}).empty());
    auto state = store->state("hosts");
    // The message gives the number of rules found, while the count in the state stays that of the
    // installed list.
    EXPECT_EQ(state->error, "only 9999 rules");
    EXPECT_EQ(state->updated, installedAt);
    EXPECT_EQ(state->rules, 10000);
    EXPECT_EQ(AtomicFile::read(lists.path() / "hosts.txt"), hostsList(10000));

    // No minimum for other lists, even in hosts format.
    server.setRoute("/easylist.txt", Route::text("||one.test^\n"));
    EXPECT_EQ(store->update({"easylist"}), std::vector<std::string>{"easylist"});
}

TEST_F(FilterListsTest, FailedWriteIsAnErrorOnThatList) {
    server.setRoute("/easylist.txt", Route::text("||ads.test^\n"));
    server.setRoute("/easyprivacy.txt", Route::text("||track.test^\n"));
    // A list is saved as two files, the rules and the text, and either write can fail. Each case
    // has its own folder, so the failure of one leaves no trace in the other.
    for (std::string file : {"easylist.json", "easylist.txt"}) {
        SCOPED_TRACE(file);
        test::TempDir folder;
        // A folder where the file goes makes its replacement fail.
        std::filesystem::create_directories(folder.path() / file);
        FilterLists store(folder.path(), bundled, localOptions());
        // The failure stays with its own list; the next one in the same call still installs.
        EXPECT_EQ(store.update({"easylist", "easyprivacy"}),
                  std::vector<std::string>{"easyprivacy"});
        auto state = store.state("easylist");
        EXPECT_EQ(state->error, "could not save " + file);
        EXPECT_EQ(state->updated, std::nullopt);
        EXPECT_EQ(store.state("easyprivacy")->error, std::nullopt);
        // No rules are left in use for a list that did not install.
        EXPECT_FALSE(std::filesystem::is_regular_file(folder.path() / "easylist.json"));
    }

    // A refresh whose text can't be saved leaves the installed rules as they were.
    auto store = make();
    ASSERT_EQ(store->update({"easylist"}), std::vector<std::string>{"easylist"});
    const auto installed = *store->state("easylist");
    const auto rules = AtomicFile::read(lists.path() / "easylist.json");
    // A folder takes the place of the saved text, so only the second install fails and there are
    // earlier rules to protect.
    std::filesystem::remove(lists.path() / "easylist.txt");
    std::filesystem::create_directories(lists.path() / "easylist.txt");
    server.setRoute("/easylist.txt", Route::text("||other.test^\n||more.test^\n"));
    now += 8 * 24h;
    EXPECT_TRUE(store->update({"easylist"}).empty());
    EXPECT_EQ(store->state("easylist")->error, "could not save easylist.txt");
    EXPECT_EQ(store->state("easylist")->updated, installed.updated);
    // New rules beside the old text would disagree at the next conversion, so neither may change.
    EXPECT_EQ(AtomicFile::read(lists.path() / "easylist.json"), rules);
}

TEST_F(FilterListsTest, ShippedListThatCannotBeSavedIsAnErrorNotAnInstall) {
    // Blocks the rule file of the shipped list before the store is first prepared.
    std::filesystem::create_directories(lists.path() / "adhosts.json");
    auto store = make();
    store->setEnabled("hosts", false);
    ReadyLog log;
    store->prepare(log.callback());
    auto calls = log.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    // Preparation still reports after a failure, but the list isn't among the installed ones.
    EXPECT_TRUE(calls[0].empty());
    auto state = store->state("adhosts");
    EXPECT_EQ(state->error, "could not save adhosts.json");
    EXPECT_EQ(state->updated, std::nullopt);
    EXPECT_EQ(state->rules, 0);
}

TEST_F(FilterListsTest, TransportFailureIsRecorded) {
    auto options = localOptions();
    test::TestHttpServer closed;
    std::string url = closed.url("/hosts.txt");
    // Stopped before use, so the address is well formed but nobody answers there and the fetch
    // fails without any HTTP status.
    closed.stop();
    for (auto& row : options.sources) {
        if (row.id == "hosts") {
            row.url = url;
        }
    }
    FilterLists store(lists.path(), bundled, options);
    EXPECT_TRUE(store.update({"hosts"}).empty());
    auto error = store.state("hosts")->error;
    ASSERT_TRUE(error);
    // The words come from the network layer, so only their presence is checked.
    EXPECT_FALSE(error->empty());
}

// Closing the store cuts a slow refresh short; the cut is not the list's fault, so
// no error is saved for it.
TEST_F(FilterListsTest, ShutdownDuringRefreshRecordsNoError) {
    Route held = Route::text(hostsList(10000));
    // The reply stops after 4,096 bytes, far short of the whole list, so the store is closed in
    // the middle of the body.
    held.gate = test::Gate{.afterBodyBytes = 4096};
    server.setRoute("/hosts.txt", held);
    {
        auto store = make(test::patient(localOptions()));
        ReadyLog log;
        store->prepare(log.callback());
        // The shipped list is reported while the download is still held.
        ASSERT_EQ(log.waitFor(1).size(), 1u);
        // Without this wait the store could close before the request was made, and the test would
        // pass without an interrupted transfer.
        ASSERT_TRUE(server.waitForHeld("/hosts.txt"));
    }
    // Reads the saved state back, as the first store is gone and can't be asked.
    auto store = make();
    auto state = store->state("hosts");
    EXPECT_EQ(state->error, std::nullopt);
    EXPECT_EQ(state->updated, std::nullopt);
    // The part of the body that did arrive must not be installed.
    EXPECT_FALSE(std::filesystem::exists(lists.path() / "hosts.json"));
}

TEST_F(FilterListsTest, RefreshFetchesTheListsThenReportsAsPrepareDoes) {
    server.setRoute("/hosts.txt", Route::text(hostsList(10000)));
    auto store = make();
    ReadyLog log;
    store->refresh({"hosts"}, log.callback());
    const auto calls = log.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    // The hosts list was installed by the fetch that runs before the preparation, so its id isn't
    // in the report.
    EXPECT_EQ(calls[0], std::vector<std::string>{"adhosts"}) << "the shipped list, first start";
    EXPECT_EQ(store->state("hosts")->updated, now);
    EXPECT_TRUE(store->isAdHost("h42.ads.test")) << "the hosts were loaded before the report";
    EXPECT_EQ(server.requests("/hosts.txt").size(), 1u) << "fresh now: not fetched again";
}

// A refresh runs on the lists' own queue: their destruction stops it and waits for it, so
// nothing of it outlives them, and a refresh cut off reports nothing.
TEST_F(FilterListsTest, DestroyingTheListsStopsAndAwaitsARefreshInFlight) {
    Route gated = Route::text(hostsList(10000));
    gated.gate = test::Gate{.afterBodyBytes = 4096};
    server.setRoute("/hosts.txt", gated);
    ReadyLog log;
    // Shows how long the callback lives: its lambda holds a copy of the token, and the weak
    // pointer outside tells when the last copy is gone.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> held = token;
    {
        auto store = make(test::patient(localOptions()));
        store->refresh({"hosts"}, [ready = log.callback(), token](std::vector<std::string> ids) {
            ready(std::move(ids));
        });
        // Drops the test's own reference. If it stayed, the weak pointer could never expire.
        token.reset();
        ASSERT_TRUE(server.waitForHeld("/hosts.txt"));
    }
    EXPECT_TRUE(held.expired()) << "the refresh ended before the lists were gone";
    // No wait is needed, since the store that could make the call has been destroyed.
    EXPECT_EQ(log.count(), 0u);
    auto store = make();
    EXPECT_EQ(store->state("hosts")->error, std::nullopt);
    EXPECT_EQ(store->state("hosts")->updated, std::nullopt);
}

TEST_F(FilterListsTest, UnknownIdsAndListsWithoutAddressAreSkippedSilently) {
    auto store = make();
    // The first id isn't in the table; the second is, but has no address to fetch from. Neither
    // counts as a failure.
    EXPECT_TRUE(store->update({"nope", "adhosts"}).empty());
    EXPECT_EQ(store->state("nope"), std::nullopt);
    EXPECT_EQ(store->state("adhosts")->error, std::nullopt);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FilterListsTest, SavedStateKeepsUnknownIdsAndSurvivesCorruption) {
    // The saved file has an id that the table doesn't know and lacks adhosts and hosts, which must
    // then get their defaults.
    AtomicFile::write(lists.path() / "lists.json",
                      R"({"retired":{"enabled":true,"rules":7,"skipped":1,"updated":100.5},
                          "easylist":{"enabled":true,"rules":2,"skipped":0,"error":"HTTP 500"}})");
    {
        auto store = make();
        EXPECT_EQ(store->state("retired")->rules, 7);
        EXPECT_EQ(store->state("easylist")->error, "HTTP 500");
        EXPECT_TRUE(store->state("adhosts")->enabled);
        std::vector<std::string> enabled;
        for (const auto& row : store->enabledSources()) {
            enabled.push_back(row.id);
        }
        // In table order. The retired entry is kept in the state, but without a source it isn't
        // offered for use.
        EXPECT_EQ(enabled, (std::vector<std::string>{"adhosts", "hosts", "easylist"}));
        // Changing one setting saves the whole state, which is where an unknown entry could get
        // lost.
        store->setEnabled("hosts", false);
    }
    json saved = json::parse(*AtomicFile::read(lists.path() / "lists.json"));
    EXPECT_DOUBLE_EQ(saved["retired"]["updated"].get<double>(), 100.5);
    EXPECT_EQ(saved["hosts"]["enabled"], false);

    // A file that can't be parsed counts as none: the defaults return and the unknown entry is
    // gone.
    AtomicFile::write(lists.path() / "lists.json", "{not json");
    auto store = make();
    EXPECT_TRUE(store->state("hosts")->enabled);
    EXPECT_EQ(store->state("easylist")->enabled, false);
    EXPECT_EQ(store->state("retired"), std::nullopt);
}

TEST_F(FilterListsTest, AFarUpdateDateIsClampedToWhatTheClockHolds) {
    // In the first row 978,307,200 + 100.5 seconds is 978,307,300,500 milliseconds since 1970, so
    // fractions survive. The others lie beyond the range and end at its nearer limit.
    struct Case {
        const char* updated; // seconds since 2001
        std::optional<Clock::time_point> read;
    } cases[] = {
        {"100.5", Clock::time_point(std::chrono::milliseconds(978'307'300'500))},
        {"787000000925", ClockTime::kLatest},
        {"-787000000925", ClockTime::kEarliest},
        {"1e300", ClockTime::kLatest},
        {"-1e300", ClockTime::kEarliest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updated);
        // The number is put in as text, so the parser sees it exactly as the table spells it.
        std::string json = R"({"retired":{"enabled":true,"rules":7,"skipped":1,"updated":)";
        json += c.updated;
        json += "}}";
        AtomicFile::write(lists.path() / "lists.json", json);
        EXPECT_EQ(make()->state("retired")->updated, c.read);
    }
}

// A stored install date far off either way: the list's age must neither overflow nor
// keep it from ever being fetched again.
TEST_F(FilterListsTest, AListInstalledAtAFarDateIsStale) {
    // "lists.json" keeps dates as seconds since 2001.
    const double at = std::chrono::duration<double>(now.time_since_epoch()).count() - 978307200;
    constexpr double kDay = 86400;
    struct Case {
        const char* name;
        double updated;
        bool stale;
    };
    // The distance counts in both directions: a date one day ahead is accepted as a small clock
    // error would be, while eight days ahead is as stale as eight days old. A date in the far
    // future would otherwise look fresh for ever.
    std::vector<Case> cases = {
        {"a day old", at - kDay, false},
        {"eight days old", at - 8 * kDay, true},
        {"a day ahead of the clock", at + kDay, false},
        {"eight days ahead", at + 8 * kDay, true},
    };
    for (const auto& far : test::kFarDates) {
        cases.push_back({far.name, far.saved, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtomicFile::write(lists.path() / "lists.json",
                          R"({"hosts":{"enabled":true,"rules":7,"skipped":0,"updated":)" +
                              json(c.updated).dump() + "}}");
        const auto stale = make()->staleIds();
        EXPECT_EQ(std::find(stale.begin(), stale.end(), "hosts") != stale.end(), c.stale);
    }
}

TEST_F(FilterListsTest, AdHostsMatchListedDomainsAndTheirSubdomains) {
    shipped.write("adhosts.txt", "0.0.0.0 ads.test # comment\n"
                                 "0.0.0.0 localhost\n"
                                 "single.test\n"
                                 "0.0.0.0\n"
                                 "10.1.2.3\n"
                                 "# 0.0.0.0 commented.test\n"
                                 "0.0.0.0 first.test second.test\n"
                                 "0.0.0.0 Mixed.Case.TEST\n"
                                 "0.0.0.0 tld\n");
    auto store = make();
    store->setEnabled("hosts", false);
    ReadyLog log;
    store->prepare(log.callback());
    ASSERT_EQ(log.waitFor(1).size(), 1u);
    struct Case {
        std::string host;
        bool ad;
    };
    // A match needs the listed host itself or whole labels in front of it, in any case:
    // "A.B.ADS.TEST" matches "ads.test", but "notads.test" only shares its ending. The parent
    // "test" isn't an ad host because something below it is.
    for (const Case& c : std::vector<Case>{
             {"ads.test", true},
             {"A.B.ADS.TEST", true},
             {"single.test", true},
             {"10.1.2.3", true},
             {"first.test", true},
             {"second.test", false},
             {"mixed.case.test", true},
             {"commented.test", false},
             {"localhost", false},
             {"0.0.0.0", false},
             {"test", false},
             {"tld", false},
             {"x.tld", false},
             {"notads.test", false},
         }) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(store->isAdHost(c.host), c.ad);
    }
}

} // namespace
} // namespace oblet
