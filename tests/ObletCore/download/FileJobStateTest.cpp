/*
 * Checks the planning and bookkeeping of a file job without a server: cutting a size into parts,
 * spacing retries, halving a running part, and saving, reading and rejecting the resume state.
 * Part bounds are inclusive byte offsets, an end of -1 marks a part of unknown length, and the
 * third number counts the bytes already stored from the part's start. Tests that need files make
 * their own temporary folder; the others work on plain values.
 */
#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/FileJob.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

constexpr std::int64_t kMiBytes = 1'048'576;

// For a resumable file that isn't empty, the part count is the smaller of the connections and the
// whole MiB in the file, but at least one. So 5 MiB on 16 connections gives five parts, while one
// byte less than 2 MiB stays whole. 3 MiB + 2 is 3145730 bytes, which two connections share as
// 1572865 each.
TEST(FileJobState, SplitCutsIntoPartsOfAtLeastOneMiB) {
    struct Case {
        std::int64_t total;
        bool resumable;
        int connections;
        std::vector<FilePart> parts;
    };
    const Case cases[] = {
        {5 * kMiBytes,
         true,
         16,
         {{0, kMiBytes - 1, 0},
          {kMiBytes, 2 * kMiBytes - 1, 0},
          {2 * kMiBytes, 3 * kMiBytes - 1, 0},
          {3 * kMiBytes, 4 * kMiBytes - 1, 0},
          {4 * kMiBytes, 5 * kMiBytes - 1, 0}}},
        {2 * kMiBytes, true, 16, {{0, kMiBytes - 1, 0}, {kMiBytes, 2 * kMiBytes - 1, 0}}},
        {2 * kMiBytes - 1, true, 16, {{0, 2 * kMiBytes - 2, 0}}},
        {3, true, 16, {{0, 2, 0}}},
        // The last part takes the remainder.
        {10, true, 1, {{0, 9, 0}}},
        {3 * kMiBytes + 2, true, 2, {{0, 1572864, 0}, {1572865, 3 * kMiBytes + 1, 0}}},
        // Unknown size or no ranges: one open part.
        {-1, false, 16, {{0, -1, 0}}},
        {10 * kMiBytes, false, 16, {{0, -1, 0}}},
        // An empty file has nothing to fetch.
        {0, false, 16, {}},
        // Connections below one count as one.
        {4 * kMiBytes, true, 0, {{0, 4 * kMiBytes - 1, 0}}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message; EXPECT then lets the remaining cases run.
        SCOPED_TRACE(::testing::Message() << c.total << " bytes, " << c.connections);
        EXPECT_EQ(FileJob::split(c.total, c.resumable, c.connections), c.parts);
    }
}

// Without Retry-After the wait doubles from 1 and is capped: retry 5 waits 16, retry 6 would wait
// 32 and gets 30. A Retry-After replaces that wait instead of adding to it, so retry 7 with 5
// waits 5, and it is held between 1 and 60.
TEST(FileJobState, RetriesBackOffToHalfAMinuteAndKeepRetryAfterWithinAMinute) {
    struct Case {
        int n;
        std::optional<double> retryAfter;
        double seconds;
    };
    const Case cases[] = {
        {1, std::nullopt, 1},
        {2, std::nullopt, 2},
        {3, std::nullopt, 4},
        {4, std::nullopt, 8},
        {5, std::nullopt, 16},
        {6, std::nullopt, 30},
        {8, std::nullopt, 30},
        {1, 0.2, 1},
        {3, 0.0, 1},
        {1, 5, 5},
        {7, 5, 5},
        {1, 90, 60},
    };
    for (const Case& c : cases) {
        // A Retry-After of -1 in the trace means that none was given.
        SCOPED_TRACE(::testing::Message()
                     << "retry " << c.n << ", Retry-After " << c.retryAfter.value_or(-1));
        EXPECT_EQ(FileJob::retryDelay(c.n, c.retryAfter), c.seconds);
    }
}

TEST(FileJobState, SixteenConnectionsOnOneHundredMiBGiveSixteenEqualParts) {
    auto parts = FileJob::split(100 * kMiBytes, true, 16);
    // The lines below index into the list, so a wrong count has to stop the test here.
    ASSERT_EQ(parts.size(), 16u);
    // Both bounds belong to the part, hence the + 1: 104857600 / 16 = 6553600 bytes.
    EXPECT_EQ(parts[0].end - parts[0].start + 1, 6553600);
    EXPECT_EQ(parts.back().end, 100 * kMiBytes - 1);
    // Neighbours must touch: a gap would leave bytes unfetched, an overlap would fetch some twice.
    for (size_t i = 1; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].start, parts[i - 1].end + 1);
    }
}

