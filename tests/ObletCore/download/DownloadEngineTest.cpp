/*
 * Checks a download engine from the outside: each engine test seeds the stored list or adds
 * downloads, calls an action, and compares the records, jobs and files that result. Seeding comes
 * before make, because the records are already loaded when it returns, and engine.reset comes
 * before the list is rewritten or deleted. Jobs end when a test hands them an outcome through
 * finish, so a running download stays running until then. Callbacks run as posted tasks, and
 * settle is called where a check depends on work the engine may still have under way. The last
 * test needs no engine and tries the desktop's own Trash.
 */
#include "EngineFixture.h"
#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/FileName.h"
#include "tests/support/SkipOutsideCi.h"

#include <glib.h>

namespace oblet::testing {
namespace {

using S = DlStatus;

// Expected starting order is 2, 3, 1: the smaller order goes first, and the smaller id decides
// between the two records of order 3. Each finish frees the single slot, so exactly one queued
// record moves to running per step.
TEST_F(EngineTest, QueueStartsByOrderThenIdOneAtATime) {
    // A (order 5), B (order 3), C (order 3, larger id than B).
    writeList({record(1, S::queued, 5), record(2, S::queued, 3), record(3, S::queued, 3)});
    make();
    engine->start();
    EXPECT_EQ(statuses({1, 2, 3}), (std::vector<S>{S::queued, S::running, S::queued}));
    finish(2, resultFor(2));
    EXPECT_EQ(statuses({1, 2, 3}), (std::vector<S>{S::queued, S::completed, S::running}));
    finish(3, resultFor(3));
    EXPECT_EQ(statuses({1, 2, 3}), (std::vector<S>{S::running, S::completed, S::completed}));
}

// The limit is one here, so starting b beside a puts two jobs over it. When a ends, b still fills
// the slot and c has to wait; only when b ends too does the count drop below the limit.
TEST_F(EngineTest, ResumeNowStartsEvenAtTheLimitAndNothingMoreStartsUntilBothEnd) {
    make();
    auto a = add("a.bin");
    // The second argument adds the download for later, which leaves it paused, so it takes no slot
    // and isn't picked from the queue.
    auto b = add("b.bin", true);
    EXPECT_EQ(statuses({a, b}), (std::vector<S>{S::running, S::paused}));
    engine->resume(b, DownloadEngine::Resume::now);
    auto c = add("c.bin");
    EXPECT_EQ(statuses({a, b, c}), (std::vector<S>{S::running, S::running, S::queued}));
    // Resuming with now also moves b ahead of a, although b was added later and began with the
    // larger order.
    EXPECT_LT(get(b).order, get(a).order);
    finish(a, resultFor(a));
    EXPECT_EQ(get(c).status, S::queued);
    finish(b, resultFor(b));
    EXPECT_EQ(get(c).status, S::running);
}

// A download added offline gets its status but no job at all. The job is made when the network
// returns, without another call from the user.
TEST_F(EngineTest, OfflineDownloadsWaitAndStartWhenTheNetworkReturns) {
    make();
    engine->setOnline(false);
    auto id = add("a.bin");
    EXPECT_EQ(get(id).status, S::waitingNetwork);
    EXPECT_EQ(jobCount(id), 0u);
    engine->setOnline(true);
    EXPECT_EQ(get(id).status, S::running);
    EXPECT_TRUE(jobOf(id)->started);
}

// No job survives a restart, so a stored running or merging record can't be loaded as it was. Both
// load as interrupted, which start queues again together with waitingNetwork, while a paused
// record waits for the user.
TEST_F(EngineTest, StartRequeuesWhatResumesByItselfAndLoadedRunningIsInterrupted) {
    writeList({record(1, S::running, 1), record(2, S::waitingNetwork, 2), record(3, S::merging, 3),
               record(4, S::paused, 4)});
    // Four slots leave room for every record, so one that isn't running after start was held back
    // by its status and not by the limit.
    make(4);
    EXPECT_EQ(statuses({1, 2, 3, 4}),
              (std::vector<S>{S::interrupted, S::waitingNetwork, S::interrupted, S::paused}));
    engine->start();
    EXPECT_EQ(statuses({1, 2, 3, 4}),
              (std::vector<S>{S::running, S::running, S::running, S::paused}));
}

// A new id is the larger of the clock and the largest known id plus one. With ids 5 and 9 and the
// clock at 8 that gives 10, so a clock that runs behind can't produce an id already in use.
TEST_F(EngineTest, IdsContinueFromTheLargerOfTheListAndTheClock) {
    writeList({record(5, S::paused, 5), record(9, S::paused, 9)});
    nowMs = 8;
    make();
    EXPECT_EQ(add("x"), 10);
    engine.reset();
    nowMs = kNowMs;
    make();
    EXPECT_EQ(add("y"), kNowMs);
    // The clock hasn't moved since y was added, so the id has to step past y's own to stay unique.
    EXPECT_EQ(add("z"), kNowMs + 1);
}

TEST_F(EngineTest, AddSanitizesNamesAndRecordsTheFolder) {
    make();
    DownloadEngine::NewDownload n;
    n.url = "https://example.com/x";
    // A name from outside must not be able to choose a folder. The separators and leading dots go,
    // so what remains is one plain name that stays inside the downloads folder.
    n.fileName = "../../.ssh/authorized_keys";
    n.headers = {{"Referer", "https://example.com/page"}};
    n.store = "space-7";
    n.later = true;
    auto id = engine->add(n);
    Download d = get(id);
    EXPECT_EQ(d.fileName, "ssh authorized_keys");
    EXPECT_EQ(d.folder, downloadsDir.string());
    EXPECT_EQ(d.status, S::paused);
    EXPECT_TRUE(d.later);
    EXPECT_EQ(d.store, "space-7");
    // The order starts out equal to the id, and since ids grow, new downloads queue behind older
    // ones until something moves them.
    EXPECT_EQ(d.order, id);
    EXPECT_EQ(engine->downloads().front().id, id); // newest first
}

TEST_F(EngineTest, AddCompletedTakesSizeFromTheFile) {
    make();
    // The temporary stream closes at the end of the statement, so all 4321 bytes are on disk
    // before the engine looks at the file.
    std::ofstream(downloadsDir / "got.pdf") << std::string(4321, 'x');
    engine->addCompleted((downloadsDir / "got.pdf").string(), "https://e/got.pdf", std::nullopt,
                         "application/pdf", false);
    // No size is given and the file doesn't exist, so the record is still added but its total
    // stays -1, for unknown, with 0 downloaded.
    engine->addCompleted((downloadsDir / "gone.pdf").string(), "https://e/gone.pdf", std::nullopt,
                         std::nullopt, false);
    settle();
    auto list = engine->downloads();
    ASSERT_EQ(list.size(), 2u);
    // New records go to the front of the list, so got.pdf, added first, is at index 1 and gone.pdf
    // at index 0.
    EXPECT_EQ(list[1].fileName, "got.pdf");
    EXPECT_EQ(list[1].status, S::completed);
    EXPECT_EQ(list[1].total, 4321);
    EXPECT_EQ(list[1].downloaded, 4321);
    EXPECT_EQ(list[1].folder, downloadsDir.string());
    EXPECT_EQ(list[0].total, -1);
    EXPECT_EQ(list[0].downloaded, 0);
    EXPECT_EQ(jobCount(list[1].id), 0u);
}

TEST_F(EngineTest, PauseStopsOnlyWhatCanBePaused) {
    // A stored "MERGING" loads as interrupted, which pauses like the others.
    writeList({record(1, S::merging, 1), record(2, S::completed, 2), record(3, S::failed, 3),
               record(4, S::waitingNetwork, 4), record(5, S::interrupted, 5),
               record(6, S::queued, 6)});
    make();
    for (std::int64_t id = 1; id <= 6; ++id) {
        engine->pause(id);
    }
    // An id that isn't in the list is ignored and leaves the other records as they are.
    engine->pause(999);
    EXPECT_EQ(statuses({1, 2, 3, 4, 5, 6}), (std::vector<S>{S::paused, S::completed, S::failed,
                                                            S::paused, S::paused, S::paused}));
}

// The count must survive the change of jobs: 777 goes from the first job's progress into the
// record on pause, and from there into the second job's progress on resume. A result counts only
// if it comes from the download's current job, so matching the id alone would not be enough.
TEST_F(EngineTest, PausingARunningDownloadCancelsItsJobAndIgnoresItsLateResult) {
    make();
    auto id = add("a.bin");
    auto first = jobOf(id);
    {
        // Progress is shared with the engine, so it is written under its lock. The inner scope
        // gives the lock back before pause, when the engine needs the count.
        std::lock_guard g(first->spec.progress->lock);
        first->spec.progress->downloadedBytes = 777;
    }
    engine->pause(id);
    EXPECT_EQ(get(id).status, S::paused);
    EXPECT_EQ(get(id).downloaded, 777);
    EXPECT_TRUE(first->cancelled);
    engine->resume(id);
    auto second = jobOf(id);
    ASSERT_NE(first, second);
    EXPECT_EQ(second->spec.progress->downloaded(), 777);
    // The old job reports success after all: it belongs to no current job.
    first->spec.finish(resultFor(id));
    // Gives the late result time to be handled; without this the status check could pass just
    // because nothing had looked at it yet.
    settle();
    EXPECT_EQ(get(id).status, S::running);
    finish(id, resultFor(id));
    EXPECT_EQ(get(id).status, S::completed);
}

TEST_F(EngineTest, ResumeQueuesPausedAndFailedButNotCompleted) {
    writeList({record(1, S::completed, 1), record(2, S::failed, 2), record(3, S::paused, 3)});
    make(0); // nothing starts, so the queued state stays visible
    Download failed = get(2);
    // An engine that goes away writes its pending save, so it has to be gone before the list is
    // written again, or it could overwrite the new records.
    engine.reset();
    failed.error = "Server said no";
    failed.retryAt = Download::Time(std::chrono::seconds(5));
    failed.later = true;
    writeList({record(1, S::completed, 1), failed, record(3, S::paused, 3)});
    make(0);
    engine->resume(1);
    engine->resume(2);
    Download d = get(2);
    EXPECT_EQ(get(1).status, S::completed);
    EXPECT_EQ(d.status, S::queued);
    // Resuming clears the old message, the retry time and the later mark together. One left behind
    // would describe a state the queued download is no longer in.
    EXPECT_FALSE(d.error || d.retryAt || d.later);
}

// With a limit of 0 nothing starts, so each record shows the status the call gave it. Retrying
// touches record 2 alone, resuming takes the other unfinished ones as well, and the completed
// record 4 is left alone by all three calls.
TEST_F(EngineTest, ResumeAllIncludesFailedWhileRetryFailedTakesOnlyFailed) {
    auto list = std::vector<Download>{record(1, S::paused, 1), record(2, S::failed, 2),
                                      record(3, S::waitingNetwork, 3), record(4, S::completed, 4),
                                      record(5, S::interrupted, 5)};
    writeList(list);
    make(0);
    engine->retryFailed();
    EXPECT_EQ(statuses({1, 2, 3, 4, 5}), (std::vector<S>{S::paused, S::queued, S::waitingNetwork,
                                                         S::completed, S::interrupted}));
    engine->resumeAll();
    EXPECT_EQ(statuses({1, 2, 3, 4, 5}),
              (std::vector<S>{S::queued, S::queued, S::queued, S::completed, S::queued}));
    engine->pauseAll();
    EXPECT_EQ(statuses({1, 2, 3, 4, 5}),
              (std::vector<S>{S::paused, S::paused, S::paused, S::completed, S::paused}));
}

// The new order is the smallest one in the list minus one: 10 gives 9. The second call finds the
// record's own 9 as the smallest and gives 8, so a record already on top still moves down by one.
TEST_F(EngineTest, MoveToTopGoesBeforeTheSmallestOrder) {
    writeList({record(1, S::paused, 10), record(2, S::paused, 20)});
    make();
    engine->moveToTop(2);
    EXPECT_EQ(get(2).order, 9);
    engine->moveToTop(2);
    EXPECT_EQ(get(2).order, 8);
}

TEST_F(EngineTest, RemoveDeletesWorkFolderAndPartFileAndTrashesOnlyWhenAsked) {
    Download kept = record(1, S::completed, 1);
    kept.savedPath = (downloadsDir / "kept.bin").string();
    Download binned = record(2, S::completed, 2);
    binned.savedPath = (downloadsDir / "binned.bin").string();
    Download partial = record(3, S::paused, 3);
    partial.folder = downloadsDir.string();
    writeList({kept, binned, partial});
    std::ofstream(*kept.savedPath) << "k";
    std::ofstream(*binned.savedPath) << "b";
    // Gives record 3 a part file and a state in its work folder that names it. The state is what
    // lets the removal below take the part file too.
    const fs::path part = claimedPart(3, "file3.bin");
    make();

    engine->remove(1, DownloadEngine::SavedFile::keep);
    engine->remove(2, DownloadEngine::SavedFile::trash);
    engine->remove(3);
    // Removing an unknown id does nothing; the checks below still hold for the three real
    // removals.
    engine->remove(404);
    settle();
    EXPECT_TRUE(engine->downloads().empty());
    EXPECT_TRUE(fs::exists(*kept.savedPath));
    // The list must hold binned.bin and nothing else, which also shows that neither the kept file
    // nor the part file was sent to the trash.
    EXPECT_EQ(trashed, std::vector<fs::path>{*binned.savedPath});
    EXPECT_FALSE(fs::exists(dir / "parts" / "3"));
    EXPECT_FALSE(fs::exists(part));
}

// A download's part file is the one its state names: a job names it after the server's
// type or file name ("index" served as video/mp4 writes ".index.mp4.zezezir-part"), so
// a removed download without a state, whatever its name, leaves every part file alone.
TEST_F(EngineTest, RemoveWithoutAStateLeavesThePartFileOfItsNameAlone) {
    struct Case {
        const char* name;
        std::string ownerName; // the record's name of the download that owns the part file
        DlStatus ownerStatus;
        DlType removedType;
        DlStatus removedStatus;
    };
    const Case cases[] = {
        {"a failed download named as another's part file", "index", S::paused, DlType::file,
         S::failed},
        {"a failed stream named as another's part file", "index", S::paused, DlType::hls,
         S::failed},
        {"a running download of the owner's name", "index.mp4", S::running, DlType::file,
         S::running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Download owner = record(1, c.ownerStatus, 1);
        owner.fileName = c.ownerName;
        owner.folder = downloadsDir.string();
        Download removed = record(2, c.removedStatus, 2);
        removed.fileName = "index.mp4";
        removed.type = c.removedType;
        removed.folder = downloadsDir.string();
        writeList({owner, removed});
        const fs::path part = claimedPart(1, "index.mp4");
        // In the last case both records are stored as running, load as interrupted and are started
        // again, so two slots are needed for both to have a job when one is removed.
        make(2);
        engine->start();
        engine->remove(2);
        settle();
        ASSERT_EQ(engine->downloads().size(), 1u);
        EXPECT_TRUE(fs::exists(part)) << "another download's part file went";
        EXPECT_TRUE(fs::exists(dir / "parts" / "1" / "state.json"));
        // The same part file has to go now, because the state in work folder 1 names it. This
        // shows that it stayed before because of who owned it, and not because removal had failed.
        engine->remove(1);
        settle();
        EXPECT_FALSE(fs::exists(part)) << "its owner's removal keeps it";
        EXPECT_FALSE(fs::exists(dir / "parts" / "1"));
        // The engine goes first, since a save it still had pending could put the list back after
        // the file is deleted and carry records into the next case.
        engine.reset();
        fs::remove(dir / "downloads.json");
    }
}

TEST_F(EngineTest, ClearFinishedAndClearFailedTakeOnlyTheirOwn) {
    writeList({record(1, S::completed, 1), record(2, S::failed, 2), record(3, S::paused, 3),
               record(4, S::completed, 4)});
    std::ofstream(downloadsDir / "file1.bin") << "x";
    make();
    engine->clearFinished();
    settle();
    // Ids come in the engine's list order. Records loaded from disk keep the order of the file,
    // unlike added ones, which go to the front.
    auto ids = [this] {
        std::vector<std::int64_t> out;
        for (const auto& d : engine->downloads()) {
            out.push_back(d.id);
        }
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 3}));
    // Clearing takes the record off the list; the finished file belongs to the user and stays on
    // disk.
    EXPECT_TRUE(fs::exists(downloadsDir / "file1.bin"));
    engine->clearFailed();
    settle();
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3}));
}

