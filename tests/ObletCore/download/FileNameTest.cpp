/*
 * Checks the file-name code in two layers: pure string tests for cleaning, limiting, extending and
 * guessing names, and folder tests that put real files on disk before asking for a free name. Most
 * tests walk a table of inputs with exact expected results; the hostile, length and numbering
 * tests check rules that have to hold for whatever comes out. The parts build on each other: a
 * guessed name has to come out clean, a clean name has to leave room for its part file, and a
 * numbered name has to keep to the same byte limit.
 */
#include "ObletCore/download/FileName.h"

#include "ObletCore/download/Graphemes.h"

#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace oblet {
namespace {

namespace fs = std::filesystem;

// Repeats a whole string rather than one char, so multi-byte characters and letters with combining
// marks can be multiplied. The byte length is n times s.size(), which the length cases below count
// on.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// googletest builds a new fixture object for each test, so tests never share a folder. Loops that
// need a clean start between their cases empty it themselves.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/filename-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    void touch(const std::string& name, const std::string& body = "x") {
        // The temporary stream is closed at the end of this statement, so the body is on disk when
        // touch returns. An existing file is truncated.
        std::ofstream(dir / name) << body;
    }
    // A file that can't be opened reads as an empty string, so comparing with a non-empty text
    // also proves that the file is there.
    std::string content(const std::string& name) {
        std::ifstream in(dir / name);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    fs::path dir;
};

TEST(FileNameSanitize, CleansNamesAsUsersExpect) {
    struct Case {
        std::string in, out;
    };
    // A forbidden character becomes a space instead of vanishing, which is why "d?.txt" keeps a
    // space before its dot. Runs of white space shrink to one space, and dots and spaces at both
    // ends go. When nothing is left, as with "...", the name is "download".
    const Case cases[] = {
        {"a/b:c*d?.txt", "a b c d .txt"},
        {"  report\t\tfinal\r\n  v2.pdf ", "report final v2.pdf"},
        {"...", "download"},
        {"", "download"},
        {".hidden", "hidden"},
        {". . name. ", "name"},
        {"plain.zip", "plain.zip"},
        {"caf\u00e9 \u65e5\u672c.mp4", "caf\u00e9 \u65e5\u672c.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FileName::sanitize(c.in), c.out);
    }
}

TEST(FileNameSanitize, HostileNamesStayInsideTheirFolder) {
    // The NUL case passes its length, as a plain literal would end at "a". The bytes c2 85 are the
    // UTF-8 form of the control character U+0085, and ff fe can't occur in UTF-8 at all, so that
    // input tests repair of broken text.
    const std::string cases[] = {
        "../../etc/passwd",
        "..",
        "/",
        "\\..\\..\\win.ini",
        ".bashrc",
        "..\u2028..",
        std::string("a\0b", 3),
        "evil\x7f\xc2\x85name",
        "invoice\u202egpj.exe",
        "\xff\xfe.txt",
        "./.././x",
    };
    for (const auto& in : cases) {
        SCOPED_TRACE(in);
        std::string out = FileName::sanitize(in);
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(out.find('/'), std::string::npos);
        EXPECT_NE(out[0], '.');
        EXPECT_NE(out, "..");
        // With an explicit length GLib also rejects a NUL inside the text. That covers the "a\0b"
        // case, which the loop below can't, since it stops at the first NUL.
        EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr));
        for (const char* p = out.c_str(); *p; p = g_utf8_next_char(p)) {
            gunichar c = g_utf8_get_char(p);
            // Covers the control characters below space, DEL with the range up to U+009F, and the
            // right-to-left override, which can make "gpj.exe" display as "exe.jpg".
            EXPECT_FALSE(c < 32 || (c >= 0x7f && c <= 0x9f) || c == 0x202e)
                << "U+" << std::hex << c;
        }
    }
    EXPECT_EQ(FileName::sanitize("invoice\u202egpj.exe"), "invoice gpj.exe");
}

