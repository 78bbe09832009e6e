// The media finder's report rules, the flow's names and choices, the panel's facts and
// the add-links parsing: all without a display or a network.
#include "ZezezIR/downloads/DownloadText.h"
#include "ZezezIR/media/AddLinksPanel.h"
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/media/MediaFlow.h"
#include "ZezezIR/media/MediaPanel.h"
#include "ZezezIR/tabs/Tab.h"
#include "tests/ZezezIR/media/MediaTestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using zezezir::MediaFinder;
using zezezir::MediaPanel;
using Kind = zezezir::MediaFinder::Item::Kind;
using nlohmann::json;
namespace MediaFlow = zezezir::MediaFlow;

// The tab is started asleep with an address and a title instead of being opened. That is enough
// for these tests, which need a tab to report against and a page for the finder to judge and to
// record.
std::shared_ptr<zezezir::Tab> makeTab(const std::string& page, const std::string& title = "") {
    auto tab = std::make_shared<zezezir::Tab>(nullptr);
    tab->startAsleep(page, title);
    return tab;
}

// The blocking predicate compares the whole host, so "cdn.ads.example" passes it and only
// "ads.example" itself is refused. With the probes off, an item holds just what its reports said,
// which is why a size stays at -1 below.
MediaFinder rulesOnly() {
    return MediaFinder([](std::string_view host) { return host == "ads.example"; },
                       MediaFinder::Probes::off);
}

// The key decides whether two reports are the same item, so it must lose what changes between
// requests and keep what names the media. Names match in either case:
// "CB=1&id=7&_HLS_msn=3&Range=0-9" shrinks to "id=7". For "t" and "rnd" the value matters too:
// "t=123" and an empty "t" go, while "t=abc" and "rnd=12x" stay because they are not plain
// numbers. When no item is left, the "?" goes as well.
TEST(MediaFinderRules, KeyDropsFragmentAndCacheBustingQueryItems) {
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"https://a.test/v.mp4#t=5", "https://a.test/v.mp4"},
        {"https://a.test/v.mp4?utm_source=x&t=123#f", "https://a.test/v.mp4"},
        {"https://a.test/v.mp4?t=abc", "https://a.test/v.mp4?t=abc"},
        {"https://a.test/v.mp4?t=&ts", "https://a.test/v.mp4"},
        {"https://a.test/v.mp4?CB=1&id=7&_HLS_msn=3&Range=0-9", "https://a.test/v.mp4?id=7"},
        {"https://a.test/v.mp4?rnd=12x&bytes=1", "https://a.test/v.mp4?rnd=12x"},
        {"https://a.test/v.mp4?_=1&nocache&cachebuster=9", "https://a.test/v.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MediaFinder::key(c.url), c.key);
    }
}