TEST_F(EngineTest, RestartStartsOverInAnyStatus) {
    Download d = record(1, S::failed, 1);
    d.downloaded = 500;
    d.total = 1000;
    d.segmentsDone = 3;
    d.error = "broken";
    writeList({d});
    make();
    fs::create_directories(dir / "parts" / "1");
    engine->restart(1);
    Download after = get(1);
    EXPECT_EQ(after.status, S::running);
    EXPECT_EQ(after.downloaded, 0);
    EXPECT_EQ(after.segmentsDone, 0);
    // Only the progress is reset. The total of 1000 is kept, while the 500 bytes and 3 segments go
    // along with the work folder they were counted from.
    EXPECT_EQ(after.total, 1000);
    EXPECT_FALSE(after.error);
    EXPECT_FALSE(fs::exists(dir / "parts" / "1"));
    auto first = jobOf(1);
    // The download is running this time, so restarting has to cancel its job and make another one
    // rather than let two jobs work for the same record.
    engine->restart(1);
    settle();
    EXPECT_TRUE(first->cancelled);
    EXPECT_NE(jobOf(1), first);
}

// The new address has to reach both the record and the job. A job keeps the address it was made
// with, so the running one is cancelled and a second one is made from the changed record.
TEST_F(EngineTest, UseLinkSwapsTheAddressAndStartsAFreshJob) {
    make();
    auto id = add("a.bin");
    auto first = jobOf(id);
    engine->useLink(id, "https://mirror.example.com/a.bin");
    auto second = jobOf(id);
    EXPECT_TRUE(first->cancelled);
    ASSERT_NE(first, second);
    EXPECT_EQ(second->spec.download.url, "https://mirror.example.com/a.bin");
    EXPECT_EQ(get(id).url, "https://mirror.example.com/a.bin");
}