TEST(FileNameSanitize, LimitsLengthInCharactersKeepingShortExtensions) {
    struct Case {
        std::string in;
        size_t graphemes;
        std::string ending;
    };
    // The first name has 146 + 4 = 150 characters and is cut to 96 + 4, keeping ".mp4". The second
    // also has 150, but its eleven-letter ending is too long to be kept as an extension, so 100
    // letters remain. The third sits exactly on the limit and stays whole.
    const Case cases[] = {
        {repeat("a", 146) + ".mp4", 100, std::string(repeat("a", 96)) + ".mp4"},
        {repeat("a", 138) + ".abcdefghijk", 100, repeat("a", 100)},
        {repeat("\u00e9", 100), 100, repeat("\u00e9", 100)},
        // 160 code points, but 80 characters: not cut.
        {repeat("e\u0301", 80), 80, repeat("e\u0301", 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out = FileName::sanitize(c.in);
        // The expected ending is itself as long as the expected count, for example 96 + 4 = 100,
        // so the two checks together pin the whole name.
        EXPECT_EQ(Graphemes::count(out), c.graphemes);
        EXPECT_TRUE(out.ends_with(c.ending));
    }
}

TEST(Graphemes, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        size_t count;
    };
    // The family is five code points held together by joiners, and a skin tone belongs to the hand
    // before it. Flag letters pair up from the left, so five of them make two flags and one left
    // over, 3 in all. Three Hangul jamo form one syllable, and "\r\n" counts once while a second
    // "\n" counts again.
    const Case cases[] = {
        {"abc", 3},
        {"e\u0301\u0302x", 2},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"\U0001F44D\U0001F3FD!", 2},
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EB", 3},
        {"\u1100\u1161\u11A8\uAC00", 2},
        {"\r\n\n", 2},
        {"\u2764\uFE0F", 1},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Graphemes::count(c.text), c.count);
    }
}

TEST(FileNameSanitize, LimitsBytesSoThePartFileFitsNameMax) {
    // These names pass the byte limit before or along with the character limit: 90 four-byte
    // characters and ".zip" are 364 bytes in 94 characters, and 60 letters with three marks each
    // are 420 bytes in 60. The single letter with 200 marks takes 401 bytes, so it can't be kept
    // whole.
    const std::string cases[] = {
        repeat("\u65e5", 99) + ".mp4",            // 297 + 4 bytes, 99 characters
        repeat("\U0001F600", 90) + ".zip",        // 4-byte characters
        repeat("e\u0301\u0301\u0301", 60),        // long graphemes, no extension
        std::string("a") + repeat("\u0301", 200), // one grapheme longer than the limit
        repeat("\u00e9", 150) + ".tar.gz",
    };
    for (const auto& in : cases) {
        SCOPED_TRACE(in);
        std::string out = FileName::sanitize(in);
        EXPECT_LE(out.size(), FileName::kMaxBytes);
        // 255 bytes is the usual limit for one name on Linux file systems, and the part file's
        // name has to fit it as well as the final one.
        EXPECT_LE(FileName::partFileName(out).size(), 255u);
        EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr));
        std::string ext = FileName::extensionOf(in);
        // The two inputs without a dot have no extension to keep. Of ".tar.gz" just the last part
        // is required to survive.
        if (ext == "mp4" || ext == "zip" || ext == "gz") {
            EXPECT_TRUE(out.ends_with("." + ext));
        }
    }
}

TEST_F(FolderTest, FreePicksTheNextNumberedName) {
    struct Case {
        std::vector<std::string> present;
        std::set<std::string> taken;
        std::string name, expected;
    };
    // A number already in the name is replaced, so "clip (4).mp4" becomes "clip (1).mp4" and not
    // "clip (4) (1).mp4". Names in taken count without regard to case, so "clip.mp4" blocks
    // "CLIP.mp4". The number goes before the extension, or at the end when there is none.
    const Case cases[] = {
        {{}, {}, "clip.mp4", "clip.mp4"},
        {{"clip.mp4"}, {}, "clip.mp4", "clip (1).mp4"},
        {{"clip.mp4", "clip (1).mp4"}, {}, "clip.mp4", "clip (2).mp4"},
        {{"clip (4).mp4"}, {}, "clip (4).mp4", "clip (1).mp4"},
        {{}, {"clip.mp4"}, "CLIP.mp4", "CLIP (1).mp4"},
        {{"name"}, {}, "name", "name (1)"},
        {{"dir.d"}, {}, "dir.d", "dir (1).d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty folder; files left by an earlier case would push the
        // numbers up.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& p : c.present) {
            // A directory occupies its name just as a file does, so this case makes a real one.
            if (p == "dir.d") {
                fs::create_directory(dir / p);
            } else {
                touch(p);
            }
        }
        EXPECT_EQ(FileName::free(c.name, dir, c.taken), c.expected);
    }
    // A dangling link is a name in use too.
    fs::create_symlink(dir / "nowhere", dir / "link.txt");
    // fs::exists follows links and would report false here, so a free name can't be found by that
    // check alone.
    EXPECT_EQ(FileName::free("link.txt", dir), "link (1).txt");
}