TEST(MediaFinderRules, ReportsThatAreNotMediaOfTheWebAreIgnored) {
    struct Case {
        json body;
        std::string page; // the tab's page
        bool kept;
    } cases[] = {
        {json::object(), "https://p.test/", false},
        {{{"mse", 1}, {"page", "https://p.test/"}}, "https://p.test/", false},
        {{{"url", "https://m.test/v/seg-12.mp4"}}, "https://p.test/", false},
        {{{"url", "https://m.test/segment7/a.mp4"}}, "https://p.test/", false},
        {{{"url", "https://m.test/myseg3.mp4"}}, "https://p.test/", false},
        {{{"url", "https://m.test/chunk.m4s"}}, "https://p.test/", false},
        {{{"url", "https://m.test/part.ts"}}, "https://p.test/", false},
        {{{"url", "https://m.test/segments/index.m3u8"}}, "https://p.test/", true},
        {{{"url", "ftp://m.test/a.mp4"}}, "https://p.test/", false},
        {{{"url", "HTTP://m.test/a.mp4"}}, "https://p.test/", false},
        {{{"url", "not a url"}}, "https://p.test/", false},
        {{{"url", 7}}, "https://p.test/", false},
        {{{"url", "https://cdn.ads.example/a.mp4"}}, "https://p.test/", true},
        {{{"url", "https://ads.example/a.mp4"}}, "https://p.test/", false},
        {{{"url", "https://m.test/a.mp4"}}, "https://www.youtube.com/watch?v=1", false},
        {{{"url", "https://r1.googlevideo.com/a.mp4"}}, "https://p.test/", false},
        {{{"url", "https://notyoutube.com/a.mp4"}}, "https://p.test/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // Each row gets its own finder and tab, so the count of 1 or 0 comes from this one report
        // and no earlier row can merge with it.
        auto finder = rulesOnly();
        auto tab = makeTab(c.page);
        finder.report(c.body, tab);
        EXPECT_EQ(finder.items(*tab).size(), c.kept ? 1u : 0u);
    }
}

// A playlist extension or an "hls" hint gives a stream. An audio type, an audio extension in
// either case or an "audio" hint of 1 gives audio. The rest is video, and "audio": 0 counts as no
// hint, so x.mp4 with it stays a video.
TEST(MediaFinderRules, KindComesFromHintsTypeAndExtension) {
    struct Case {
        json body;
        Kind kind;
    } cases[] = {
        {{{"url", "https://m.test/x.m3u8"}}, Kind::hls},
        {{{"url", "https://m.test/x"}, {"hls", 1}}, Kind::hls},
        {{{"url", "https://m.test/audio"}, {"type", "audio/mpeg"}}, Kind::audio},
        {{{"url", "https://m.test/x.opus"}}, Kind::audio},
        {{{"url", "https://m.test/x.FLAC"}}, Kind::audio},
        {{{"url", "https://m.test/x"}, {"audio", 1}}, Kind::audio},
        {{{"url", "https://m.test/x.mp4"}, {"audio", 0}}, Kind::video},
        {{{"url", "https://m.test/x.webm"}, {"type", "video/webm"}}, Kind::video},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto finder = rulesOnly();
        auto tab = makeTab("https://p.test/");
        finder.report(c.body, tab);
        const auto items = finder.items(*tab);
        // This stops the test on an ignored report, since front() of an empty list is undefined.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items.front().kind, c.kind);
    }
}

// One item is followed through several reports, so the order of the steps matters: each
// expectation builds on the values that the report before it left behind.
TEST(MediaFinderRules, RepeatsMergeAndNewItemsAreCapped) {
    auto finder = rulesOnly();
    auto tab = makeTab("https://p.test/watch");
    finder.report({{"url", "https://m.test/v.mp4?utm_source=x&t=123#a"},
                   {"dur", 1e9},
                   {"w", 20000},
                   {"h", 1080}},
                  tab);
    auto items = finder.items(*tab);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].duration, 604800);
    EXPECT_EQ(items[0].width, 16384);
    EXPECT_EQ(items[0].height, 1080);
    EXPECT_EQ(items[0].page, "https://p.test/watch") << "the tab's page without a \"page\"";
    // -1 means that the size is not known, as opposed to an empty file.
    EXPECT_EQ(items[0].size, -1);

    // The newer duration replaces the old one even though it is shorter. The width decides whether
    // the dimensions are taken at all, so the 5 sent along with a width of 0 is not meant to
    // count.
    finder.report({{"url", "https://m.test/v.mp4"}, {"dur", 95.5}, {"w", 0}, {"h", 5}}, tab);
    items = finder.items(*tab);
    ASSERT_EQ(items.size(), 1u) << "a repeat adds nothing";
    EXPECT_EQ(items[0].duration, 95.5);
    EXPECT_EQ(items[0].width, 16384) << "a width of 0 leaves the size alone";
    // With a usable width, both dimensions are replaced together. The 1080 from the first report
    // must not survive next to a width of 640, as the pair would describe no real picture.
    finder.report({{"url", "https://m.test/v.mp4"}, {"w", 640}}, tab);
    items = finder.items(*tab);
    EXPECT_EQ(items[0].width, 640);
    EXPECT_EQ(items[0].height, 0) << "no \"h\": 0";

    // "t=abc" is not a number and stays in the key, so this is a second item and not a repeat. Its
    // own "page" wins over the address of the tab.
    finder.report({{"url", "https://m.test/v.mp4?t=abc"}, {"page", "https://p.test/frame"}}, tab);
    items = finder.items(*tab);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].page, "https://p.test/frame");
}

