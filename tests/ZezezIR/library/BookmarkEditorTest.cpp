/*
 * Checks how a typed address becomes a web address and how one run of the bookmark dialog saves to
 * a store. An edit is made from a store, the bookmark as it was and a callback; a save gives back
 * an error text, or nothing on success. Refused saves leave the store alone and the edit open for
 * another try, and the callback runs once, after the save that works.
 */
#include "ZezezIR/library/BookmarkEditor.h"

#include "ObletCore/library/Bookmarks.h"
#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/DiskFiller.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TmpfsMounts.h"

#include <gtest/gtest.h>

namespace zezezir {
namespace {

using BookmarkEditor::kNotSaved;
using BookmarkEditor::kNotWebAddress;
using BookmarkEditor::kTaken;
using oblet::Bookmark;

TEST(BookmarkEditorTest, WebAddressNormalisesWhatWasTypedOrRefusesIt) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"example.com/path?q=1", "https://example.com/path?q=1"},
        {"http://example.com/", "http://example.com/"},
        {"HTTPS://Example.com/a", "HTTPS://Example.com/a"},
        {"  example.org\t\n", "https://example.org"},
        {"localhost:8080/app", "https://localhost:8080/app"},
        {"localhost", "https://localhost"},
        {"example.com:8443/x", "https://example.com:8443/x"},
        {"192.168.1.10:80", "https://192.168.1.10:80"},
        {"intranet", std::nullopt},
        {"intranet:8080/x", std::nullopt},
        {"ftp://files.example.com/", std::nullopt},
        {"file:///etc/hosts", std::nullopt},
        {"exa mple.com", std::nullopt},
        {"example.com/a\nb", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"https://", std::nullopt},
        {"https://ex%zzample.com", std::nullopt},
        // A scheme typed without "//" is no user name of an https address.
        {"mailto:me@example.com", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"data:text/html,hi.there", std::nullopt},
    };
    for (const auto& [typed, address] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(BookmarkEditor::webAddress(typed), address);
    }
}

// Members are built in the order they are declared: the folder and clock must precede the store
// that uses them. The two bookmarks are ready by the time the constructor's body adds them.
class BookmarkEditorSave : public ::testing::Test {
protected:
    BookmarkEditorSave()
        : store(
              dir.path() / "bookmarks.json", [](std::function<void()>) {}, clock.scheduler()) {
        store.add({edited, other});
    }

    // A run of the dialog over `edited` that counts its `done` calls.
    BookmarkEditor::Edit editor() {
        // The callback holds `this`, so an edit must not outlive the fixture.
        return BookmarkEditor::Edit(store, edited, [this] { ++done; });
    }

    oblet::test::TempDir dir;
    oblet::test::StoreClock clock;
    oblet::Bookmarks store;
    const Bookmark edited{"https://a.example/page", "Page A", "Bar", clock.now()};
    const Bookmark other{"https://b.example/", "B", "", clock.now()};
    int done = 0;
};

// The original is found by its old address and changed in place: it stays first, keeps its folder,
// and the list stays at two. Keeping its own address, as "Same page" does, is not a clash. A name
// of blanks only counts as empty.
TEST_F(BookmarkEditorSave, SavesTheTrimmedNameOrTheAddressWhenItIsEmpty) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {" \tNew name\t ", "a.example/other", "New name", "https://a.example/other"},
        {"   ", "http://a.example/page", "http://a.example/page", "http://a.example/page"},
        {"", "a.example/page", "https://a.example/page", "https://a.example/page"},
        {"Same page", "https://a.example/page", "Same page", "https://a.example/page"},
    };
    for (const auto& [name, typed, title, url] : cases) {
        SCOPED_TRACE(name + "|" + typed);
        // Loops over a copy, because remove changes the list that is being emptied.
        for (const Bookmark& left : std::vector<Bookmark>(store.list().items())) {
            store.remove(left.url);
        }
        store.add({edited, other});
        done = 0;
        auto edit = editor();
        EXPECT_EQ(edit.save(name, typed), std::nullopt);
        EXPECT_EQ(done, 1);
        ASSERT_EQ(store.list().items().size(), 2u);
        EXPECT_EQ(store.list().items()[0].title, title);
        EXPECT_EQ(store.list().items()[0].url, url);
        EXPECT_EQ(store.list().items()[0].folder, "Bar");
    }
}