TEST_F(EngineTest, RenameOfACompletedFileMovesItToAFreeName) {
    Download d = record(1, S::completed, 1);
    d.savedPath = (downloadsDir / "old.txt").string();
    d.fileName = "old.txt";
    writeList({d});
    std::ofstream(downloadsDir / "old.txt") << "mine";
    std::ofstream(downloadsDir / "new.txt") << "someone else's";
    make();
    // The wanted name is taken, so a number is added before the extension. A plain rename on Linux
    // would replace the existing file without a word, which is why the other file's content is
    // compared below.
    engine->rename(1, "new.txt");
    Download after = get(1);
    EXPECT_EQ(after.fileName, "new (1).txt");
    EXPECT_EQ(after.savedPath, (downloadsDir / "new (1).txt").string());
    std::ifstream other(downloadsDir / "new.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(other)), {}), "someone else's");
    EXPECT_FALSE(fs::exists(downloadsDir / "old.txt"));

    fs::remove(downloadsDir / "new (1).txt");
    engine->rename(1, "lost.txt"); // the file is gone: nothing changes
    EXPECT_EQ(get(1).fileName, "new (1).txt");
}

// A running job was handed the file name when it was made, so changing the record under it would
// leave the two disagreeing. The call is ignored instead.
TEST_F(EngineTest, RenameLeavesRunningDownloadsAlone) {
    make();
    auto id = add("a.bin");
    engine->rename(id, "b.bin");
    EXPECT_EQ(get(id).fileName, "a.bin");
}

TEST_F(EngineTest, RenameOfAPausedDownloadSticksForTheResumedJob) {
    make();
    auto id = add("draft.iso");
    engine->pause(id);
    // Lets the paused job wind down before the test puts a part file and a state in its place.
    settle();
    std::ofstream(downloadsDir / ".draft.iso.zezezir-part") << "fetched";
    fs::create_directories(dir / "parts" / std::to_string(id));
    std::ofstream(dir / "parts" / std::to_string(id) / "state.json")
        << R"({"total":7,"resumable":true,"name":"draft.iso","parts":[]})";
    // Another paused download already writes a part file under the wanted name.
    auto other = add("final.iso", true);
    std::ofstream(downloadsDir / ".final.iso.zezezir-part") << "theirs";

    // No file called final.iso exists yet, only another download's part file for it. That is
    // enough to count the name as taken, since both downloads would otherwise write to the same
    // part file.
    engine->rename(id, "final.iso");
    Download d = get(id);
    EXPECT_EQ(d.fileName, "final (1).iso");
    EXPECT_TRUE(fs::exists(downloadsDir / ".final (1).iso.zezezir-part"));
    EXPECT_FALSE(fs::exists(downloadsDir / ".draft.iso.zezezir-part"));
    std::ifstream theirs(downloadsDir / ".final.iso.zezezir-part");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(theirs)), {}), "theirs");
    auto state =
        nlohmann::json::parse(std::ifstream(dir / "parts" / std::to_string(id) / "state.json"));
    // The state has to follow the part file to its new name, because it is the link between the
    // two. The rest of the state, such as the total of 7, must come through unchanged.
    EXPECT_EQ(state["name"], "final (1).iso");
    EXPECT_EQ(state["total"], 7);

    engine->resume(id);
    EXPECT_EQ(jobOf(id)->spec.download.fileName, "final (1).iso");
    EXPECT_EQ(get(other).fileName, "final.iso");
}