TEST_F(FolderTest, NumberedNamesOfLongNamesStillFitWithTheirPartFile) {
    struct Case {
        std::string name, ext;
    };
    // Sanitizing first brings these names, 301, 300 and 364 bytes long before it, down to just
    // under the limit, where adding a number is hardest.
    const Case cases[] = {
        {FileName::sanitize(repeat("\u65e5", 99) + ".mp4"), ".mp4"},
        {FileName::sanitize(repeat("e\u0301\u0301", 60)), ""},
        {FileName::sanitize(repeat("\U0001F600", 90) + ".zip"), ".zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // " (1)" takes 4 bytes, so a name longer than the limit less 4 can't take it without
        // losing part of its stem. Without this check the test could pass with no shortening at
        // all.
        ASSERT_GT(c.name.size(), FileName::kMaxBytes - 4) << "the number must need the room";
        fs::remove_all(dir);
        fs::create_directories(dir);
        touch(c.name);
        // Twelve rounds go past " (9)" to " (10)", where the suffix grows from 4 bytes to 5 and
        // the stem may have to give up more.
        for (int round = 1; round <= 12; ++round) {
            std::string next = FileName::free(c.name, dir);
            EXPECT_LE(next.size(), FileName::kMaxBytes);
            EXPECT_TRUE(g_utf8_validate(next.data(), static_cast<gssize>(next.size()), nullptr));
            EXPECT_TRUE(next.ends_with(" (" + std::to_string(round) + ")" + c.ext)) << next;
            // The part file of the numbered name can be made too.
            std::ofstream part(dir / FileName::partFileName(next));
            // Opening fails if the name is too long for the file system, so this tries the real
            // limit and not just a computed size. The part files stay in the folder and must not
            // disturb the numbering of later rounds.
            EXPECT_TRUE(part.good());
            // Occupies the name just handed out, so the next round has to give the next number.
            touch(next);
        }
    }
}

TEST_F(FolderTest, MoveToFreeNeverReplacesAnExistingFile) {
    touch("report.pdf", "old");
    touch("report (1).pdf", "older");
    touch("incoming", "new");
    // Both "report.pdf" and "report (1).pdf" exist, so the first free number is 2. The different
    // bodies show afterwards which file ended up where.
    auto moved = FileName::moveToFree(dir / "incoming", dir, "report.pdf");
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.value(), "report (2).pdf");
    EXPECT_EQ(content("report.pdf"), "old");
    EXPECT_EQ(content("report (1).pdf"), "older");
    EXPECT_EQ(content("report (2).pdf"), "new");
    EXPECT_FALSE(fs::exists(dir / "incoming"));

    touch("second", "2");
    // Two error codes are equal when both value and category match, so the error has to come back
    // in the generic category, not just with the same number.
    EXPECT_EQ(FileName::moveNoReplace(dir / "second", dir / "report.pdf"),
              std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(content("report.pdf"), "old");

    // A missing source comes back as a failed result, not as an exception.
    auto missing = FileName::moveToFree(dir / "gone", dir, "x.bin");
    EXPECT_FALSE(missing.ok());
}

TEST(FileNameDisposition, ReadsPlainAndExtendedNames) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> name;
    };
    // The extended name wins in either order. Just the last path component is kept, and percent
    // codes are decoded before the split, so "%2F" separates too. Four backslashes in the source
    // are two in the header, an escaped single one. An empty name gives none, and an empty
    // extended name even hides the plain one, while "///" becomes "download". With a language tag
    // the prefix stays in the name. Of two extended names the later decides: "bad%ZZ" fails, so
    // "a.txt" is used and not "ok.txt".
    const Case cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=a.txt; filename*=UTF-8''b%20c.txt", "b c.txt"},
        {"attachment; filename*=UTF-8''b%20c.txt; filename=a.txt", "b c.txt"},
        {"attachment; filename=\"../../etc/x\"", "x"},
        {"attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
        {"attachment; filename*=UTF-8''..%2F..%2F.ssh%2Fauthorized_keys", "authorized_keys"},
        {"attachment; filename=\".profile\"", "profile"},
        {"attachment; filename=\"///\"", "download"},
        {"attachment", std::nullopt},
        {std::nullopt, std::nullopt},
        {"attachment; filename=\"\"", std::nullopt},
        {"attachment; filename*=UTF-8''; filename=a.txt", std::nullopt},
        {"attachment; filename*=UTF-8'en'caf%C3%A9.txt", "UTF-8'en'caf\u00e9.txt"},
        {"attachment; FILENAME*=utf-8''%E6%97%A5.txt", "\u65e5.txt"},
        {"attachment; filename*=UTF-8''bad%FF.txt", std::nullopt},
        // An extended name that does not decode leaves the plain one.
        {"attachment; filename=a.txt; filename*=UTF-8''bad%FF.txt", "a.txt"},
        {"attachment; filename*=UTF-8''ok.txt; filename*=UTF-8''bad%ZZ; filename=a.txt", "a.txt"},
        {"inline; filename=plain name.txt", "plain name.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        // The view borrows the text of the table entry, which outlives the call. An absent header
        // stays distinct from an empty one.
        std::optional<std::string_view> value;
        if (c.value) {
            value = *c.value;
        }
        EXPECT_EQ(FileName::fromDisposition(value), c.name);
    }
}

