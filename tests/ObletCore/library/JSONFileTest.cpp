/*
 * Checks how a JSON-backed list of records reaches the disk and comes back: delayed saves that
 * replace one another, immediate saves, and loads of files that are missing, damaged or on a full
 * disk. Where timing matters, a hand-moved clock is passed to the store as its scheduler, so a
 * delayed write happens inside the call that advances the clock. Results are read from the folder
 * itself, as titles, inodes and names of copies kept aside. Folder and clock are declared before
 * the store that uses them, because a store with a save still waiting writes it while being
 * destroyed.
 */
#include "ObletCore/library/JSONFile.h"
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/ClockTime.h"
#include "ObletCore/library/Bookmark.h"

#include "tests/support/DiskFiller.h"
#include "tests/support/FuseMounts.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TmpfsMounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;

// Time that moves only when the test says so; due tasks run on the advancing thread.
class ManualClock final {
public:
    // The returned function keeps a pointer to this clock, so the clock must outlive whatever
    // holds it. A task is only queued here, even with a zero delay; it runs in a later turn of
    // advance.
    StoreFile::Scheduler scheduler() {
        return [this](std::chrono::nanoseconds delay, std::function<void()> task) {
            std::lock_guard lock(mutex);
            tasks.emplace(std::make_pair(now + delay, order++), std::move(task));
        };
    }

    // Steps through the due tasks in order of time and sets the clock to each one's due time
    // before running it, so a delay requested by a task counts from there. From 0, advance(1s)
    // with a task due at 500ms that schedules another 200ms later runs both, at 500ms and 700ms,
    // then stops at 1s.
    void advance(std::chrono::nanoseconds by) {
        std::chrono::nanoseconds until;
        {
            std::lock_guard lock(mutex);
            until = now + by;
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                // A task due exactly at the target time still runs. The clock jumps to the target
                // under the same lock as this check, so a task queued by another thread is either
                // seen here or timed from the new moment.
                if (tasks.empty() || tasks.begin()->first.first > until) {
                    now = until;
                    return;
                }
                now = tasks.begin()->first.first;
                task = std::move(tasks.begin()->second);
                tasks.erase(tasks.begin());
            }
            // The mutex is released by now, since a task that schedules another one locks it again
            // and would otherwise deadlock. The task has also left the map already, so it can't
            // run twice.
            task();
        }
    }

private:
    std::mutex mutex;
    std::chrono::nanoseconds now{0};
    // Second half of the key: tasks due at the same moment run in the order they were queued.
    // Without it their keys would be equal and emplace would drop the later task.
    std::uint64_t order = 0;
    std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> tasks;
};

// Only the title varies, so comparing titles is enough to tell which save reached the disk.
Bookmark bookmarkTitled(const std::string& title) {
    return Bookmark{"https://a.example/", title, "", LibraryDate::fromSeconds(1)};
}

// Reads the file without going through the store. A missing file gives the marker "<no file>",
// which keeps it apart from a file holding an empty array, which gives no titles. Malformed JSON
// or a title that isn't a string throws and fails the test.
std::vector<std::string> titlesOnDisk(const std::filesystem::path& path) {
    auto bytes = AtomicFile::read(path);
    if (!bytes) {
        return {"<no file>"};
    }
    std::vector<std::string> out;
    for (const auto& record : nlohmann::json::parse(*bytes)) {
        out.push_back(record["title"].get<std::string>());
    }
    return out;
}

// Tells a rewritten file from an untouched one even when the bytes are the same, as replacing a
// file through a temporary sibling gives the path another inode. A path that can't be examined
// gives 0.
ino_t inode(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Finds the kept copies by the ".unreadable-" in their names. Only the folder's own entries are
// looked at, not those of subfolders, but a folder moved aside counts like a file. The order is
// whatever the directory iterator gives.
std::vector<std::filesystem::path> asideFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos) {
            out.push_back(entry.path());
        }
    }
    return out;
}