// Reports v0 to v200 are one more than a tab takes. The last one is refused and nothing older is
// pushed out, so the list ends with v199.
TEST(MediaFinderRules, ATabTakesTwoHundredItemsButRepeatsStillMerge) {
    auto finder = rulesOnly();
    auto tab = makeTab("https://p.test/");
    for (int i = 0; i < 201; ++i) {
        finder.report({{"url", "https://m.test/v" + std::to_string(i) + ".mp4"}}, tab);
    }
    ASSERT_EQ(finder.items(*tab).size(), MediaFinder::kMaxItems);
    EXPECT_EQ(finder.items(*tab).back().url, "https://m.test/v199.mp4");
    // A full list still looks for the key before it refuses a report. Items keep their order of
    // arrival, so v3 is at index 3 and is updated in place.
    finder.report({{"url", "https://m.test/v3.mp4"}, {"dur", 12}}, tab);
    EXPECT_EQ(finder.items(*tab)[3].duration, 12);
}

// Both tabs show the same page, so a list that was looked up by the page's address would turn up
// in the second tab.
TEST(MediaFinderRules, ListsBelongToTheTabObjectAndForgetDropsThem) {
    auto finder = rulesOnly();
    auto first = makeTab("https://p.test/");
    auto second = makeTab("https://p.test/");
    finder.report({{"url", "https://m.test/a.mp4"}}, first);
    EXPECT_TRUE(finder.items(*second).empty());
    // The raw address is kept for comparison alone and is not dereferenced after the tab is gone.
    const zezezir::Tab* address = first.get();
    first.reset();
    // A new tab may take the gone tab's address; it never inherits its list.
    std::vector<std::shared_ptr<zezezir::Tab>> fresh;
    // Reuse of the address is up to the allocator, so up to 64 tabs are tried and the loop ends at
    // the first hit. The tabs stay alive in `fresh`, which forces each new one to a different
    // address. Every one of them must start with an empty list, whether or not a hit comes.
    for (int i = 0; i < 64; ++i) {
        fresh.push_back(makeTab("https://p.test/"));
        EXPECT_TRUE(finder.items(*fresh.back()).empty());
        if (fresh.back().get() == address) {
            break;
        }
    }
    // The second tab needs an item first, otherwise the empty list after forget() would prove
    // nothing.
    finder.report({{"url", "https://m.test/b.mp4"}}, second);
    ASSERT_EQ(finder.items(*second).size(), 1u);
    finder.forget(*second);
    EXPECT_TRUE(finder.items(*second).empty());
}

// The estimate is seconds times bits per second, divided by 8: 10 s at 800000 gives 1000000 bytes.
// Fractions are cut off, so 10.5 s at 3 is 3.9375 and becomes 3. A zero, negative, infinite or NaN
// length, a negative bandwidth, and a product too large for 64 bits all give -1, because
// converting such a double to an integer would be undefined.
TEST(MediaFlowRules, EstimatesAreWholeBytesOrUnknown) {
    struct Case {
        double seconds;
        std::int64_t bandwidth;
        std::int64_t bytes;
    } cases[] = {
        {10, 800000, 1000000},
        {10.5, 3, 3},
        {0, 800000, -1},
        {-1, 800000, -1},
        {1e300, 1000000000, -1},
        {std::numeric_limits<double>::infinity(), 1, -1},
        {std::numeric_limits<double>::quiet_NaN(), 1, -1},
        {10, -8, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.bandwidth));
        EXPECT_EQ(MediaFlow::estimate(c.seconds, c.bandwidth), c.bytes);
    }
}