TEST(FileNameExtension, AddsWhatTheMimeTypeCallsFor) {
    struct Case {
        std::string name;
        std::optional<std::string> mime;
        std::string out;
    };
    // A missing extension is added and ".php" is replaced, but ".html" is kept and followed by the
    // new one. Other known extensions stay even when the type disagrees, as with "clip.mov". Case
    // and parameters of the type don't matter. The general binary type adds nothing, yet the name
    // is still cleaned: "a/b" becomes "a b".
    const Case cases[] = {
        {"video", "video/mp4", "video.mp4"},
        {"watch.php", "video/mp4", "watch.mp4"},
        {"page.html", "video/mp4", "page.html.mp4"},
        {"clip.mov", "video/mp4", "clip.mov"},
        {"notes.txt", "application/zip", "notes.txt"},
        {"a/b", "application/octet-stream", "a b"},
        {"song", "Audio/MPEG; charset=binary", "song.mp3"},
        {"doc", std::nullopt, "doc"},
        {"thing", "application/x-never-heard-of", "thing"},
        {"picture", "image/png", "picture.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.mime.value_or("-"));
        std::optional<std::string_view> mime;
        if (c.mime) {
            mime = *c.mime;
        }
        EXPECT_EQ(FileName::withExtension(c.name, mime), c.out);
    }
    // The lookups are checked in both directions, and an unknown type or extension gives an empty
    // optional rather than a default.
    EXPECT_EQ(FileName::preferredExtension("video/quicktime"), "mov");
    EXPECT_EQ(FileName::preferredExtension("image/png"), "png");
    EXPECT_FALSE(FileName::preferredExtension("application/x-never-heard-of"));
    EXPECT_EQ(FileName::extensionType("mov"), "video/quicktime");
    EXPECT_EQ(FileName::extensionType("png"), "image/png");
    EXPECT_FALSE(FileName::extensionType("zzqqxx"));
}

TEST(FileNameGuess, TakesDispositionThenUrl) {
    struct Case {
        std::string url;
        std::optional<std::string> disposition, mime;
        std::string out;
    };
    // Query and fragment are dropped and a trailing slash is skipped, so "/a/b/?q=1#x" gives "b".
    // Decoding comes before the path is split, which leaves "etc" of the encoded "../../etc". A
    // segment that doesn't decode is used as it stands. The header's name beats the one in the
    // URL, and the type then corrects ".php".
    const Case cases[] = {
        {"https://example.com/", std::nullopt, std::nullopt, "downloadfile"},
        {"https://example.com", std::nullopt, std::nullopt, "downloadfile"},
        {"https://example.com/files/My%20File.zip", std::nullopt, std::nullopt, "My File.zip"},
        {"https://example.com/a/b/?q=1#x", std::nullopt, std::nullopt, "b"},
        {"https://example.com/get.php?id=3", std::nullopt, "video/mp4", "get.mp4"},
        {"https://example.com/x", "attachment; filename=\"r.pdf\"", "application/pdf", "r.pdf"},
        {"https://example.com/%2E%2E%2F%2E%2E%2Fetc", std::nullopt, std::nullopt, "etc"},
        {"https://example.com/..%2F.bashrc", std::nullopt, std::nullopt, "bashrc"},
        {"https://example.com/bad%ZZname", std::nullopt, std::nullopt, "bad%ZZname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<std::string_view> disposition, mime;
        if (c.disposition) {
            disposition = *c.disposition;
        }
        if (c.mime) {
            mime = *c.mime;
        }
        EXPECT_EQ(FileName::guess(c.url, disposition, mime), c.out);
    }
    // The fallback for a URL without a path counts as a link name, and so does "Video.mp4" despite
    // its extension.
    EXPECT_TRUE(FileName::isLinkName("Video.mp4"));
    EXPECT_TRUE(FileName::isLinkName("downloadfile"));
    EXPECT_FALSE(FileName::isLinkName("holiday.mp4"));
}

} // namespace
} // namespace oblet