// The job may have given its part file another name than the record's: a number
// beside another download's part file, or the extension the server's type called for.
// Only the file its state names is its own.
TEST_F(EngineTest, RenameOfAPausedDownloadMovesThePartFileItsStateNames) {
    struct Case {
        const char* name;
        const char* recordName;
        const char* stateName; // the part file the job claimed
        const char* wanted;
        const char* expected; // the new record name, state name and part file name
    };
    // In the first two cases the record's name and the state's name differ, and the state's
    // decides which file moves. In the third the wanted name is the one its own part file already
    // has; that must not count as taken, or the result would be "clip (1).mp4".
    const Case cases[] = {
        {"numbered beside a namesake", "draft.iso", "draft (1).iso", "final.iso", "final.iso"},
        {"extension from the type", "clip", "clip.mp4", "holiday.mp4", "holiday.mp4"},
        {"already the part file's name", "clip", "clip.mp4", "clip.mp4", "clip.mp4"},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A paused download of the record's name whose part file is not this one's.
        auto namesake = add(c.recordName, true);
        std::ofstream(downloadsDir / FileName::partFileName(c.recordName)) << "theirs";
        auto id = add(c.recordName, true);
        std::ofstream(downloadsDir / FileName::partFileName(c.stateName)) << "fetched";
        const fs::path work = dir / "parts" / std::to_string(id);
        fs::create_directories(work);
        std::ofstream(work / "state.json") << nlohmann::json{{"total", 7},
                                                             {"resumable", true},
                                                             {"name", c.stateName},
                                                             {"parts", nlohmann::json::array()}};

        engine->rename(id, c.wanted);
        EXPECT_EQ(get(id).fileName, c.expected);
        std::ifstream own(downloadsDir / FileName::partFileName(c.expected));
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(own)), {}), "fetched");
        // The file under the record's old name belongs to the namesake. Its content shows that it
        // was neither moved nor overwritten.
        std::ifstream theirs(downloadsDir / FileName::partFileName(c.recordName));
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(theirs)), {}), "theirs");
        EXPECT_EQ(nlohmann::json::parse(std::ifstream(work / "state.json"))["name"], c.expected);
        EXPECT_EQ(get(namesake).fileName, c.recordName);

        engine->remove(id);
        engine->remove(namesake);
        settle();
        // The namesake has no state, so removing it leaves its part file behind. The last two
        // cases use the same names, and a leftover file would make a wanted name look taken.
        for (const auto& entry : fs::directory_iterator(downloadsDir)) {
            fs::remove(entry.path());
        }
    }
}