TEST(JSONFile, ABurstOfSavesWritesOnceWithTheLastValue) {
    test::TempDir dir;
    ManualClock clock;
    JSONFile<Bookmark> file(dir.path() / "bookmarks.json", clock.scheduler());
    file.save({bookmarkTitled("one")});
    clock.advance(40ms);
    file.save({bookmarkTitled("two")});
    clock.advance(40ms);
    file.save({bookmarkTitled("three")});
    // The clock now stands at 500ms and the last save came at 80ms, so it has waited 420ms and
    // must not be written yet. The next 80ms bring it to 500ms of waiting, by which time it must
    // be.
    clock.advance(420ms); // the first save's time has come, but it was replaced
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    clock.advance(80ms);
    EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"three"});
    auto written = inode(file.path());
    clock.advance(10s);
    EXPECT_EQ(inode(file.path()), written); // no second write
}

TEST(JSONFile, TheValueIsCopiedWhenSaved) {
    test::TempDir dir;
    ManualClock clock;
    JSONFile<Bookmark> file(dir.path() / "b.json", clock.scheduler());
    std::vector<Bookmark> value = {bookmarkTitled("saved")};
    file.save(value);
    // The write is still waiting here. Had the store kept a reference to the caller's vector, this
    // change would reach the disk.
    value[0].title = "changed later";
    clock.advance(1s);
    EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"saved"});
}

TEST(JSONFile, SaveNowWritesAtOnceAndTheWaitingSaveNeverFollows) {
    test::TempDir dir;
    ManualClock clock;
    JSONFile<Bookmark> file(dir.path() / "b.json", clock.scheduler());
    file.save({bookmarkTitled("older")});
    file.saveNow({bookmarkTitled("now")});
    EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"now"});
    // Goes well past the time of the older save, which would bring back "older" if saveNow had
    // left it waiting.
    clock.advance(5s);
    EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"now"});

    // A save after saveNow is honoured as usual.
    file.save({bookmarkTitled("later")});
    clock.advance(1s);
    EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"later"});
}

// A record whose encoding can be held up, to catch a delayed write mid-flight.
struct Gate {
    // Guards both flags below, which the encoding thread and the test thread signal to each other
    // through the one condition variable.
    std::mutex mutex;
    std::condition_variable cv;
    // Set by the encoder once the write has begun; the test waits for it before it tries to
    // overtake.
    bool entered = false;
    // Set by the test to let the held encoder finish.
    bool open = false;
};
// Null means no encoding is held. It has no lock of its own: the test sets it before starting its
// threads and clears it after joining them.
Gate* gate = nullptr;

struct Slow {
    std::string text;
    nlohmann::json toJSON() const {
        // Only a record with the text "slow" stops here, so the "final" record of the competing
        // saveNow is encoded without waiting at the gate.
        if (text == "slow" && gate) {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->cv.notify_all();
            // Waiting releases the mutex, which lets the test see that the encoder has entered and
            // later open the gate.
            gate->cv.wait(lock, [] { return gate->open; });
        }
        return {{"title", text}};
    }
    static std::optional<Slow> fromJSON(const nlohmann::json& json) {
        if (!json.is_object() || !json.contains("title") || !json["title"].is_string()) {
            return std::nullopt;
        }
        return Slow{json["title"].get<std::string>()};
    }
};

// The advancing thread runs the delayed write and is held inside toJSON, while a second thread
// calls saveNow. If saveNow didn't wait, "final" could be written first and then be replaced by
// the older "slow".
TEST(JSONFile, SaveNowWaitsForADelayedWriteAlreadyRunning) {
    test::TempDir dir;
    ManualClock clock;
    Gate g;
    gate = &g;
    JSONFile<Slow> file(dir.path() / "slow.json", clock.scheduler());
    file.save({Slow{"slow"}});
    std::thread delayed([&] { clock.advance(1s); });
    {
        std::unique_lock lock(g.mutex);
        g.cv.wait(lock, [&] { return g.entered; });
    }
    std::atomic<bool> saved = false;
    std::thread now([&] {
        file.saveNow({Slow{"final"}});
        saved = true;
    });
    // Give saveNow the chance to overtake the write in progress, which it must not.
    std::this_thread::sleep_for(30ms);
    // A saveNow that waits can't have returned while the gate is shut, however slow the machine,
    // so this check has no false alarms. A pause that is too short could only let an overtaking
    // save go unnoticed.
    EXPECT_FALSE(saved.load());
    {
        std::lock_guard lock(g.mutex);
        g.open = true;
    }
    g.cv.notify_all();
    delayed.join();
    now.join();
    gate = nullptr;
    EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"final"});
}