// The height is also written into the address, so variants of different heights differ there too.
// The remaining fields keep their defaults.
oblet::M3u8::Variant variant(int height, std::int64_t bandwidth) {
    oblet::M3u8::Variant v;
    v.url = "https://m.test/" + std::to_string(height) + ".m3u8";
    v.height = height;
    v.bandwidth = bandwidth;
    return v;
}

// "best" and "smallest" settle the matter at once, while "ask" and an unknown word leave several
// variants to the sheet. With a single variant there is nothing to ask, so even "ask" returns it.
// An empty list also returns a choice, one without a variant and with the size -1, which is
// different from no choice at all.
TEST(MediaFlowRules, PreferencePicksAQualityOrAsks) {
    const std::vector<oblet::M3u8::Variant> three = {variant(1080, 8000000), variant(720, 4000000),
                                                     variant(360, 800000)};
    struct Case {
        std::vector<oblet::M3u8::Variant> variants;
        std::string preference;
        std::optional<int> height; // none: the sheet asks; 0: no variant
    } cases[] = {
        {three, "best", 1080},
        {three, "smallest", 360},
        {three, "ask", std::nullopt},
        {three, "odd", std::nullopt},
        {{variant(480, 1000)}, "ask", 480},
        {{}, "ask", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preference + " of " + std::to_string(c.variants.size()));
        const auto choice = MediaFlow::preset(c.variants, 10, c.preference);
        ASSERT_EQ(choice.has_value(), c.height.has_value());
        // The assertion above has shown that both optionals agree, so past this point `*c.height`
        // has a value.
        if (!choice) {
            continue;
        }
        EXPECT_EQ(choice->variant ? choice->variant->height : 0, *c.height);
        // The 10 must be the length that was given to preset(). For "best" that is 10 s at
        // 8000000, so 10000000 bytes.
        EXPECT_EQ(choice->size,
                  choice->variant ? MediaFlow::estimate(10, choice->variant->bandwidth) : -1);
    }
}

// 1200 s at 8000000 bits per second is 1200000000 bytes. A length of 0 has no estimate, so the
// dash and the size are left out together. A variant without a height is labelled by its bandwidth
// in thousands, 2500000 as "2500 kbps".
TEST(MediaFlowRules, SheetEntriesShowAnEstimateOnlyWhenKnown) {
    const auto v = variant(720, 8000000);
    EXPECT_EQ(MediaFlow::entryTitle(v, 1200),
              "720p  \u2014  ~" + zezezir::DownloadText::bytes(1200000000));
    EXPECT_EQ(MediaFlow::entryTitle(v, 0), "720p");
    EXPECT_EQ(MediaFlow::entryTitle(variant(0, 2500000), 0), "2500 kbps");
}

