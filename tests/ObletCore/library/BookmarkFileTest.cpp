/*
 * Pins down the bookmark file format in both directions: the exact text that exportHTML writes,
 * and what parseHTML makes of its own output, of a nested export and of malformed input. The
 * reader takes links in file order, gives each the path of the folders open at that point and
 * stamps it with the date passed in. Most reader tests therefore reduce the result to Seen
 * records, which leave the date out. The last two tests feed it very long damaged input, where a
 * good link at the end must still be found.
 */
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/BookmarkList.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

// Compared byte for byte with the start of the export, so a change in spacing or line breaks on
// the writer's side fails the tests.
const std::string kHeader = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                            "charset=UTF-8\">\n"
                            "<TITLE>Bookmarks</TITLE>\n"
                            "<H1>Bookmarks</H1>\n"
                            "<DL><p>\n";

Date at(double secondsSince2001) {
    return LibraryDate::fromSeconds(secondsSince2001);
}

// The part of a bookmark that comes from the file. The added date is left out because the reader
// sets it from its argument.
struct Seen {
    std::string url, title, folder;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.url << " | " << s.title << " | " << s.folder << "}";
}

std::vector<Seen> seen(const std::vector<Bookmark>& list) {
    std::vector<Seen> out;
    for (const auto& b : list) {
        out.push_back({b.url, b.title, b.folder});
    }
    return out;
}

TEST(BookmarkFile, EmptyListExportsHeaderAndClosingLineOnly) {
    EXPECT_EQ(BookmarkList().exportHTML(), kHeader + "</DL><p>\n");
}

// The expected text shows two more rules: '>' and the apostrophe stay as they are, and the folder
// isn't written at all. The dates work out as 978307200 + 10.9, cut to 978307210, and as -5 for
// the bookmark from five seconds before 1970.
TEST(BookmarkFile, ExportEscapesAmpersandLessThanAndQuoteAndCutsTheDate) {
    // 2001-01-01 is 978307200 s after 1970; 0.9 s past a whole second is cut off.
    BookmarkList list({Bookmark{"https://a.example/?x=1&y=\"2\"", "&\"<>'", "Folder", at(10.9)},
                       Bookmark{"https://old.example/", "Before 1970", "", at(-978307200.0 - 5)}});
    EXPECT_EQ(list.exportHTML(),
              kHeader + "    <DT><A HREF=\"https://a.example/?x=1&amp;y=&quot;2&quot;\" "
                        "ADD_DATE=\"978307210\">&amp;&quot;&lt;>'</A>\n"
                        "    <DT><A HREF=\"https://old.example/\" ADD_DATE=\"-5\">Before 1970</A>\n"
                        "</DL><p>\n");
}

// The title holding "&amp;lt;" checks that decoding undoes the escaping exactly once: it is
// written as "&amp;amp;lt;" and must come back unchanged. The repeated URL must come back twice,
// since the reader doesn't drop duplicates.
TEST(BookmarkFile, RoundTripKeepsURLsAndTitlesButStampsTheImportTime) {
    std::vector<Bookmark> original = {
        {"https://a.example/?q=a&b=<c>", "&\"<>", "", at(1)},
        {"http://b.example/it's", "Ünïcødé — 日本語 &amp;lt;", "", at(2)},
        {"https://a.example/?q=a&b=<c>", "duplicate kept", "", at(3)},
    };
    Date importTime = at(5000);
    auto read = BookmarkList::parseHTML(BookmarkList(original).exportHTML(), importTime);
    ASSERT_EQ(read.size(), original.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].url, original[i].url);
        EXPECT_EQ(read[i].title, original[i].title);
        EXPECT_EQ(read[i].folder, "");
        EXPECT_EQ(read[i].added, importTime);
    }
}

TEST(BookmarkFile, ImportsARealWorldExportWithNestedFoldersAndEntities) {
    auto html = AtomicFile::read(std::string(ZEZEZIR_SOURCE_DIR) +
                                 "/tests/ObletCore/library/data/nested-export.html");
    ASSERT_TRUE(html);
    auto read = BookmarkList::parseHTML(*html, at(7));
    // Folder names are decoded and joined with slashes, from the outermost inwards. After a nested
    // folder ends, the next links belong to its parent again. The last two URLs differ only by a
    // slash and both stay.
    std::vector<Seen> expected = {
        {"https://news.example.org/?a=1&b=2", "News & Views", "Bookmarks bar"},
        {"https://docs.example.com/api#intro", "API \"reference\"", "Bookmarks bar/Dev <tools>"},
        {"https://crates.example.io/", "Crates", "Bookmarks bar/Dev <tools>/Rust & C++"},
        {"http://old.example.com/it's", "It's &lt;old&gt;", "Bookmarks bar/Dev <tools>"},
        {"https://lower.example.com/", "lowercase tags", "Bookmarks bar"},
        {"https://café.example/ünïcødé", "Café — ünïcødé 日本語", "Bookmarks bar"},
        {"https://top.example.com/", "Top <b>level</b>", ""},
        {"https://top.example.com", "Top again", ""},
    };
    EXPECT_EQ(seen(read), expected);
    for (const auto& b : read) {
        EXPECT_EQ(b.added, at(7));
    }
}