TEST(JSONFile, FlushAndDestructionWriteAWaitingSave) {
    test::TempDir dir;
    // Declared outside the block so that it outlives the file: it still holds the queued tasks and
    // runs them after the file is gone.
    ManualClock clock;
    {
        JSONFile<Bookmark> file(dir.path() / "a.json", clock.scheduler());
        file.save({bookmarkTitled("flushed")});
        file.flush();
        EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"flushed"});
        file.save({bookmarkTitled("at exit")});
    }
    EXPECT_EQ(titlesOnDisk(dir.path() / "a.json"), std::vector<std::string>{"at exit"});
    clock.advance(1s); // the cancelled task outlives the file harmlessly
    EXPECT_EQ(titlesOnDisk(dir.path() / "a.json"), std::vector<std::string>{"at exit"});
}

TEST(JSONFile, OwnQueueWritesCompactJsonWithReferenceDates) {
    test::TempDir dir;
    {
        JSONFile<Bookmark> file(dir.path() / "q.json", {});
        // The block's end destroys the file, so the record is on disk afterwards whether the 1ms
        // delay ran out first or destruction wrote the waiting save.
        file.save({Bookmark{"https://a.example", "A", "F", LibraryDate::fromSeconds(2.5)}}, 1ms);
    }
    // The keys come out in alphabetical order because nlohmann::json keeps objects sorted, not
    // because of the order of the fields.
    EXPECT_EQ(*AtomicFile::read(dir.path() / "q.json"),
              R"([{"added":2.5,"folder":"F","title":"A","url":"https://a.example"}])");
}

TEST(JSONFile, InvalidUTF8IsReplacedRatherThanBlockingEverySave) {
    test::TempDir dir;
    JSONFile<Bookmark> file(dir.path() / "b.json", {});
    // A lone 0xFF is never valid UTF-8, and nlohmann's dump throws on it by default. The bytes EF
    // BF BD expected below are U+FFFD, the replacement character.
    file.saveNow({bookmarkTitled("bad \xFF byte")});
    auto loaded = file.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].title, "bad \xEF\xBF\xBD byte");
}

