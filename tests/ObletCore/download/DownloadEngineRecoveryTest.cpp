#include "EngineFixture.h"

#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/FileName.h"

namespace oblet::testing {

using S = DlStatus;

// The app went away (a crash, a power cut, a quit whose wait ran out) after a file job
// moved its finished file into place but before the list recorded the success. The
// next launch must find that file through the work folder's state: a record left
// "running" would fetch the download again beside it.
TEST_F(EngineTest, FilePlacedJustBeforeACrashIsRecordedCompletedAtTheNextLaunch) {
    enum class Left {
        placedAndNoted,       // the state names the placed file
        movedNotYetNoted,     // crash between the move and the note: the state's own name
        numberedNotYetNoted,  // the same, its own name (and "(1)") held by other files
        replacedSince,        // a file of that name that is not the part file
        completeNotSaid,      // the part file renamed by hand before its bytes were all in
        stateWithoutIdentity, // an earlier build's state: nothing proves which file
    };
    struct Case {
        const char* name;
        Left left;
        bool completes;
    };
    const Case cases[] = {
        {"placed under another name, noted", Left::placedAndNoted, true},
        {"moved under its own name, not yet noted", Left::movedNotYetNoted, true},
        {"moved under a numbered name, not yet noted", Left::numberedNotYetNoted, true},
        {"the named file was replaced since", Left::replacedSince, false},
        {"the state never said its bytes were all in", Left::completeNotSaid, false},
        {"a state without the part file's identity", Left::stateWithoutIdentity, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string placedName = c.left == Left::placedAndNoted        ? "movie (1).mkv"
                                       : c.left == Left::numberedNotYetNoted ? "movie (2).mkv"
                                                                             : "movie.mkv";
        const fs::path placed = downloadsDir / placedName;
        if (c.left == Left::numberedNotYetNoted) {
            // Files the user had: the move passed them by, and they stay theirs.
            std::ofstream(downloadsDir / "movie.mkv", std::ios::binary) << std::string(5000, 'u');
            std::ofstream(downloadsDir / "movie (1).mkv", std::ios::binary) << "mine";
        }
        std::ofstream(placed, std::ios::binary) << std::string(5000, 'x');
        FileJobState state;
        state.total = 5000;
        state.resumable = true;
        state.mime = "video/x-matroska";
        state.name = "movie.mkv";
        state.parts = {{0, 4999, 5000}};
        state.partIdentity = FileIdentity::of(placed);
        state.complete = c.left != Left::completeNotSaid;
        if (c.left == Left::placedAndNoted) {
            state.placed = placedName;
        }
        if (c.left == Left::stateWithoutIdentity) {
            state.partIdentity.reset();
        }
        if (c.left == Left::replacedSince) {
            // Same name, another file: made beside it, so never on its inode.
            std::ofstream(downloadsDir / "other.mkv", std::ios::binary) << std::string(5000, 'y');
            fs::rename(downloadsDir / "other.mkv", placed);
            ASSERT_FALSE(FileIdentity::of(placed)->sameFile(*state.partIdentity));
        }
        Download running = record(1, S::running, 1);
        running.fileName = "movie.mkv";
        running.total = 5000;
        running.downloaded = 3000; // the last sample before the end
        writeList({running});
        const fs::path work = dir / "parts" / "1";
        fs::create_directories(work);
        ASSERT_TRUE(state.write(work));

        make();
        engine->start();
        Download d = get(1);
        if (c.completes) {
            EXPECT_EQ(d.status, S::completed);
            EXPECT_EQ(d.savedPath, placed.string());
            EXPECT_EQ(d.fileName, placedName);
            EXPECT_EQ(d.downloaded, 5000);
            EXPECT_EQ(d.mime, "video/x-matroska");
            EXPECT_EQ(jobCount(1), 0u) << "a completed download started again";
            EXPECT_FALSE(fs::exists(work));
            const auto saved = DownloadStore::load(dir / "downloads.json");
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].status, S::completed) << "only in memory";
        } else {
            EXPECT_EQ(d.status, S::running); // interrupted, then queued and started
            EXPECT_EQ(jobCount(1), 1u);
            EXPECT_TRUE(fs::exists(work / "state.json")) << "the job's resume state went";
        }
        EXPECT_TRUE(fs::exists(placed));
        if (c.left == Left::numberedNotYetNoted) {
            EXPECT_EQ(fs::file_size(downloadsDir / "movie.mkv"), 5000u);
            EXPECT_EQ(fs::file_size(downloadsDir / "movie (1).mkv"), 4u);
        }

        engine.reset();
        fs::remove_all(downloadsDir);
        fs::create_directories(downloadsDir);
        fs::remove_all(dir / "parts");
        fs::remove(dir / "downloads.json");
        std::lock_guard g(jobsLock);
        jobs.clear();
    }
}

// The list was written completed, the work folder's removal was cut short: it goes at
// the next launch, and the download's file stays.
TEST_F(EngineTest, CompletedDownloadsLeftoverWorkFolderGoesAtTheNextLaunch) {
    Download done = record(1, S::completed, 1);
    const fs::path file = downloadsDir / "file1.bin";
    std::ofstream(file) << "finished";
    done.savedPath = file.string();
    writeList({done});
    FileJobState state;
    state.name = "file1.bin";
    state.partIdentity = FileIdentity::of(file);
    state.complete = true;
    state.placed = "file1.bin";
    fs::create_directories(dir / "parts" / "1");
    ASSERT_TRUE(state.write(dir / "parts" / "1"));

    make();
    EXPECT_FALSE(fs::exists(dir / "parts" / "1"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(get(1).status, S::completed);
}

// A success is on disk before the work folder that also records it goes.
TEST_F(EngineTest, SuccessIsWrittenAtOnceAndItsWorkFolderGoes) {
    make();
    engine->start();
    auto id = add("file.bin");
    ASSERT_TRUE(jobOf(id));
    fs::create_directories(dir / "parts" / std::to_string(id));
    JobResult r;
    r.name = "file.bin";
    r.path = (downloadsDir / r.name).string();
    r.size = 8;
    std::ofstream(r.path) << "finished";
    finish(id, r);
    // No waiting for the delayed save: the file already says completed.
    const auto saved = DownloadStore::load(dir / "downloads.json");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].status, S::completed);
    EXPECT_FALSE(fs::exists(dir / "parts" / std::to_string(id)));
}

} // namespace oblet::testing