// Only an outcome that ends the download for good is reported through the finish callback. Losing
// the network or being cancelled leaves something to resume, so those set a status with no message
// and no report.
TEST_F(EngineTest, JobResultsBecomeStatusesAndMessages) {
    struct Case {
        const char* name;
        JobOutcome outcome;
        S status;
        std::optional<std::string> error;
        bool finishes;
    };
    const Case cases[] = {
        {"failed", JobError::failed("Server error 500"), S::failed, "Server error 500", true},
        {"webPage", JobError::webPage(), S::failed, JobError::webPage().message(), true},
        {"noNetwork", JobError::noNetwork(), S::waitingNetwork, std::nullopt, false},
        {"cancelled by itself", JobError::cancelled(), S::paused, std::nullopt, false},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Download> reported;
        engine->setOnFinish([&](const Download& f) { reported.push_back(f); });
        auto id = add(std::string(c.name) + ".bin");
        finish(id, c.outcome);
        Download d = get(id);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(reported.size(), c.finishes ? 1u : 0u);
        // The callback refers to this round's list, which goes out of scope at the end of the loop
        // body, so it is taken away first.
        engine->setOnFinish(nullptr);
        engine->remove(id);
    }
}

TEST_F(EngineTest, SuccessRecordsTheFileAndForgetsWherePrivateDownloadsCameFrom) {
    make();
    DownloadEngine::NewDownload n;
    n.url = "https://example.com/s";
    n.fileName = "s.bin";
    n.headers = {{"Referer", "https://example.com/page"}, {"X-Keep", "1"}};
    n.pageUrl = "https://example.com/page";
    n.isPrivate = true;
    auto id = engine->add(n);
    nowMs = kNowMs + 5000;
    JobResult r = resultFor(id);
    // The job may have saved under another name than the one asked for, and the record has to take
    // over the name from the result.
    r.name = "s (1).bin";
    r.note = "Audio saved separately";
    finish(id, r);
    Download d = get(id);
    EXPECT_EQ(d.status, S::completed);
    EXPECT_EQ(d.fileName, "s (1).bin");
    EXPECT_EQ(d.savedPath, r.path);
    EXPECT_EQ(d.total, 1234);
    EXPECT_EQ(d.downloaded, 1234);
    // A completed download can carry a message as well: the note of a successful job is stored in
    // the error field, so a set error doesn't by itself mean failure.
    EXPECT_EQ(d.error, "Audio saved separately");
    EXPECT_EQ(d.finishedAt, Download::Time(std::chrono::milliseconds(kNowMs + 5000)));
    EXPECT_FALSE(d.pageUrl);
    // Of the headers only the Referer goes, as it holds the page's address; X-Keep stays.
    EXPECT_EQ(d.headers, (std::map<std::string, std::string>{{"X-Keep", "1"}}));
    engine->saveNow();
    std::ifstream in(dir / "downloads.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Searching the raw text covers every field of the saved list. The download's own address ends
    // in /s, so it doesn't match.
    EXPECT_EQ(text.find("example.com/page"), std::string::npos);
}

// When the disk is full, the downloads still queued are paused instead of started, since they
// would write to the same place. Paused downloads take no slot, so d can start afterwards while b
// and c stay where they are.
TEST_F(EngineTest, FullDiskFailsTheDownloadAndHoldsBackTheQueue) {
    make();
    auto a = add("a.bin");
    auto b = add("b.bin");
    auto c = add("c.bin");
    finish(a, JobError::diskFull());
    EXPECT_EQ(statuses({a, b, c}), (std::vector<S>{S::failed, S::paused, S::paused}));
    EXPECT_EQ(get(a).error, "Not enough space on the disk");
    EXPECT_EQ(jobCount(b) + jobCount(c), 0u);

    // Any other write failure fails its own download only: the next one starts.
    auto d = add("d.bin");
    auto e = add("e.bin");
    finish(d, JobError::failed("Couldn't write the file in /media/x: Input/output error"));
    EXPECT_EQ(statuses({d, e}), (std::vector<S>{S::failed, S::running}));
}

TEST_F(EngineTest, SiteLimitPausesUntilItsTimeAndThenQueuesAgain) {
    make();
    auto id = add("a.bin");
    // The limit ends 150 ms after the engine's clock. The test doesn't move that clock, so the
    // second job has to come from waiting out the difference.
    auto until = Download::Time(std::chrono::milliseconds(kNowMs + 150));
    finish(id, JobError::siteLimit(until));
    Download d = get(id);
    EXPECT_EQ(d.status, S::paused);
    EXPECT_EQ(d.retryAt, until);
    EXPECT_TRUE(d.error && d.error->starts_with("Paused by the site until "));
    EXPECT_TRUE(test::waitUntil([&] { return jobCount(id) >= 2; }));
    // Waiting for at least two jobs and then checking for exactly two shows that the download was
    // started again once and not repeatedly.
    EXPECT_EQ(jobCount(id), 2u);
    EXPECT_EQ(get(id).status, S::running);
    EXPECT_FALSE(get(id).retryAt);
}

TEST_F(EngineTest, PausedWhileCookiesAreFetchedMakesNoJob) {
    std::vector<DownloadEngine::CookieAnswer> answers;
    std::mutex lock;
    make();
    // The answers are kept here and given by hand later, which lets the test pause the download
    // between the request for cookies and the reply. The lock is there because the request may
    // arrive on another thread.
    engine->setCookies([&](const Download&, DownloadEngine::CookieAnswer answer) {
        std::lock_guard g(lock);
        answers.push_back(std::move(answer));
    });
    auto id = add("a.bin");
    engine->pause(id);
    settle();
    // This reply belongs to a start that the pause has made void, so it must not create a job.
    answers.at(0)({HttpCookie{"sid", "1", "example.com", "/", true, std::nullopt}});
    EXPECT_EQ(jobCount(id), 0u);
    engine->resume(id);
    settle();
    answers.at(1)({HttpCookie{"sid", "2", "example.com", "/", true, std::nullopt}});
    ASSERT_EQ(jobCount(id), 1u);
    auto job = jobOf(id);
    EXPECT_TRUE(job->started);
    // The value 2 comes from the second request. The cookies of the first, abandoned start must
    // not find their way into this job.
    EXPECT_EQ(job->spec.cookies.at(0).value, "2");
    EXPECT_EQ(job->spec.connections, DownloadEngine::kMaxConnections);
    EXPECT_EQ(job->spec.workDir, dir / "parts" / std::to_string(id));
    EXPECT_EQ(job->spec.destDir, downloadsDir);
}

TEST_F(EngineTest, ChangesAreReportedThroughThePostedTasks) {
    make();
    std::vector<size_t> sizes;
    engine->setOnChange([&](const std::vector<Download>& list) { sizes.push_back(list.size()); });
    add("a.bin");
    add("b.bin");
    (void)engine->downloads();
    EXPECT_TRUE(sizes.empty()); // nothing runs on the caller's thread
    drainPosted();
    ASSERT_FALSE(sizes.empty());
    // Only the last report is compared, because how many reports two adds produce isn't fixed; the
    // latest one has to show both downloads.
    EXPECT_EQ(sizes.back(), 2u);
}

// Uses the real way of posting to the GLib main context. The callback can run only while this
// thread iterates that context, which is how the test can tell that reports arrive on the main
// thread.
TEST_F(EngineTest, ReportsReachTheGlibMainContext) {
    DownloadEngine::Settings settings;
    settings.defaultFolder = downloadsDir;
    auto s = services();
    s.post = postToMainContext();
    engine = std::make_unique<DownloadEngine>(dir, settings, s);
    GThread* main = g_thread_self();
    bool onMain = false;
    size_t seen = 0;
    engine->setOnChange([&](const std::vector<Download>& list) {
        onMain = g_thread_self() == main;
        seen = list.size();
    });
    add("a.bin");
    EXPECT_TRUE(test::waitUntil([&] {
        // FALSE keeps the call from blocking when nothing is pending, so control returns to
        // waitUntil, which can then give up in the end.
        g_main_context_iteration(nullptr, FALSE);
        return seen != 0;
    }));
    EXPECT_EQ(seen, 1u);
    EXPECT_TRUE(onMain);
    engine.reset();
    // Runs whatever is still posted while the local variables the callback refers to exist, and
    // keeps leftover tasks out of later tests that iterate the same context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST_F(EngineTest, ListIsSavedSoonAfterAChangeAndAtOnceOnRequest) {
    make();
    auto id = add("a.bin");
    EXPECT_TRUE(test::waitUntil([&] {
        auto list = DownloadStore::load(dir / "downloads.json");
        return list.size() == 1 && list[0].id == id;
    }));
    engine->moveToTop(id);
    engine->saveNow();
    // The order began as the id, and this is the only record, so moving it to the top gives id -
    // 1. Reading the file right after saveNow shows that the call doesn't put the write off.
    EXPECT_EQ(DownloadStore::load(dir / "downloads.json").at(0).order, id - 1);
}

// A crash right after an add must leave a record to resume, not a file nothing names.
TEST_F(EngineTest, AddedDownloadIsOnDiskBeforeItsJobStarts) {
    make();
    auto id = add("a.bin");
    auto job = jobOf(id);
    ASSERT_TRUE(job);
    // The file is read without saveNow and without waiting, so a delayed save would come too late:
    // the record must have been written before the job could be seen.
    auto list = DownloadStore::load(dir / "downloads.json");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
}

// Work folders that no record names go at start, with the part file their state claims
// as its own; a record's folder, a part file that is not the claimed one, files of the
// user and folders that are not ours stay.
TEST_F(EngineTest, WorkFoldersThatNoRecordNamesGoAtStartWithTheirOwnPartFile) {
    Download kept = record(1, S::paused, 1);
    kept.folder = downloadsDir.string();
    writeList({kept});
    fs::create_directories(downloadsDir);
    // Sets up a work folder with its part file for an id; with claimed false, the part file is
    // then swapped for a different one, so the state's claim no longer fits the file on disk.
    const auto orphan = [&](std::int64_t id, const std::string& name, bool claimed) {
        const fs::path part = claimedPart(id, name);
        if (!claimed) {
            // Replaced by hand since: another file (made while the first still
            // exists, so its inode differs) under the same name.
            std::ofstream(downloadsDir / "other") << "another file";
            fs::rename(downloadsDir / "other", part);
        }
    };
    orphan(1, "file1.bin", true);
    orphan(7, "lost.bin", true);
    orphan(8, "replaced.bin", false);
    fs::create_directories(dir / "parts" / "99" / "v"); // a stream's, no state
    // The name isn't a number, so it can't be the work folder of a download, and the sweep has to
    // pass it by.
    fs::create_directories(dir / "parts" / "notes");
    std::ofstream(downloadsDir / "user.txt") << "mine";
    // The engine's start method isn't called, so the sweep has to happen while the engine is being
    // built. The state of record 1 is already there and must survive it.
    make();
    EXPECT_TRUE(fs::exists(dir / "parts" / "1" / "state.json"));
    EXPECT_TRUE(fs::exists(downloadsDir / ".file1.bin.zezezir-part"));
    EXPECT_FALSE(fs::exists(dir / "parts" / "7"));
    EXPECT_FALSE(fs::exists(downloadsDir / ".lost.bin.zezezir-part"));
    // The work folder goes even though the part file it names stays: the folder has no record
    // left, but the file under that name is now someone else's.
    EXPECT_FALSE(fs::exists(dir / "parts" / "8"));
    EXPECT_TRUE(fs::exists(downloadsDir / ".replaced.bin.zezezir-part"));
    EXPECT_FALSE(fs::exists(dir / "parts" / "99"));
    EXPECT_TRUE(fs::exists(dir / "parts" / "notes"));
    EXPECT_TRUE(fs::exists(downloadsDir / "user.txt"));
}

TEST_F(EngineTest, PendingSaveIsWrittenWhenTheEngineGoesAway) {
    make();
    auto id = add("a.bin");
    engine.reset(); // well within the 0.5 s delay
    // The file is read as soon as reset returns, so anything still waiting to be saved must be
    // written before the engine is gone.
    auto list = DownloadStore::load(dir / "downloads.json");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
}

// The records a damaged list lost still own their work folders and part files: they
// stay, so the list kept aside can bring them back.
TEST_F(EngineTest, DamagedListIsKeptAsideWithTheWorkOfTheRecordsItLost) {
    // The text breaks off inside the second record. The first is complete and can still be loaded,
    // while id 2 is lost from the list although its work is still on disk.
    std::string damaged = R"([{"id":1,"url":"u","fileName":"a"},{"id":2,"url":)";
    std::ofstream(dir / "downloads.json") << damaged;
    const fs::path part = claimedPart(2, "b.iso");
    make();
    EXPECT_EQ(engine->downloads().size(), 1u);
    std::ifstream kept(dir / "downloads.json.damaged");
    // The copy must match byte for byte, since the cut-off record exists nowhere else.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), damaged);
    // With an intact list, a folder whose id has no record would be swept away like folder 7 in
    // the test above. A damaged list has to hold that sweep back.
    EXPECT_TRUE(fs::exists(dir / "parts" / "2" / "state.json"));
    EXPECT_TRUE(fs::exists(part));
}

TEST(DownloadEngineTrash, MovesTheFileToTheUsersTrash) {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/trash-XXXXXX";
    fs::path folder = mkdtemp(tmpl);
    // The process id keeps the name apart from leftovers of other runs, so the clean-up below
    // removes only this test's entry.
    std::string name = "trash-me-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(folder / name) << "bye";
    bool moved = DownloadEngine::moveToTrash(folder / name);
    if (!moved) {
        fs::remove_all(folder);
        GTEST_SKIP() << test::skipOutsideCi("no Trash can be made here");
    }
    EXPECT_FALSE(fs::exists(folder / name));
    fs::path home = fs::path(g_get_user_data_dir()) / "Trash";
    // The file may have gone to a trash folder on its own file system instead of the one in the
    // home folder, so the clean-up looks first. A trashed file has two parts, the file itself and
    // its .trashinfo record, and both are removed.
    if (fs::exists(home / "files" / name)) {
        fs::remove(home / "files" / name);
        fs::remove(home / "info" / (name + ".trashinfo"));
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace oblet::testing