// The name in the address is used when it says something, as with "Holiday", "song" or "clip".
// "index" and "master" in either case, and names as short as "ab" or "b", give way to the tab's
// title, and to "video" if that is missing or empty. Streams end in .mp4, a known extension is
// kept, and without one audio gets .m4a and video .mp4. A height above 0 goes in front of the
// extension.
TEST(MediaFlowRules, NamesComeFromTheAddressOrTheTabTitle) {
    struct Case {
        const char* url;
        Kind kind;
        std::optional<std::string> title;
        int height;
        const char* name;
    } cases[] = {
        {"https://m.test/a/index.m3u8", Kind::hls, "Trip", 1080, "Trip 1080p.mp4"},
        {"https://m.test/a/index.m3u8", Kind::hls, std::nullopt, 0, "video.mp4"},
        {"https://m.test/a/Holiday.m3u8?x=1", Kind::hls, "Trip", 0, "Holiday.mp4"},
        {"https://m.test/song", Kind::audio, "Page", 0, "song.m4a"},
        {"https://m.test/ab.webm", Kind::video, "My Page", 0, "My Page.webm"},
        {"https://m.test/clip", Kind::video, "", 0, "clip.mp4"},
        {"https://m.test/MASTER.m3u8", Kind::hls, "", 720, "video 720p.mp4"},
        {"https://m.test/a/b.mp3", Kind::audio, "Long title", 0, "Long title.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        MediaFinder::Item item;
        item.url = c.url;
        item.kind = c.kind;
        EXPECT_EQ(MediaFlow::withHeight(MediaFlow::name(item, c.title), c.height), c.name);
    }
    // Here no title is at hand, so even "index" is kept, and "video" is used only when the path
    // has no name.
    EXPECT_EQ(MediaFlow::playlistName("https://m.test/a/index.m3u8", 1080), "index 1080p.mp4");
    EXPECT_EQ(MediaFlow::playlistName("https://m.test/a/index.m3u8", 0), "index.mp4");
    EXPECT_EQ(MediaFlow::playlistName("https://m.test/", 720), "video 720p.mp4");
}

// The facts are joined in a fixed order, and one that is unknown is left out together with its
// separator.
TEST(MediaPanelRules, FactsAndDurations) {
    MediaFinder::Item stream;
    stream.kind = Kind::hls;
    stream.variants = {variant(1080, 1), variant(360, 1)};
    // The playlist's own length is preferred to the reported one: 3723 s is shown as 1:02:03 and
    // the 10 below must not appear. A stream's size is an estimate and gets a "~", unlike the size
    // of a plain file further down.
    stream.hlsDuration = 3723;
    stream.duration = 10;
    stream.size = 1500000000;
    EXPECT_EQ(MediaPanel::facts(stream), "Stream \u00b7 up to 1080p \u00b7 1:02:03 \u00b7 ~" +
                                             zezezir::DownloadText::bytes(1500000000));
    MediaFinder::Item audio;
    audio.kind = Kind::audio;
    audio.duration = 125.9;
    EXPECT_EQ(MediaPanel::facts(audio), "Audio \u00b7 2:05");
    // The kind is left at its default, which the expected text shows to be a video.
    MediaFinder::Item video;
    video.height = 720;
    video.duration = 1e300; // too long to count in whole seconds: left out
    video.size = 2048;
    EXPECT_EQ(MediaPanel::facts(video),
              "Video \u00b7 720p \u00b7 " + zezezir::DownloadText::bytes(2048));
    // The copy differs in two fields: the size of -1 removes the last fact and the flag puts "live
    // or protected" in its place.
    MediaFinder::Item live = stream;
    live.drmOrLive = true;
    live.size = -1;
    EXPECT_EQ(MediaPanel::facts(live),
              "Stream \u00b7 up to 1080p \u00b7 1:02:03 \u00b7 live or protected");

    // An empty list is as tall as one with a single item, so the panel does not shrink to nothing.
    // Ten items give 268 and not ten times 48.
    EXPECT_EQ(MediaPanel::listHeight(0), 48);
    EXPECT_EQ(MediaPanel::listHeight(1), 48);
    EXPECT_EQ(MediaPanel::listHeight(10), 268);
    // Seconds are cut, not rounded, so 59.99 stays below the minute. The hour part appears from
    // 3600 on, and the minutes then have two digits. Zero and infinity have no text at all.
    EXPECT_EQ(MediaPanel::duration(59.99), "0:59");
    EXPECT_EQ(MediaPanel::duration(3600), "1:00:00");
    EXPECT_EQ(MediaPanel::duration(0), std::nullopt);
    EXPECT_EQ(MediaPanel::duration(std::numeric_limits<double>::infinity()), std::nullopt);
}

// The separator also follows the last address, so the text ends in an empty line that must not
// count as a link.
std::string numbered(int count, const std::string& separator) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "https://d.test/f" + std::to_string(i) + ".bin" + separator;
    }
    return text;
}