// Folders behave like a stack: a heading opens one at once, even without a list after it, and a
// list end closes the innermost. In the case with two headings, One and then Two are opened; the
// first list end closes Two, so B is in One, and the second closes One, so C is at the top. List
// ends with nothing open are ignored, and a heading with an empty name adds nothing to the path.
TEST(BookmarkFile, ReaderCornerCases) {
    struct Case {
        std::string name, html;
        // Empty where the input holds no usable link; the reader then returns an empty list.
        std::vector<Seen> expected;
    } cases[] = {
        {"empty", "", {}},
        {"not html", "just some text < with > brackets", {}},
        {"stray list end",
         "</DL></dl><A HREF=\"https://a.example\">A</A>",
         {{"https://a.example", "A", ""}}},
        {"heading without list holds until next list end",
         "<H3>One</H3><A HREF=\"https://a.example\">A</A><H3>Two</H3></DL>"
         "<A HREF=\"https://b.example\">B</A></DL><A HREF=\"https://c.example\">C</A>",
         {{"https://a.example", "A", "One"},
          {"https://b.example", "B", "One"},
          {"https://c.example", "C", ""}}},
        {"empty folder name",
         "<H3></H3><A HREF=\"https://a.example\">A</A>",
         {{"https://a.example", "A", ""}}},
        {"untrimmed name",
         "<H3> Sp </H3><A HREF=\"https://a.example\"> A </A>",
         {{"https://a.example", " A ", " Sp "}}},
        {"empty title", "<A HREF=\"https://a.example\"></A>", {{"https://a.example", "", ""}}},
        {"empty href is no link", "<A HREF=\"\">x</A>", {}},
        {"tab after A is no link", "<A\tHREF=\"https://a.example\">x</A>", {}},
        {"last HREF in the tag wins",
         "<A HREF=\"https://first.example\" DATA-HREF=\"https://second.example\">x</A>",
         {{"https://second.example", "x", ""}}},
        {"heading over two lines is skipped",
         "<H3>Two\nlines</H3><A HREF=\"https://a.example\">A</A>",
         {{"https://a.example", "A", ""}}},
        {"line separator breaks a link text", "<A HREF=\"https://a.example\">a\u2028b</A>", {}},
        {"CR breaks a link text", "<A HREF=\"https://a.example\">a\rb</A>", {}},
        {"amp decoded last",
         "<A HREF=\"https://a.example/?a&amp;amp;b\">&amp;quot;</A>",
         {{"https://a.example/?a&amp;b", "&quot;", ""}}},
        {"other entities stay",
         "<A HREF=\"https://a.example\">&nbsp;&#x27;&#39;</A>",
         {{"https://a.example", "&nbsp;&#x27;'", ""}}},
        {"encoded scheme counts after decoding",
         "<A HREF=\"&#39;http://a.example\">x</A><A HREF=\"http&#39;s\">y</A>",
         {{"http's", "y", ""}}},
        {"folder name with line break in tag attributes",
         "<H3 ADD_DATE=\"1\"\n LAST=\"2\">F</H3><A HREF=\"https://a.example\">A</A>",
         {{"https://a.example", "A", "F"}}},
        {"unclosed anchor", "<A HREF=\"https://a.example\">never closed", {}},
    };
    // Entities are decoded in an order that matters: with the ampersand last, "&amp;quot;" becomes
    // "&quot;" and stops there, while doing it first would yield a bare quote. The address is
    // checked after decoding, and only for starting with "http": "http&#39;s" passes as "http's",
    // whereas a leading "&#39;" makes the other link fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seen(BookmarkList::parseHTML(c.html, at(1))), c.expected);
    }
}

TEST(BookmarkFile, ManyUnfinishedLinksBeforeAGoodOneAreSkipped) {
    std::string html;
    // None of these links is closed on its own line. If a link text could run over a line break,
    // the first one would reach to the only closing tag and swallow the good link.
    for (int i = 0; i < 20000; ++i) {
        html += "<A HREF=\"https://x.example/" + std::to_string(i) + "\">unfinished\n";
    }
    html += "<A HREF=\"https://last.example\">Last</A>";
    auto read = BookmarkList::parseHTML(html, at(1));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].url, "https://last.example");
}

// Runs of broken tags once made every '<' rescan the rest of the line or file, so a
// damaged file of a few hundred kilobytes hung the import for minutes. Each run here
// is followed by a good link on its own line, which must still be found.
TEST(BookmarkFile, LongRunsOfBrokenTagsEndAndTheNextLinkIsRead) {
    // Repeats the piece until at least 400,000 bytes are reached, so the number of copies depends
    // on its length: the three bytes of "<H3" are repeated 133,334 times.
    auto repeat = [](const std::string& piece) {
        std::string out;
        while (out.size() < 400'000) {
            out += piece;
        }
        return out;
    };
    struct Case {
        std::string name, junk;
    } cases[] = {
        {"headings without a '>'", repeat("<H3")},
        {"headings never closed on their line", repeat("<H3>")},
        {"links never closed on their line", repeat("<A HREF=\"https://x.example\">")},
        {"anchors without a '>'", repeat("<A ")},
        {"one tag with many HREF", "<A " + repeat("HREF=\"x\" ") + ">"},
        // The last value runs on to the next quote, so that link needs a closing line.
        {"values never closed", repeat("<A HREF=\"") + ">\">x</A>"},
        {"empty values", repeat("<A HREF=\"\" ") + ">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The line break before the good link ends whatever the junk left open on its line.
        auto read = BookmarkList::parseHTML(
            c.junk + "\n<A HREF=\"https://good.example\">Good</A>\n", at(1));
        // Junk may itself yield links, so only the last one is checked. The list must not be empty
        // before back() is called.
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back().url, "https://good.example");
        EXPECT_EQ(read.back().title, "Good");
    }
}

} // namespace
} // namespace oblet