// halve() gets the indices of the running parts, picks the one with the most bytes left, cuts that
// rest in two and appends the second half as a new part, whose index it returns. With less than 2
// MiB left it returns nothing, since a half would fall below 1 MiB.
TEST(FileJobState, HalvingNeedsTwoMiBLeftInTheBiggestRunningPart) {
    FileJobState s;
    s.total = 8 * kMiBytes;
    s.resumable = true;
    // Part 0 has exactly 2 MiB left, part 1 one byte less.
    s.parts = {{0, 3 * kMiBytes - 1, kMiBytes}, {3 * kMiBytes, 5 * kMiBytes - 2, 0}};
    // Tried on a copy, so that `s` is still whole for the cut that succeeds.
    FileJobState notEnough = s;
    EXPECT_EQ(notEnough.halve({1}), std::nullopt);
    EXPECT_EQ(notEnough.parts.size(), 2u);
    // Part 0 has enough left, but a part that isn't listed as running is not cut.
    EXPECT_EQ(s.halve({}), std::nullopt);

    // Part 0 is listed last and still chosen, so size decides and not order. Its rest runs from 1
    // MiB to 3 MiB and is cut at 2 MiB; its stored count stays as it was.
    auto added = s.halve({1, 0});
    ASSERT_EQ(added, 2u);
    EXPECT_EQ(s.parts[0], (FilePart{0, 2 * kMiBytes - 1, kMiBytes}));
    EXPECT_EQ(s.parts[2], (FilePart{2 * kMiBytes, 3 * kMiBytes - 1, 0}));
}

TEST(FileJobState, FourConnectionsOnOneHundredMiBGainAFifthPartWhenOneFinishes) {
    FileJobState s;
    s.total = 100 * kMiBytes;
    s.resumable = true;
    // Four parts of 25 MiB each, so part 1 covers 25 MiB up to 50 MiB.
    s.parts = FileJob::split(s.total, true, 4);
    s.parts[0].done = 25 * kMiBytes; // finished
    s.parts[1].done = 5 * kMiBytes;
    s.parts[2].done = 10 * kMiBytes;
    s.parts[3].done = 20 * kMiBytes;
    // Left over are 20, 15 and 5 MiB. Half of part 1's 20 MiB is 10, which puts the cut at 30 + 10
    // = 40 MiB.
    auto added = s.halve({1, 2, 3});
    ASSERT_EQ(added, 4u);
    // Part 1 had the most left: 20 MiB from 30 MiB on.
    EXPECT_EQ(s.parts[1].end, 40 * kMiBytes - 1);
    EXPECT_EQ(s.parts[4], (FilePart{40 * kMiBytes, 50 * kMiBytes - 1, 0}));
}