// "\r\n" has to act as one break or leave just an empty line behind. The 29 numbered links
// followed by f3 and f7 again stay 29. Unicode line breaks and "\v", "\f" and a lone "\r" split
// too, and the no-break and ideographic spaces are trimmed like blanks. A space inside a line
// refuses the whole line instead of cutting it into two links.
TEST(AddLinksRules, LinesAreSplitTrimmedFilteredAndDeduplicated) {
    struct Case {
        std::string text;
        std::size_t count;
    } cases[] = {
        {numbered(31, "\n"), 31},
        {numbered(30, "\r\n"), 30},
        {numbered(29, "\n") + "https://d.test/f3.bin\nhttps://d.test/f7.bin\n", 29},
        {"https://d.test/a\u2028https://d.test/b\u2029https://d.test/c\u0085https://d.test/d", 4},
        {"https://d.test/a\vhttps://d.test/b\fhttps://d.test/c\rhttps://d.test/d", 4},
        {" \t https://d.test/a \t\n\u00a0https://d.test/b\u3000", 2},
        {"ftp://d.test/a\nHTTP://d.test/b\nnot a link\n\n", 0},
        {"https://d.test/a b", 0},
    };
    for (const auto& c : cases) {
        // The trace is cut to 80 bytes, as the numbered lists would flood the output.
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(zezezir::AddLinksPanel::links(c.text).size(), c.count);
    }
    // Links keep the order of their first appearance: the second "b" is dropped and nothing is
    // sorted.
    EXPECT_EQ(
        zezezir::AddLinksPanel::links(" https://d.test/b\nhttps://d.test/a\nhttps://d.test/b"),
        (std::vector<std::string>{"https://d.test/b", "https://d.test/a"}));
}

TEST(AddLinksRules, ABatchTakesFreeNamesAndQueuesPlaylistsAsStreams) {
    // The folder lies inside the environment's temporary one and is removed with it. The path is
    // set in SetUp(), so it has to be read inside a test and not while globals are initialised.
    const auto folder = zezezir::test::kMediaEnvironment->path() / "batch";
    std::filesystem::create_directories(folder);
    // The stream is a temporary and closes at the end of this statement, so the file is on disk
    // before batch() looks for taken names.
    std::ofstream(folder / "taken.bin") << "x";
    // A name must be free in the folder and among the earlier links of the same batch. The second
    // report.pdf collides with the first although neither exists on disk, and taken.bin collides
    // with the file just written.
    const auto adds = zezezir::AddLinksPanel::batch(
        {"https://a.test/x/report.pdf", "https://b.test/y/report.pdf", "https://c.test/taken.bin",
         "https://d.test/live/index.m3u8"},
        folder);
    ASSERT_EQ(adds.size(), 4u);
    EXPECT_EQ(adds[0].fileName, "report.pdf");
    EXPECT_EQ(adds[1].fileName, "report (1).pdf");
    EXPECT_EQ(adds[2].fileName, "taken (1).bin");
    // The playlist is saved as the video it leads to, hence .mp4 and the stream type.
    EXPECT_EQ(adds[3].fileName, "index.mp4");
    EXPECT_EQ(adds[3].type, oblet::DlType::hls);
    // Pasted links come from no page, so the sole header is the user agent and the optional fields
    // stay unset.
    for (const auto& add : adds) {
        SCOPED_TRACE(add.url);
        EXPECT_EQ(add.headers.size(), 1u);
        EXPECT_EQ(add.headers.count("User-Agent"), 1u);
        EXPECT_FALSE(add.pageUrl || add.audioUrl || add.folder || add.store);
        EXPECT_FALSE(add.isPrivate || add.later);
    }
}

} // namespace