TEST(JSONFile, AMissingFileLoadsEmptyAndIsLeftAlone) {
    test::TempDir dir;
    JSONFile<Bookmark> file(dir.path() / "none.json", {});
    EXPECT_TRUE(file.load().empty());
    EXPECT_TRUE(asideFiles(dir.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}

// Damage to the JSON as a whole, invalid UTF-8 included, or a top level that isn't an array, loads
// nothing. Damage within single records costs only those: with a good record on each side of one
// lacking its folder, "ok" is loaded twice.
TEST(JSONFile, AnUnreadableFileIsKeptAsideAndNeverOverwritten) {
    const auto good = Bookmark{"https://ok.example", "ok", "", LibraryDate::fromSeconds(1)};
    const std::string goodJSON = good.toJSON().dump();
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> kept; // titles loaded
    } cases[] = {
        {"not JSON", "[{\"url\": \"x\", truncated", {}},
        {"top level is an object", R"({"url":"https://a.example"})", {}},
        {"a bad byte outside a string", "[" + goodJSON + "]\x01", {}},
        {"invalid UTF-8 inside a string",
         R"([{"url":"u","title":"t)" + std::string("\xC3\x28") + R"(","folder":"","added":1}])",
         {}},
        {"one record lacks a key",
         "[" + goodJSON + R"(,{"url":"https://b.example","title":"no folder","added":1},)" +
             goodJSON + "]",
         {"ok", "ok"}},
        {"one record has a wrong type",
         "[" + goodJSON + R"(,{"url":"https://b.example","title":5,"folder":"","added":1}])",
         {"ok"}},
        {"records that aren't objects", "[1, \"text\", null, " + goodJSON + "]", {"ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ManualClock clock;
        JSONFile<Bookmark> file(dir.path() / "bookmarks.json", clock.scheduler());
        // Put in place before the load and without the store, so the bytes are exactly those of
        // the case, damage included.
        ASSERT_TRUE(AtomicFile::write(file.path(), c.contents));

        testing::internal::CaptureStderr();
        std::vector<std::string> titles;
        for (const auto& b : file.load()) {
            titles.push_back(b.title);
        }
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(titles, c.kept);

        auto aside = asideFiles(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(AtomicFile::read(aside[0]), c.contents);
        // The log tells which file was kept, and where.
        EXPECT_TRUE(logged.starts_with("bookmarks.json: ")) << logged;
        EXPECT_NE(logged.find(aside[0].filename().string()), std::string::npos) << logged;

        // The readable records are back in place at once, so a launch that changes
        // nothing doesn't leave the next one empty; nothing readable leaves no file.
        if (c.kept.empty()) {
            EXPECT_FALSE(std::filesystem::exists(file.path()));
        } else {
            EXPECT_EQ(titlesOnDisk(file.path()), c.kept);
            // A second store on the same path stands for the next launch. It must load the same
            // records and add no second copy, which shows that the file written back is fully
            // readable.
            JSONFile<Bookmark> again(file.path(), clock.scheduler());
            EXPECT_EQ(again.load().size(), c.kept.size());
            EXPECT_EQ(asideFiles(dir.path()).size(), 1u);
        }

        // The owner goes on saving; the original stays untouched beside it.
        file.saveNow({good});
        // Two records where saveNow wrote one, so the titles checked below prove that the delayed
        // save landed as well.
        file.save({good, good});
        clock.advance(1s);
        EXPECT_EQ(AtomicFile::read(aside[0]), c.contents);
        EXPECT_EQ(titlesOnDisk(file.path()), (std::vector<std::string>{"ok", "ok"}));
    }
}

// A small disk of a test's own: a tmpfs, whose files take hard links, or a FAT image,
// whose files take none (room for the original, its copy and the write-back).
enum class Disk { tmpfs, fat };

class FullDiskTest : public ::testing::TestWithParam<Disk> {
protected:
    void SetUp() override {
        disk = dir.path() / "disk";
        const auto refused = GetParam() == Disk::tmpfs
                                 ? tmpfs.mount(disk, "size=1m")
                                 : fuse.mountFat(dir.path() / "fat.img", 4 << 20, disk);
        // A mount that succeeds returns nothing, one that is refused returns the reason. Skipping
        // in SetUp keeps the test body from running without its disk.
        if (refused) {
            GTEST_SKIP() << test::skipOutsideCi("no such disk can be mounted here", *refused);
        }
    }

    test::TempDir dir;
    test::TmpfsMounts tmpfs; // unmounted before the folder goes
    test::FuseMounts fuse;
    std::filesystem::path disk;
};

// The readable records can't be written back on a full disk: the next launch must still
// find every one of them, not an empty store. Where no hard link can be made, no copy can
// be kept aside on the full disk either: the file then stays as it is, unwritten, until a
// copy can be kept.
TEST_P(FullDiskTest, AWriteBackThatFailsLeavesTheFileItCameFrom) {
    // 200 records with titles of over 2000 characters make more than 400,000 bytes, too much to be
    // written back once the filler has taken the free space. Record 100 has a number for its
    // title, which leaves 199 readable ones.
    std::string original = "[";
    for (int i = 0; i < 200; ++i) {
        auto record = bookmarkTitled(std::to_string(i) + std::string(2000, 't')).toJSON();
        if (i == 100) {
            record["title"] = 5; // the one bad record
        }
        original += (i > 0 ? "," : "") + record.dump();
    }
    original += "]";
    const auto path = disk / "bookmarks.json";
    ASSERT_TRUE(AtomicFile::write(path, original));
    test::DiskFiller filler(disk / "filler");
    if (auto failed = filler.fill()) {
        FAIL() << *failed;
    }

    // Lives beyond the loop so that the store of the second launch can go on to save. Each emplace
    // destroys the previous store before it builds the next, as a program would exit before being
    // launched again.
    std::optional<JSONFile<Bookmark>> running;
    std::vector<Bookmark> loaded;
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        testing::internal::CaptureStderr();
        running.emplace(path, StoreFile::Scheduler{});
        loaded = running->load();
        EXPECT_EQ(loaded.size(), 199u);
        testing::internal::GetCapturedStderr();
        // The write-back failed; the original is in place, and a link aside where the
        // disk takes them.
        EXPECT_TRUE(AtomicFile::read(path) == original);
        const auto aside = asideFiles(disk);
        // The full tmpfs still takes a hard link, which needs no second set of data blocks. FAT
        // has no links, so a copy would need room that isn't there.
        EXPECT_EQ(aside.empty(), GetParam() == Disk::fat);
        for (const auto& copy : aside) {
            EXPECT_TRUE(AtomicFile::read(copy) == original) << copy;
        }
    }

    // With room again, the next save keeps a copy aside first where none could be kept,
    // then the readable records replace the file.
    filler.empty();
    testing::internal::CaptureStderr();
    // Uses the store that loaded the damaged file, whose write-back failed, so this is the save
    // that must first see to the copy.
    running->saveNow(loaded);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(titlesOnDisk(path).size(), 199u);
    const auto aside = asideFiles(disk);
    ASSERT_FALSE(aside.empty());
    for (const auto& copy : aside) {
        EXPECT_TRUE(AtomicFile::read(copy) == original) << copy;
    }
    // Destroyed before another store opens the same path, as at the end of a launch.
    running.reset();

    // The next launch finds every readable record, and nothing more to keep aside.
    testing::internal::CaptureStderr();
    JSONFile<Bookmark> file(path, {});
    EXPECT_EQ(file.load().size(), 199u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(asideFiles(disk).size(), aside.size());
}

INSTANTIATE_TEST_SUITE_P(EveryDisk, FullDiskTest, ::testing::Values(Disk::tmpfs, Disk::fat),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                             // Becomes the last part of the test's name, where GoogleTest takes
                             // only letters, digits and underscores.
                             return info.param == Disk::tmpfs ? "TmpfsWithHardLinks"
                                                              : "FatWithoutHardLinks";
                         });

// A write killed before its end leaves its temporary sibling; nothing else would ever
// remove it. Only this file's are removed, and only those no write holds.
TEST(JSONFile, TemporaryFilesOfKilledWritesAreRemovedWhenTheFileIsLoaded) {
    test::TempDir dir;
    const auto path = dir.path() / "bookmarks.json";
    const auto killed = dir.write("bookmarks.json.tmp-Ab12Cd", "[{\"url\":");
    // Each name misses the pattern of this store's temporaries in its own way: another store's
    // name, an ending that is too long or too short, an extra part before ".tmp-", or no ".tmp-"
    // at all. The one to be removed has exactly six characters after it.
    const std::vector<std::filesystem::path> others = {
        dir.write("tabs.json.tmp-Ab12Cd", "another store's"),
        dir.write("bookmarks.json.tmp-notes.txt", "not a temporary"),
        dir.write("bookmarks.json.tmp-Ab12C", "too short"),
        dir.write("bookmarks.json.bak.tmp-Ab12Cd", "another name's"),
        dir.write("bookmarks.json.reserve", "room for a write"),
    };
    ASSERT_TRUE(AtomicFile::write(path, "[" + bookmarkTitled("kept").toJSON().dump() + "]"));

    testing::internal::CaptureStderr();
    JSONFile<Bookmark> file(path, {});
    EXPECT_EQ(file.load().size(), 1u);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_NE(logged.find("bookmarks.json: removed 1 temporary file"), std::string::npos) << logged;
    for (const auto& other : others) {
        EXPECT_TRUE(std::filesystem::exists(other)) << other;
    }
}

TEST(JSONFile, AFullyReadableFileIsNotMovedAside) {
    test::TempDir dir;
    JSONFile<Bookmark> file(dir.path() / "b.json", {});
    file.saveNow({bookmarkTitled("a"), bookmarkTitled("b")});
    EXPECT_EQ(file.load().size(), 2u);
    EXPECT_TRUE(asideFiles(dir.path()).empty());
    EXPECT_TRUE(std::filesystem::exists(file.path()));
}

TEST(JSONFile, AFolderInPlaceOfTheFileIsMovedAsideToo) {
    test::TempDir dir;
    // A folder can't be read as a file, and a file can't be renamed over it, so it has to move
    // away before the save below can succeed. The inner folder shows that the contents move along.
    std::filesystem::create_directories(dir.path() / "tabs.json" / "inner");
    JSONFile<Bookmark> file(dir.path() / "tabs.json", {});
    EXPECT_TRUE(file.load().empty());
    ASSERT_EQ(asideFiles(dir.path()).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(asideFiles(dir.path())[0] / "inner"));
    file.saveNow({bookmarkTitled("fresh")});
    EXPECT_EQ(titlesOnDisk(file.path()), std::vector<std::string>{"fresh"});
}

// One changed byte in a stored date must not overflow the clock, nor come back as
// another date when the file is saved again.
TEST(JSONFile, AFarDateInARecordIsClampedAndSavedBackClamped) {
    test::TempDir dir;
    JSONFile<Bookmark> file(dir.path() / "bookmarks.json", {});
    // The first date is the third with its decimal point turned into a 9: 787000000.25 becomes
    // 787000000925, some 24,900 years in seconds. The second is far below what a clock can hold.
    // Both are clamped, yet all three records count as readable.
    ASSERT_TRUE(AtomicFile::write(file.path(), R"([
        {"url":"https://a.example/","title":"late","folder":"","added":787000000925},
        {"url":"https://a.example/","title":"early","folder":"","added":-1e300},
        {"url":"https://a.example/","title":"plain","folder":"","added":787000000.25}])"));
    const auto loaded = file.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].added, ClockTime::kLatest);
    EXPECT_EQ(loaded[1].added, ClockTime::kEarliest);
    // The fraction .25 is exact in binary, so the date can be compared for equality here and after
    // saving.
    EXPECT_EQ(LibraryDate::toSeconds(loaded[2].added), 787000000.25);

    file.saveNow(loaded);
    const auto saved = nlohmann::json::parse(*AtomicFile::read(file.path()));
    EXPECT_EQ(saved[0]["added"].get<double>(), LibraryDate::toSeconds(ClockTime::kLatest));
    EXPECT_EQ(saved[1]["added"].get<double>(), LibraryDate::toSeconds(ClockTime::kEarliest));
    EXPECT_EQ(saved[2]["added"].get<double>(), 787000000.25);
}

TEST(JSONFile, SavingWhereNoFolderCanBeMadeReturnsQuietly) {
    test::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating "sub" below it fails
    // whatever the permissions.
    ASSERT_TRUE(AtomicFile::write(dir.path() / "blocker", "x"));
    ManualClock clock;
    JSONFile<Bookmark> file(dir.path() / "blocker" / "sub" / "b.json", clock.scheduler());
    file.save({bookmarkTitled("a")});
    // The delayed write fails inside this call and saveNow fails in its own; an exception leaving
    // either would fail the test. The blocker must keep its content, as clearing the way for the
    // folder would destroy a file that isn't the store's.
    clock.advance(1s);
    file.saveNow({bookmarkTitled("b")});
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    EXPECT_EQ(AtomicFile::read(dir.path() / "blocker"), "x");
}

} // namespace
} // namespace oblet