TEST(FileJobState, ResumeFileRoundTripsAndLeavesOutAbsentKeys) {
    FileJobState s;
    s.total = 12345;
    s.resumable = true;
    s.name = "clip.mp4";
    // The first part is full, 100 bytes for offsets 0 to 99; the second has 7 bytes.
    s.parts = {{0, 99, 100}, {100, 12344, 7}};
    const std::string text = s.toJson();
    // The search covers values as well as keys, so the name above must not contain any of the
    // words looked for here.
    EXPECT_EQ(text.find("mime"), std::string::npos);
    EXPECT_EQ(text.find("validator"), std::string::npos);
    EXPECT_EQ(FileJobState::fromJson(text), s);

    EXPECT_EQ(text.find("partDevice"), std::string::npos);
    EXPECT_EQ(text.find("partInode"), std::string::npos);
    EXPECT_EQ(text.find("complete"), std::string::npos);
    EXPECT_EQ(text.find("placed"), std::string::npos);

    s.mime = "video/mp4";
    // The quotes belong to the validator and must survive the JSON escaping.
    s.validator = "\"abc\"";
    // Identities beyond 2^63 are real on some file systems.
    s.partIdentity = FileIdentity{0xfd01, 0x8000'0000'0000'0001, std::nullopt};
    EXPECT_EQ(FileJobState::fromJson(s.toJson()), s);
    s.partIdentity->born = 1'765'000'000'123'456'789;
    EXPECT_EQ(FileJobState::fromJson(s.toJson()), s);
    s.complete = true;
    EXPECT_EQ(FileJobState::fromJson(s.toJson()), s);
    s.placed = "clip (1).mp4";
    EXPECT_EQ(FileJobState::fromJson(s.toJson()), s);

    test::TempDir dir;
    ASSERT_TRUE(s.write(dir.path()));
    EXPECT_EQ(FileJobState::read(dir.path()), s);
    // The name comes from the state saved in the work folder; the second argument only says where
    // the part file lies.
    EXPECT_EQ(FileJob::partFileOf(dir.path(), "/d"), "/d/.clip.mp4.zezezir-part");
}

TEST(FileJobState, PartFileIsOwnedOnlyWhileItIsTheFileThatWasClaimed) {
    test::TempDir dir;
    const auto part = dir.path() / ".a.zezezir-part";
    const auto other = dir.path() / "other";
    dir.write(".a.zezezir-part", "x");
    dir.write("other", "y");
    ASSERT_TRUE(FileIdentity::of(part));
    ASSERT_NE(FileIdentity::of(part), FileIdentity::of(other));
    // Deleted and created again, a file may get the same inode number back; only its
    // birth time tells (where the file system keeps one).
    FileIdentity reborn = *FileIdentity::of(part);
    // Copied before the birth time is changed below, so it differs from the real identity only in
    // having none.
    FileIdentity ageless = reborn;
    ageless.born.reset();
    // Where no birth time is kept, `reborn` stays equal to the real identity. The matching case
    // therefore expects `!reborn.born`: not owned if there is a birth time to differ, owned
    // otherwise.
    if (reborn.born) {
        ++*reborn.born;
    }
    struct Case {
        const char* what;
        std::optional<FileIdentity> recorded;
        std::filesystem::path file;
        bool owned;
    };
    const Case cases[] = {
        {"recorded, same file", FileIdentity::of(part), part, true},
        {"recorded, another file", FileIdentity::of(other), part, false},
        {"recorded, missing", FileIdentity::of(part), dir.path() / "gone", false},
        {"recorded, same inode born later", reborn, part, !reborn.born},
        {"recorded without birth time", ageless, part, true},
        // States of earlier builds trust any file of the name.
        {"not recorded", std::nullopt, part, true},
        {"not recorded, missing", std::nullopt, dir.path() / "gone", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileJobState s;
        s.name = "a";
        s.partIdentity = c.recorded;
        EXPECT_EQ(s.ownsPartFile(c.file), c.owned);
    }
}

TEST(FileJobState, DamagedResumeFilesAreIgnored) {
    // From the fourth text on, each object has a single key missing or wrong, so a failure points
    // at one check. The name "../x" is refused because the name becomes part of a path and would
    // lead out of the destination folder.
    const char* texts[] = {
        "",
        "{",
        "[]",
        R"({"resumable":true,"name":"a","parts":[]})", // no total
        R"({"total":5,"name":"a","parts":[]})",        // no resumable
        R"({"total":5,"resumable":true,"parts":[]})",  // no name
        R"({"total":5,"resumable":true,"name":"a"})",  // no parts
        R"({"total":5,"resumable":true,"name":"a","parts":[{"start":0,"end":4}]})",
        R"({"total":5,"resumable":"yes","name":"a","parts":[]})",
        R"({"total":5,"resumable":true,"name":"a","mime":3,"parts":[]})",
        // Counts that would write outside the part or the file.
        R"({"total":5,"resumable":true,"name":"a","parts":[{"start":0,"end":4,"done":9}]})",
        R"({"total":5,"resumable":true,"name":"a","parts":[{"start":0,"end":9,"done":0}]})",
        R"({"total":5,"resumable":true,"name":"../x","parts":[]})",
        // The part file's identity: a pair of unsigned numbers, a birth time only with them.
        R"({"total":5,"resumable":true,"name":"a","parts":[],"partDevice":1})",
        R"({"total":5,"resumable":true,"name":"a","parts":[],"partInode":1})",
        R"({"total":5,"resumable":true,"name":"a","parts":[],"partDevice":1,"partInode":-2})",
        R"({"total":5,"resumable":true,"name":"a","parts":[],"partDevice":"1","partInode":2})",
        R"({"total":5,"resumable":true,"name":"a","parts":[],"partBorn":7})",
        R"({"total":5,"resumable":true,"name":"a","parts":[],"partDevice":1,"partInode":2,"partBorn":"7"})",
        R"({"total":5,"resumable":true,"name":"a","parts":[],"complete":1})",
        R"({"total":5,"resumable":true,"name":"a","parts":[],"complete":true,"placed":5})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FileJobState::fromJson(text), std::nullopt);
    }
    test::TempDir dir;
    // A folder without a saved state gives nothing, and so there is no name to build a part file
    // path from.
    EXPECT_EQ(FileJobState::read(dir.path()), std::nullopt);
    EXPECT_EQ(FileJob::partFileOf(dir.path(), "/d"), std::nullopt);
}

// The resume state is saved every few seconds, so a kill most often lands in one of its
// writes: reading the state removes what such a write left, and only that.
TEST(FileJobState, ReadingRemovesTemporaryFilesOfKilledSaves) {
    test::TempDir dir;
    const auto killed = dir.write("state.json.tmp-Ab12Cd", "{\"name\":");
    const auto part = dir.write("part-0", "bytes");
    // The cleanup is a side effect of this read, so the checks on the files must follow it. The
    // leftover itself is not taken for a state.
    EXPECT_EQ(FileJobState::read(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists(part));
}

} // namespace
} // namespace oblet