// The same edit goes through all four refusals, so a refusal does not use it up. An address is
// taken when it names the same page, even if a fragment or the trailing "/" differs.
TEST_F(BookmarkEditorSave, RefusalsKeepTheStoreAndDoneRunsOnceAfterTheSave) {
    auto edit = editor();
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"mailto:me@example.com", kNotWebAddress},
        {"not an address", kNotWebAddress},
        {"https://b.example/#top", kTaken}, // the other's page with a fragment
        {"https://b.example", kTaken},      // without its trailing "/"
    };
    for (const auto& [typed, error] : refusals) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(edit.save("Name", typed), error);
    }
    EXPECT_EQ(done, 0);
    EXPECT_EQ(store.list().items(), (std::vector<Bookmark>{edited, other}));

    EXPECT_EQ(edit.save("Name", "c.example"), std::nullopt);
    // Once saved, the edit is spent: this call reports no error but changes nothing. The title
    // stays "Name", the address stays c.example and `done` stays 1.
    EXPECT_EQ(edit.save("Again", "d.example"), std::nullopt);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(store.list().items()[0].url, "https://c.example");
    EXPECT_EQ(store.list().items()[0].title, "Name");
}

// The typed address is the bookmark's own and no other bookmark has it, yet the save is refused
// with kTaken. The removed bookmark is not brought back.
TEST_F(BookmarkEditorSave, ABookmarkRemovedMeanwhileCannotBeSaved) {
    auto edit = editor();
    store.remove(edited.url);
    EXPECT_EQ(edit.save("Name", "a.example/page"), kTaken);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(store.list().items(), std::vector<Bookmark>{other});
}

// A save the disk refuses stays in the dialog with the reason, what was typed kept; the
// bookmark is as it was.
TEST(BookmarkEditorTest, ASaveOnAFullDiskSaysSoAndKeepsTheDialogOpen) {
    oblet::test::TempDir dir;
    oblet::test::TmpfsMounts tmpfs; // unmounted before the folder goes
    const auto disk = dir.path() / "disk";
    // mount gives back a reason when it fails, and the test is then left to the skip helper.
    if (auto refused = tmpfs.mount(disk, "size=1m")) {
        GTEST_SKIP() << oblet::test::skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    oblet::test::StoreClock clock;
    oblet::Bookmarks store(
        disk / "bookmarks.json", [](std::function<void()>) {}, clock.scheduler());
    const Bookmark edited{"https://a.example/page", "Page A", "Bar", clock.now()};
    // add returns an error or nothing, so false means the bookmark was stored. This must happen
    // while the disk still has room.
    ASSERT_FALSE(store.add({edited}));
    oblet::test::DiskFiller filler(disk / "filler");
    if (auto failed = filler.fill()) {
        FAIL() << *failed;
    }
    int done = 0;
    BookmarkEditor::Edit edit(store, edited, [&] { ++done; });
    // The error is the fixed text, then the system's own message for a full disk, then a full
    // stop.
    EXPECT_EQ(edit.save("New name", "c.example"),
              std::string(kNotSaved) +
                  std::make_error_code(std::errc::no_space_on_device).message() + ".");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(store.list().items(), std::vector<Bookmark>{edited});

    // Freeing the space is enough: the same edit saves on the second try, and only then does
    // `done` run.
    filler.empty();
    EXPECT_EQ(edit.save("New name", "c.example"), std::nullopt) << "Save again, with room";
    EXPECT_EQ(done, 1);
}

} // namespace
} // namespace zezezir
