/*
 * Runs whole HLS downloads against a local test server and checks what comes out: the saved file,
 * the error, the requests the server logged, the waits asked for and what stays in the work
 * folder. Most tests build a stream with makeHls, edit its playlist if needed, serve the folder,
 * then replace single routes to bring in a fault. The fixture's runJob starts a job, blocks until
 * its finish callback delivers an outcome, and exposes the running job and its progress to hooks
 * that cancel it or disturb its files partway. expectWholeStream then probes and decodes the
 * result. The last tests call the fingerprint, the source coding and the joining helpers directly,
 * without a server.
 */
#include "ObletCore/hls/HlsJob.h"
#include "HlsStreams.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/hls/HlsJoin.h"
#include "tests/support/FuseMounts.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TmpfsMounts.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include <openssl/evp.h>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using namespace oblet::test;

// An AAC frame carries 1024 samples, so at 48000 samples a second this is about 0.0213 s.
// expectWholeStream lets the two tracks start at most this far apart.
constexpr double kAudioFrame = 1024.0 / kSampleRate; // seconds

// `file` encrypted in place with AES-128-CBC and PKCS#7 padding, as a server stores it.
void encryptFile(const fs::path& file, const std::string& key, const std::string& iv) {
    const std::string plain = readText(file);
    // PKCS#7 adds 1 to 16 bytes, a full block when the input already ends on a block boundary, so
    // 16 spare bytes hold the worst case: 32 bytes in, 48 out.
    std::string out(plain.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // AES-128-CBC reads 16 bytes from each of the two pointers whatever the strings' sizes, so
    // callers must pass a key and an IV of 16 bytes.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(iv.data())),
              1);
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    ASSERT_EQ(EVP_EncryptUpdate(ctx, buffer, &n,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())),
              1);
    // The update call writes whole blocks and holds back the rest, so the final padded block goes
    // right behind them. For 20 bytes of input n is 16 and tail is 16.
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, buffer + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    // Cuts the spare room off again: ciphertext followed by stray zero bytes would no longer end
    // in its padding block.
    out.resize(static_cast<std::size_t>(n + tail));
    writeText(file, out);
}

// Fixture for tests that run a job. GoogleTest builds a new one for each test, so the folders, the
// server and the recorded waits start fresh there, but cases looped over inside one test share
// them and have to clean up between runs.
class HlsJobTest : public ::testing::Test {
protected:
    // Runs one job to its end.
    JobOutcome runJob(HlsJob::Source source, HlsJob::Options options = {},
                      const std::string& name = "clip.mp4") {
        // The call blocks on the promise until the job calls finish, so a test can treat a job as
        // a plain function. The address is copied from the source here because the source itself
        // is moved into the job further down.
        JobStart start;
        start.download.id = 1;
        start.download.url = source.video;
        start.download.fileName = name;
        start.download.type = DlType::hls;
        start.workDir = work();
        start.destDir = dest();
        // The fixture keeps a second reference, so hooks can read the counters while the job runs
        // and the test can still read them after it has ended.
        start.progress = progress = std::make_shared<JobProgress>();
        // Declared before the job and therefore destroyed after it, since the finish callback
        // holds a reference to it. A promise takes one value: a second call of finish would throw.
        std::promise<JobOutcome> done;
        start.finish = [&done](JobOutcome outcome) { done.set_value(std::move(outcome)); };
        // Back-offs are written down instead of slept through, so a test with 31 s of retries runs
        // at once and can check their lengths. A test that brings its own wait keeps it, and then
        // `waits` gets no entries.
        if (!options.fetch.wait) {
            options.fetch.wait = [this](std::chrono::seconds d) {
                waits.push_back(d);
                return true;
            };
        }
        HlsJob job(std::move(start), std::move(source), std::move(options));
        // Set before start, because a hook may run as soon as the job does and cancels through
        // this pointer.
        current = &job;
        job.start();
        JobOutcome outcome = done.get_future().get();
        // The job lives on this function's stack, so the pointer must not outlast the call.
        current = nullptr;
        return outcome;
    }

    // Two streams of 4 s, made apart, with their first time stamps `firstAt` and
    // `secondAt` seconds on, one playlist after the other, the tag between them when
    // `marked`; served under "/<name>/". The folder.
    struct Splice {
        int firstAt = 0;
        int secondAt = 0;
        bool marked = true;
    };
    fs::path serveSpliced(const std::string& name, Splice splice) {
        const fs::path a = root.path() / name;
        // The second stream gets a folder of its own because makeHls names both playlists
        // index.m3u8.
        const fs::path b = root.path() / (name + "-second");
        // Shifts the time stamps written into the stream; the durations listed in the playlist
        // stay at 4 s in total.
        const auto from = [](int at) { return " -output_ts_offset " + std::to_string(at) + " "; };
        makeHls(a, sourceArgs(true, true, 4) + from(splice.firstAt), "", "a%d.ts");
        makeHls(b, sourceArgs(true, true, 4) + from(splice.secondAt), "", "b%d.ts");
        std::string joined = readText(a / "index.m3u8");
        // Erases from the end tag to the end of the text, so that the second playlist's entries
        // can follow.
        joined.erase(joined.find("#EXT-X-ENDLIST"));
        std::string second = readText(b / "index.m3u8");
        // Drops the second playlist's header and keeps its entries and end tag, which makes the
        // joined text one playlist with one header and one end.
        second = second.substr(second.find("#EXTINF"));
        writeText(a / "index.m3u8",
                  joined + (splice.marked ? "#EXT-X-DISCONTINUITY\n" : "") + second);
        // Only the segments move over: copying the second index.m3u8 as well would collide with
        // the joined one. The a%d and b%d patterns keep the segment names apart.
        for (const auto& e : fs::directory_iterator(b)) {
            if (e.path().extension() == ".ts") {
                fs::copy(e.path(), a / e.path().filename());
            }
        }
        serveFolder(server, a, name);
        return a;
    }

    // Tests may point workDir and destDir at another place before a run. Hooks and checks that go
    // through these accessors follow such a change.
    fs::path work() const { return workDir; }
    fs::path dest() const { return destDir; }
    std::string url(const std::string& path) const { return server.url(path); }

    // Compared with exact lists throughout, so a forgotten temporary file fails a test just as a
    // missing result does. The expected lists are written in name order.
    std::vector<std::string> destFiles() const { return filesIn(dest()); }

    // The finished file holds the stream: both tracks, its length, every frame (by
    // default one per frame time of its length), and audio starting with the video.
    void expectWholeStream(const JobOutcome& outcome, double seconds, bool audio = true,
                           std::optional<long> frames = std::nullopt) {
        // A failed ASSERT returns from this helper alone and the test carries on. Callers that
        // read the outcome's value afterwards therefore check ok() again themselves.
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        const Probed p = probeFile(outcome.value().path);
        EXPECT_EQ(p.videoStreams, 1);
        EXPECT_EQ(p.audioStreams, audio ? 1 : 0);
        EXPECT_NEAR(p.duration, seconds, 0.1);
        // At 25 frames a second a 6 s stream must hold 150 frames, so one lost or doubled frame
        // fails here even though the length above has 0.1 s of slack.
        EXPECT_EQ(p.videoFrames, frames.value_or(std::lround(seconds * kFrameRate)));
        if (audio) {
            // Joining and converting must not shift the tracks against each other; one audio frame
            // is the finest step in which AAC audio can start.
            EXPECT_LE(std::abs(p.videoStart - p.audioStart), kAudioFrame);
        }
        // Length and frame count come from probing; decoding also finds damage inside the frames,
        // such as a segment decrypted with the wrong IV.
        EXPECT_EQ(decodeErrors(outcome.value().path), "");
        // The engine removes the folder once its list says completed.
        EXPECT_EQ(filesIn(work()), std::vector<std::string>{"placed.json"})
            << "only the note of the placed file stays after a success";
    }

    // Must stay ahead of workDir and destDir, whose initialisers read it. Members are destroyed in
    // reverse order, so the server is gone before this folder is.
    TempDir root;
    fs::path workDir = root.path() / "work";
    fs::path destDir = root.path() / "dest";
    TestHttpServer server;
    // Replaced at the start of each runJob, so after several runs it holds the last one's
    // counters.
    std::shared_ptr<JobProgress> progress;
    // Grows over all the runs of one test. Tests that compare it after more than one run clear it
    // first.
    std::vector<std::chrono::seconds> waits;
    // The job that runJob is waiting for, and null at other times. Hooks use it to cancel from
    // inside the run.
    HlsJob* current = nullptr;
};

struct StreamCase {
    const char* name;
    std::string hlsArgs;
    std::string pattern = "seg%d.ts";
    RangeMode ranges = RangeMode::Honoured;
    std::string mime = "video/mp4";
};

// Takes one stream through each packaging and expects the same whole MP4 every time, with no note.
// The cases share the work and download folders, so each one removes its file at the end.
TEST_F(HlsJobTest, EveryKindOfStreamBecomesOneMp4) {
    writeText(root.path() / "key.bin", "0123456789abcdef");
    // An ffmpeg key info file has the URI to write into the playlist, the path of the key to
    // encrypt with, and optionally the IV in hex. KEYURI is a placeholder, replaced once the
    // server's address is known.
    writeText(root.path() / "iv.keyinfo", "KEYURI\n" + (root.path() / "key.bin").string() +
                                              "\n000102030405060708090a0b0c0d0e0f\n");
    // With no third line there is no explicit IV, and HLS then takes the segment's media sequence
    // number as a 16-byte big-endian IV: 0 for the first segment, 1 for the next.
    writeText(root.path() / "noiv.keyinfo", "KEYURI\n" + (root.path() / "key.bin").string() + "\n");
    const std::vector<StreamCase> cases = {
        {"ts", ""},
        {"fmp4", "-hls_segment_type fmp4", "seg%d.m4s"},
        {"byte-ranges", "-hls_flags single_file", "all.ts"},
        // A server that ignores Range: each 200 answer is cut to the asked bytes.
        {"byte-ranges-ignored", "-hls_flags single_file", "all.ts", RangeMode::Ignored},
        {"aes-iv", "-hls_key_info_file " + quoted(root.path() / "iv.keyinfo")},
        {"aes-sequence-iv", "-hls_key_info_file " + quoted(root.path() / "noiv.keyinfo")},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root.path() / c.name;
        makeHls(dir, sourceArgs(true, true), c.hlsArgs, c.pattern);
        std::string playlist = readText(dir / "index.m3u8");
        // Finds nothing in the unencrypted cases, which then keep their playlist as made. The 12
        // characters replaced are URI=\"KEYURI\" with both quotes.
        const auto keyAt = playlist.find("URI=\"KEYURI\"");
        if (keyAt != std::string::npos) {
            playlist.replace(keyAt, 12,
                             "URI=\"" + url(std::string("/") + c.name + "/k.key") + "\"");
            writeText(dir / "index.m3u8", playlist);
            server.setRoute(std::string("/") + c.name + "/k.key",
                            Route::file(root.path() / "key.bin"));
        }
        // Makes sure the stream really came out encrypted; otherwise the two AES cases would pass
        // on plain segments and prove nothing about keys.
        if (c.hlsArgs.starts_with("-hls_key_info_file")) {
            EXPECT_NE(playlist.find("METHOD=AES-128"), std::string::npos);
        }
        serveFolder(server, dir, c.name, c.ranges);
        const JobOutcome outcome = runJob({url(std::string("/") + c.name + "/index.m3u8"), {}});
        expectWholeStream(outcome, playlistSeconds(dir / "index.m3u8"));
        // Needed although expectWholeStream asserts the same: its ASSERT ended only that helper,
        // and the lines below read the value.
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(outcome.value().mime, c.mime);
        EXPECT_EQ(outcome.value().note, std::nullopt);
        if (c.ranges == RangeMode::Ignored) {
            // The three segments lie in one file and are asked for one by one, so a server that
            // ignores ranges sends the whole file at least three times.
            EXPECT_GT(server.stats(std::string("/") + c.name + "/all.ts").wholeAnswers, 2);
        }
        // The next case saves clip.mp4 into the same folder and should find it empty.
        fs::remove(outcome.value().path);
    }
}

// The first half has its key inside the playlist as a data: URI; the second half joins two streams
// made apart.
TEST_F(HlsJobTest, DataKeyAndDiscontinuityJoinCorrectly) {
    writeText(root.path() / "key.bin", "0123456789abcdef");
    writeText(root.path() / "k.keyinfo", "KEYURI\n" + (root.path() / "key.bin").string() + "\n");
    const fs::path dir = root.path() / "dk";
    makeHls(dir, sourceArgs(true, true), "-hls_key_info_file " + quoted(root.path() / "k.keyinfo"));
    std::string playlist = readText(dir / "index.m3u8");
    // No route serves a key here, so the job has to take it from the URI itself. It must match the
    // key the segments were encrypted with, or the decoding check fails. The 6 is the length of
    // KEYURI.
    playlist.replace(playlist.find("KEYURI"), 6, "data:text/plain;base64,MDEyMzQ1Njc4OWFiY2RlZg==");
    writeText(dir / "index.m3u8", playlist);
    serveFolder(server, dir, "dk");
    expectWholeStream(runJob({url("/dk/index.m3u8"), {}}), playlistSeconds(dir / "index.m3u8"));
    // One request for each of the three segments, none of them repeated.
    EXPECT_EQ(segmentRequests(server, "dk"), 3);

    // Two separately made streams, one after the other.
    serveSpliced("da", {});
    // Two pieces of 4 s that both start at stamp 0: the saved file must run on to 8 s, with the
    // second piece behind the first instead of over it.
    expectWholeStream(runJob({url("/da/index.m3u8"), {}}, {}, "joined.mp4"), 8);
}

// A playlist's discontinuity tag says the next segment's time stamps need not follow on:
// the saved file continues where the piece before it ended, whichever way the stamps
// jump, and holds no dead time. Without the tag a forward gap stays, as it is played.
TEST_F(HlsJobTest, MarkedDiscontinuityContinuesWhereThePreviousPieceEnded) {
    // The expected length is spelled out per case because the unmarked case differs from what its
    // playlist adds up to.
    struct Case {
        const char* name;
        Splice splice;
        double seconds; // the saved file's length
    };
    // In the first row the pieces carry stamps from 0 and from 100 s, and the tag closes the gap:
    // 4 + 4 = 8 s. In the last row nothing marks the jump, so the second piece stays at 100 s and
    // ends at 104 s.
    const std::vector<Case> cases = {
        {"forward", {0, 100, true}, 8},
        {"backward", {100, 0, true}, 8},
        {"forward-unmarked", {0, 100, false}, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = serveSpliced(c.name, c.splice);
        // The unmarked playlist also lists about 8 s, while its file runs for 104 s, so the
        // comparison holds for marked cases alone.
        if (c.splice.marked) {
            EXPECT_NEAR(playlistSeconds(dir / "index.m3u8"), c.seconds, 0.1);
        }
        const JobOutcome outcome =
            runJob({url(std::string("/") + c.name + "/index.m3u8"), {}}, {}, c.name);
        // The frame count is passed in because a gap adds time but no frames: the 104 s file still
        // holds 8 s worth of them, and the default would ask for 104 s worth.
        expectWholeStream(outcome, c.seconds, true, 8 * kFrameRate);
        if (outcome.ok()) {
            fs::remove(outcome.value().path);
        }
    }
}

// Every file the job writes can meet a full disk: the work folder, the fingerprint, a
// segment, the joined video, the MP4 made from it, and the copy into a download folder
// on another file system. Each is reported as a full disk (so the engine pauses the queue), never
// as some other failure.
TEST_F(HlsJobTest, FullDiskInAnyWriteIsReportedAsAFullDisk) {
    // A TS stream with its audio, and fragmented-MP4 video with separate audio (merged).
    const fs::path dir = root.path() / "full";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "full");
    makeHls(root.path() / "fv", sourceArgs(true, false), "-hls_segment_type fmp4", "v%d.m4s");
    makeHls(root.path() / "fa", sourceArgs(false, true), "-hls_segment_type fmp4", "a%d.m4s");
    serveFolder(server, root.path() / "fv", "fv");
    serveFolder(server, root.path() / "fa", "fa");
    // Adds up the media files and leaves the playlists out, as the disk sizes below are worked out
    // from the size of the segments.
    const auto bytesOf = [](const std::vector<fs::path>& folders) {
        std::uintmax_t sum = 0;
        for (const fs::path& folder : folders) {
            for (const auto& e : fs::directory_iterator(folder)) {
                sum += e.path().extension() == ".m3u8" ? 0 : fs::file_size(e.path());
            }
        }
        return sum;
    };
    const std::uintmax_t ts = bytesOf({dir});
    const std::uintmax_t fmp4 = bytesOf({root.path() / "fv", root.path() / "fa"});
    ASSERT_GT(ts, 64u * 1024) << "a segment must outgrow the smallest disk";
    // A disk that holds the segments and the joined files, and a quarter of them more.
    const auto room = [](std::uintmax_t bytes, int quarters) {
        // bytes * quarters / 4096 is quarters/4 of the size in KiB, with 64 KiB on top for small
        // files. For 1 MiB, 6 quarters give 1536 + 64 = 1600k. Multiplying first keeps the
        // division from rounding a quarter away.
        return "size=" + std::to_string(bytes * quarters / 4096 + 64) + "k";
    };
    const HlsJob::Source plain{url("/full/index.m3u8"), {}};
    const HlsJob::Source apart{url("/fv/index.m3u8"), url("/fa/index.m3u8")};
    struct Case {
        const char* name;
        std::string options; // of the tmpfs
        bool workOnIt;       // the tmpfs holds the work folder, else the download folder
        std::uintmax_t fill; // bytes written to it before the job runs
        HlsJob::Source source;
    };
    // Each row lets the job get exactly one step further. One inode is used up by the mount's own
    // root, so no folder can be made; a 64 KiB filler leaves no room for the fingerprint. Segments
    // and joined video take the stream's size once each, so 1.5 times the size fails while
    // joining, and 2.25 times fails while writing the MP4.
    const std::vector<Case> cases = {
        {"work folder", "nr_inodes=1", true, 0, plain},
        {"fingerprint", "size=64k", true, 64 * 1024, plain},
        {"segment", "size=64k", true, 0, plain},
        {"joined video", room(ts, 6), true, 0, plain},
        {"converted video", room(ts, 9), true, 0, plain},
        {"merged video", room(fmp4, 9), true, 0, apart},
        {"copy to the download folder", "size=64k", false, 0, plain},
    };
    // A local of the test, so it is destroyed before the fixture's root folder, inside which the
    // mounts lie.
    test::TmpfsMounts mounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table gives each case its own mount point. This works because c is a
        // reference into the vector; a copy would have an unrelated address.
        const fs::path disk = root.path() / ("disk-" + std::to_string(&c - cases.data()));
        if (auto refused = mounts.mount(disk, c.options)) {
            GTEST_SKIP() << skipOutsideCi("no tmpfs can be mounted here", *refused);
        }
        if (c.fill > 0) {
            std::ofstream(disk / "filler", std::ios::binary) << std::string(c.fill, 'f');
        }
        // The job has to create \"work\" inside the mount, which is the step the one-inode case
        // stops. In the last case the work folder is on the normal disk under a name of its own,
        // so it starts without stored segments.
        workDir = c.workOnIt ? disk / "work" : root.path() / ("work-" + std::string(c.name));
        destDir = c.workOnIt ? root.path() / "dest" : disk;
        const JobOutcome outcome = runJob(c.source);
        ASSERT_FALSE(outcome.ok());
        // Compared with the exact error and not just a failure: another kind of error would not
        // pause the queue.
        EXPECT_EQ(outcome.error(), JobError::diskFull()) << outcome.error().message();
        EXPECT_EQ(destFiles(), std::vector<std::string>{}) << "nothing is placed";
        // Checked where the work folder is on a roomy disk: there all the segments were stored
        // before the copy failed.
        if (!c.workOnIt) {
            EXPECT_TRUE(fs::exists(work() / "v" / "000000")) << "the segments stay for a resume";
        }
    }
}

// A download folder on another file system takes the stream through a copy of its own:
// unnamed until whole on a tmpfs, under a hidden name of its own on FAT, which makes no
// unnamed files. A file download's part file of the same name is never written, and
// nothing of the copy stays.
TEST_F(HlsJobTest, CopyToAnotherFileSystemLeavesThePartFileOfItsNameAlone) {
    const fs::path dir = root.path() / "copy";
    makeHls(dir, sourceArgs(true, false), "");
    serveFolder(server, dir, "copy");
    test::TmpfsMounts tmpfs;
    test::FuseMounts fuse;
    // The same stream goes to both file systems, each with its own download and work folder, so
    // the second run can't reuse segments of the first.
    for (const bool fat : {false, true}) {
        SCOPED_TRACE(fat ? "FAT" : "tmpfs");
        destDir = root.path() / (fat ? "fat" : "tmpfs");
        workDir = root.path() / (fat ? "work-fat" : "work-tmpfs");
        // 8 << 20 is 8 MiB, the same room that size=8m gives the tmpfs.
        if (auto refused = fat ? fuse.mountFat(root.path() / "fat.img", 8 << 20, destDir)
                               : tmpfs.mount(destDir, "size=8m")) {
            GTEST_SKIP() << skipOutsideCi("no file system of our own can be mounted here",
                                          *refused);
        }
        // Put there before the job runs, under the name a plain file download of clip.mp4 would
        // use for its unfinished data.
        const fs::path part = dest() / FileName::partFileName("clip.mp4");
        writeText(part, "another download's bytes");
        expectWholeStream(runJob({url("/copy/index.m3u8"), {}}), kSeconds, false);
        EXPECT_EQ(readText(part), "another download's bytes");
        // The exact list proves two things: the copy's own hidden file is gone, and the part
        // file's name is still the one spelled out here.
        EXPECT_EQ(destFiles(), (std::vector<std::string>{".clip.mp4.zezezir-part", "clip.mp4"}));
    }
}

// An EXT-X-MAP under an AES-128 key is stored decrypted, like the segments after it.
TEST_F(HlsJobTest, EncryptedInitSectionIsDecrypted) {
    const fs::path dir = root.path() / "encinit";
    makeHls(dir, sourceArgs(true, true), "-hls_segment_type fmp4", "seg%d.m4s");
    const std::string key = "0123456789abcdef";
    // Sixteen bytes of 0x07, the same value as the 32 hex digits of the IV attribute added to the
    // playlist below. The two have to change together.
    const std::string iv(16, '\x07');
    writeText(root.path() / "enc.key", key);
    // The init and each segment are encrypted separately with the same key and IV, because an
    // explicit IV in a key tag holds for everything up to the next key tag and CBC starts again in
    // each file.
    encryptFile(dir / "init.mp4", key, iv);
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".m4s") {
            encryptFile(e.path(), key, iv);
        }
    }
    std::string playlist = readText(dir / "index.m3u8");
    const auto mapAt = playlist.find("#EXT-X-MAP");
    ASSERT_NE(mapAt, std::string::npos);
    // A key tag applies to what follows it. Behind the map tag it would cover the segments alone,
    // and the encrypted init would be stored as it came.
    playlist.insert(mapAt, "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/enc.key\","
                           "IV=0x07070707070707070707070707070707\n");
    writeText(dir / "index.m3u8", playlist);
    serveFolder(server, dir, "encinit");
    server.setRoute("/keys/enc.key", Route::file(root.path() / "enc.key"));
    const JobOutcome outcome = runJob({url("/encinit/index.m3u8"), {}});
    expectWholeStream(outcome, playlistSeconds(dir / "index.m3u8"));
    // Fails if the key were fetched again for the segments after the init had already needed it.
    EXPECT_EQ(server.requests("/keys/enc.key").size(), 1u) << "one key for init and segments";
}

// Joined fragmented MP4 keeps only its first init's track setup: a stream whose init
// changes to other content partway (another size, another sample rate) can't become
// one file and fails before its segments are fetched, for the video and for the
// separate audio alike. The same init again, under its own or another address, joins.
TEST_F(HlsJobTest, InitSectionThatChangesContentFailsTheDownload) {
    // All renditions end up in one folder so that the playlists put together below can mix their
    // files by relative name.
    const fs::path dir = root.path() / "sw";
    const std::string fmp4 = "-hls_segment_type fmp4 -hls_fmp4_init_filename ";
    const std::string video320 = sourceArgs(true, false);
    std::string video480 = video320;
    // Swaps one frame size for another of the same length. If sourceArgs stopped containing the
    // text, find would return npos and replace would throw, so the test can't go on with two equal
    // streams unnoticed.
    video480.replace(video480.find("320x240"), 7, "480x272");
    std::string sound44 = sourceArgs(false, true);
    sound44.replace(sound44.find("sample_rate=48000"), 17, "sample_rate=44100");
    struct Rendition {
        const char* prefix;
        std::string source;
    };
    // Each rendition's files are "<prefix>-init.mp4" and "<prefix>N.m4s" in one folder.
    fs::create_directories(dir);
    // Makes four streams: video in two sizes (v, w) and audio at two sample rates (s, t). Each is
    // made in its own folder, then gathered, with its playlist renamed to the prefix since all
    // four are called index.m3u8.
    for (const Rendition& r : std::vector<Rendition>{
             {"v", video320}, {"w", video480}, {"s", sourceArgs(false, true)}, {"t", sound44}}) {
        const fs::path made = root.path() / r.prefix;
        makeHls(made, r.source, fmp4 + r.prefix + "-init.mp4", std::string(r.prefix) + "%d.m4s");
        for (const auto& e : fs::directory_iterator(made)) {
            if (e.path().extension() != ".m3u8") {
                fs::copy(e.path(), dir / e.path().filename());
            }
        }
        fs::rename(made / "index.m3u8", dir / (std::string(r.prefix) + ".m3u8"));
    }
    // The same bytes under a second address, to show that inits are compared by content and not by
    // URL.
    fs::copy(dir / "v-init.mp4", dir / "v-copy.mp4");
    serveFolder(server, dir, "sw");

    // The segment entries of a rendition's playlist.
    const auto body = [&](const char* prefix) {
        // Runs from the first entry up to the end tag, without header and init line, so it can be
        // placed inside another playlist.
        const std::string text = readText(dir / (std::string(prefix) + ".m3u8"));
        const auto from = text.find("#EXTINF");
        return text.substr(from, text.find("#EXT-X-ENDLIST") - from);
    };
    const auto map = [](const std::string& uri) {
        // A map tag holds for the segments after it, so whatever follows this text in a playlist
        // uses the given init.
        return "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"" + uri + "\"\n";
    };
    // `prefix`'s playlist with `inserted` before its second segment.
    const auto remapped = [&](const char* prefix, const std::string& inserted) {
        std::string text = readText(dir / (std::string(prefix) + ".m3u8"));
        // The inner find gives the first entry, and searching from one character further finds the
        // second. The first segment keeps the original init and the later ones get the inserted
        // one.
        text.insert(text.find("#EXTINF", text.find("#EXTINF") + 1), inserted);
        return text;
    };
    const auto switched = [&](const char* from, const char* to) {
        std::string text = readText(dir / (std::string(from) + ".m3u8"));
        // Gives the first rendition's segments, then the other's init and segments, all ahead of
        // the single end tag.
        text.insert(text.find("#EXT-X-ENDLIST"), map(std::string(to) + "-init.mp4") + body(to));
        return text;
    };
    // These playlists exist only as routes. They are served under /sw/, so the relative names in
    // them lead to the files of the shared folder.
    server.setRoute("/sw/size.m3u8", Route::text(switched("v", "w")));
    server.setRoute("/sw/rate.m3u8", Route::text(switched("s", "t")));
    server.setRoute("/sw/again.m3u8", Route::text(remapped("v", map("v-init.mp4"))));
    server.setRoute("/sw/copy.m3u8", Route::text(remapped("v", map("v-copy.mp4"))));
    const std::string changes =
        "This video changes format partway through and can't be saved as one file";

    struct Case {
        const char* name;
        HlsJob::Source source;
        std::optional<std::string> failure;
    };
    // In the audio case the video playlist is unchanged, so the failure has to come from checking
    // the audio's inits. The third row has separate audio as well and must still merge.
    const std::vector<Case> cases = {
        {"video size changes", {url("/sw/size.m3u8"), {}}, changes},
        {"audio rate changes", {url("/sw/v.m3u8"), url("/sw/rate.m3u8")}, changes},
        {"same init address again", {url("/sw/again.m3u8"), url("/sw/s.m3u8")}, {}},
        {"same init bytes elsewhere", {url("/sw/copy.m3u8"), {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failing cases check that no segment was asked for, so requests of earlier cases must
        // not be in the log.
        server.clearLog();
        const JobOutcome outcome = runJob(c.source);
        if (c.failure) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), JobError::failed(*c.failure));
            EXPECT_TRUE(destFiles().empty());
            EXPECT_TRUE(fs::exists(work() / "segments.sha1")) << "the work folder stays";
            for (const Request& r : server.requests()) {
                EXPECT_FALSE(r.path.ends_with(".m4s")) << r.path << " fetched before failing";
            }
        } else {
            // Only the case with a separate audio playlist has sound: the v rendition was made
            // without any.
            expectWholeStream(outcome, kSeconds, c.source.audio.has_value());
            ASSERT_TRUE(outcome.ok());
            int width = 0;
            const nlohmann::json probed = probe(outcome.value().path);
            // Audio streams have no width and count as 0, so the largest value is the video's,
            // whichever order the streams come in.
            for (const auto& stream : probed["streams"]) {
                width = std::max(width, stream.value("width", 0));
            }
            EXPECT_EQ(width, 320);
            EXPECT_EQ(destFiles(), std::vector<std::string>{"clip.mp4"});
            // The init went in once: a second moov box would be a second track setup.
            const std::string joined = readText(outcome.value().path);
            EXPECT_EQ(joined.find("moov", joined.find("moov") + 4), std::string::npos);
        }
        // Both folders go, so the next case neither finds an old clip.mp4 nor resumes from
        // segments stored here.
        fs::remove_all(dest());
        fs::remove_all(work());
    }
}

// A byte range is stored only when exactly its bytes arrive: a resource too short for
// it fails, whether the server answers 206 or ignores the range.
TEST_F(HlsJobTest, RangeThatTheResourceCannotFillFails) {
    // The range asks for bytes 500 to 1499 of a resource of 1200 bytes, so 700 bytes exist at
    // most. With 206 the answer itself is short; with 200 the whole body arrives and cutting at
    // 500 leaves the same 700. Both must fail with the same text.
    for (RangeMode mode : {RangeMode::Honoured, RangeMode::Ignored}) {
        SCOPED_TRACE(mode == RangeMode::Honoured ? "206" : "200");
        Route small = Route::pattern(1200);
        small.ranges = mode;
        server.setRoute("/short/all.ts", small);
        server.setRoute("/short/index.m3u8",
                        Route::text("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2,\n"
                                    "#EXT-X-BYTERANGE:1000@500\nall.ts\n#EXT-X-ENDLIST\n"));
        const JobOutcome outcome = runJob({url("/short/index.m3u8"), {}});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), JobError::failed("The server sent the wrong part of the video"));
        // Nothing is stored under the segment's name, so a later resume can't take the short piece
        // for a finished one.
        EXPECT_FALSE(fs::exists(work() / "v" / "000000"));
        // The second mode uses the same playlist and has to start without leftovers.
        fs::remove_all(work());
    }
}

// Cookies go only where they belong, hop by hop: a segment that redirects out of the
// cookie's path is fetched without it.
TEST_F(HlsJobTest, CookiesAreChosenAgainForEveryRedirectHop) {
    // The same files are served under two paths, and only one of them lies under the cookie's
    // path.
    const fs::path dir = root.path() / "hop";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "private");
    serveFolder(server, dir, "public");
    // Set after serveFolder, which had already given this path the plain file.
    server.setRoute("/private/seg1.ts", Route::redirectTo(url("/public/seg1.ts")));
    // Filled in by hand because runJob has no way to pass cookies. The order of promise, job and
    // wait is the same as there.
    JobStart start;
    start.download.url = url("/private/index.m3u8");
    start.download.fileName = "clip.mp4";
    start.download.type = DlType::hls;
    start.cookies = {HttpCookie{"session", "s3cret", "127.0.0.1", "/private"}};
    start.workDir = work();
    start.destDir = dest();
    start.progress = std::make_shared<JobProgress>();
    std::promise<JobOutcome> done;
    start.finish = [&done](JobOutcome outcome) { done.set_value(std::move(outcome)); };
    {
        // Lives in a block of its own, so the job is destroyed before the request log is read and
        // while the promise still exists.
        HlsJob job(std::move(start), {url("/private/index.m3u8"), {}});
        job.start();
        expectWholeStream(done.get_future().get(), kSeconds);
    }
    ASSERT_EQ(server.requests("/private/seg1.ts").size(), 1u);
    // Both checks are needed: the first hop must carry the cookie, or its absence on the second
    // would prove nothing about choosing again.
    EXPECT_EQ(server.requests("/private/seg1.ts")[0].header("Cookie"), "session=s3cret");
    ASSERT_EQ(server.requests("/public/seg1.ts").size(), 1u);
    EXPECT_EQ(server.requests("/public/seg1.ts")[0].header("Cookie"), std::nullopt);
}

// Builds a master playlist with two video sizes and one shared audio track, once as MPEG-TS and
// once as fragmented MP4, and expects a single merged file.
TEST_F(HlsJobTest, MasterWithSeparateAudioMergesIntoOneFile) {
    struct Case {
        const char* name;
        std::string args;
        std::string pattern;
        std::string audioPattern;
    };
    for (const Case& c :
         std::vector<Case>{{"mts", "", "v%d.ts", "a%d.ts"},
                           {"mfmp4", "-hls_segment_type fmp4", "v%d.m4s", "a%d.m4s"}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root.path() / c.name;
        makeHls(dir / "hi", sourceArgs(true, false), c.args, c.pattern);
        makeHls(dir / "lo",
                "-f lavfi -i testsrc=size=160x120:rate=25 -t 6 -c:v libx264 -preset ultrafast "
                "-g 25 -pix_fmt yuv420p ",
                c.args, c.pattern);
        makeHls(dir / "audio", sourceArgs(false, true), c.args, c.audioPattern);
        // The small variant is listed first, so a job that simply took the first entry would be
        // caught. Both variants name the same audio group.
        writeText(
            dir / "master.m3u8",
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,URI=\"audio/"
            "index.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120,AUDIO=\"aud\"\nlo/index.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240,AUDIO=\"aud\"\nhi/index.m3u8\n");
        for (const char* part : {"hi", "lo", "audio"}) {
            serveFolder(server, dir / part, std::string(c.name) + "/" + part);
        }
        server.setRoute(std::string("/") + c.name + "/master.m3u8",
                        Route::file(dir / "master.m3u8"));
        const std::string master = readText(dir / "master.m3u8");
        // The job gets the master's address for the video and a ready audio address. Parsing here
        // supplies the latter; index 0 will do because both variants lead to the same audio
        // playlist.
        const auto variants =
            M3u8::parseMaster(master, url(std::string("/") + c.name + "/master.m3u8"));
        ASSERT_EQ(variants.size(), 2u);
        const JobOutcome outcome =
            runJob({url(std::string("/") + c.name + "/master.m3u8"), variants[0].audioURL});
        expectWholeStream(outcome, kSeconds);
        EXPECT_EQ(destFiles(), std::vector<std::string>{"clip.mp4"});
        // The tallest variant was taken.
        EXPECT_EQ(probe(outcome.value().path)["streams"][0].value("width", 0) +
                      probe(outcome.value().path)["streams"][1].value("width", 0),
                  320);
        // The variant has to be chosen from the master alone, without fetching the playlist of the
        // one left out.
        EXPECT_EQ(server.requests(std::string("/") + c.name + "/lo/index.m3u8").size(), 0u);
        fs::remove(outcome.value().path);
    }
}

// Packed audio as RFC 8216 section 3.4 has it: an ID3 tag with the timestamp, then ADTS.
TEST_F(HlsJobTest, PackedAacWithId3TagIsMergedAsAac) {
    const fs::path dir = root.path() / "packed";
    makeHls(dir / "v", sourceArgs(true, false), "");
    fs::create_directories(dir / "a");
    // Cuts the audio into bare ADTS files of about 2 s, which have no time stamps; the loop below
    // puts a tag with one in front of each.
    ffmpeg(sourceArgs(false, true) + "-f segment -segment_time 2 -segment_format adts " +
           quoted(dir / "a" / "raw%d.aac"));
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    const std::string owner = "com.apple.streaming.transportStreamTimestamp";
    int count = 0;
    // Goes on until a numbered file is missing, so the number of pieces ffmpeg made doesn't have
    // to be known.
    for (; fs::exists(dir / "a" / ("raw" + std::to_string(count) + ".aac")); ++count) {
        const std::string raw = readText(dir / "a" / ("raw" + std::to_string(count) + ".aac"));
        const double start = count * 2.0;
        // MPEG time stamps run at 90000 a second, so 1.4 s is 126000. Piece 1 starts at 2 s and
        // gets 180000 + 126000 = 306000.
        const auto pts = static_cast<std::uint64_t>(start * 90000) + 126000; // TS start: 1.4 s
        std::string frame = "PRIV";
        // The frame's content is the owner name of 44 characters, its closing zero byte and the
        // 8-byte stamp, 53 bytes together.
        const std::size_t payload = owner.size() + 1 + 8;
        // Four bytes of size and two of flags. ID3v2.4 sizes use 7 bits per byte; 53 is below 128,
        // so it fits the last byte unchanged.
        frame += std::string{0, 0, 0, static_cast<char>(payload), 0, 0};
        frame += owner + std::string(1, '\0');
        // Writes the stamp as 8 bytes with the highest first, the order this tag needs.
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((pts >> shift) & 0xFF);
        }
        std::string tag = "ID3";
        // Version 4.0, no flags, then the size of what follows without these 10 header bytes: 10
        // for the frame's header plus 53 makes 63, again below 128.
        tag += std::string{4, 0, 0, 0, 0, 0, static_cast<char>(frame.size())};
        writeText(dir / "a" / ("p" + std::to_string(count) + ".aac"), tag + frame + raw);
        // The last piece is listed with only the time that is left of the stream.
        const double length = std::min(2.0, kSeconds - start);
        playlist += "#EXTINF:" + std::to_string(length) + ",\np" + std::to_string(count) + ".aac\n";
    }
    writeText(dir / "a" / "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    serveFolder(server, dir / "v", "packed/v");
    serveFolder(server, dir / "a", "packed/a");
    const JobOutcome outcome = runJob({url("/packed/v/index.m3u8"), url("/packed/a/index.m3u8")});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    const Probed p = probeFile(outcome.value().path);
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(p.audioStreams, 1);
    // No note means the audio went into the MP4; had it stayed apart, the outcome would say so and
    // a second file would be listed.
    EXPECT_EQ(outcome.value().note, std::nullopt);
    EXPECT_EQ(destFiles(), std::vector<std::string>{"clip.mp4"});
}

// What lands in the folder for each kind of stream: converted audio alone, MPEG-TS kept
// with a note when it can't become MP4, and audio that can't join fragmented video.
TEST_F(HlsJobTest, OutputNameTypeAndNoteFollowTheStreamsKind) {
    const fs::path dir = root.path() / "kinds";
    std::string ac3 = sourceArgs(true, true);
    // Changes only the audio codec, 8 characters for 8, so the video is the same as in the other
    // streams and the audio alone stands in the way of an MP4.
    ac3.replace(ac3.find("-c:a aac"), 8, "-c:a ac3");
    makeHls(dir / "ac3", ac3, "");
    makeHls(dir / "sound", sourceArgs(false, true), "");
    makeHls(dir / "frag", sourceArgs(true, false), "-hls_segment_type fmp4", "v%d.m4s");
    makeHls(dir / "tsaudio", sourceArgs(false, true), "", "a%d.ts");
    for (const char* part : {"ac3", "sound", "frag", "tsaudio"}) {
        serveFolder(server, dir / part, part);
    }
    struct Case {
        const char* name;
        HlsJob::Source source;
        std::vector<std::string> files;
        std::string mime;
        std::optional<std::string> note;
    };
    // Each row lists its files in name order with the main one last. The check of the outcome's
    // path relies on that, as clip.audio.ts sorts before clip.mp4.
    const std::vector<Case> cases = {
        {"ac3 audio",
         {url("/ac3/index.m3u8"), {}},
         {"clip.ts"},
         "video/mp2t",
         "Couldn't convert to MP4 (This audio format can't go into MP4), saved as MPEG-TS "
         "(.ts): open it with VLC or mpv"},
        {"audio alone", {url("/sound/index.m3u8"), {}}, {"clip.m4a"}, "audio/mp4", std::nullopt},
        {"fragmented video, ts audio",
         {url("/frag/index.m3u8"), url("/tsaudio/index.m3u8")},
         {"clip.audio.ts", "clip.mp4"},
         "video/mp4",
         "Audio saved separately"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobOutcome outcome = runJob(c.source);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        EXPECT_EQ(destFiles(), c.files);
        EXPECT_EQ(outcome.value().mime, c.mime);
        EXPECT_EQ(outcome.value().note, c.note);
        EXPECT_EQ(fs::path(outcome.value().path), dest() / c.files.back());
        EXPECT_EQ(outcome.value().size,
                  static_cast<std::int64_t>(fs::file_size(outcome.value().path)));
        const Probed p = probeFile(outcome.value().path);
        // Whatever kind of file came out, it must last as long as the source, so a kept .ts or a
        // lone .m4a can't be cut short.
        EXPECT_NEAR(p.duration, kSeconds, 0.1);
        // The next row compares the complete list of files, so nothing of this one may stay.
        fs::remove_all(dest());
    }
}

// Goes from playlists refused outright to limits a server sets with Retry-After. Both parts use
// the same folder, with some routes replaced.
TEST_F(HlsJobTest, RefusalsAndSiteLimitsCarryTheirTexts) {
    const fs::path dir = root.path() / "r";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "r");
    std::string live = readText(dir / "index.m3u8");
    // Removes both marks of a finished playlist, the end tag and the VOD type (24 characters), and
    // leaves the segments in place. Either one left over would still call the list complete.
    live.erase(live.find("#EXT-X-ENDLIST"));
    live.erase(live.find("#EXT-X-PLAYLIST-TYPE:VOD"), 24);
    server.setRoute("/r/live.m3u8", Route::text(live));
    std::string drm = readText(dir / "index.m3u8");
    // Placed ahead of the first entry, so the key covers the whole stream.
    drm.insert(drm.find("#EXTINF"), "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n");
    server.setRoute("/r/drm.m3u8", Route::text(drm));
    server.setRoute("/r/html.m3u8", Route::text("<html></html>"));
    server.setRoute("/r/empty.m3u8", Route::text("#EXTM3U\n#EXT-X-ENDLIST\n"));

    struct Case {
        const char* path;
        std::string text;
    };
    // The last path has no route, so its 404 comes from the server itself.
    for (const Case& c : std::vector<Case>{
             {"/r/live.m3u8", "Live streams can't be downloaded"},
             {"/r/drm.m3u8", "This video is protected (DRM) and can't be downloaded"},
             {"/r/html.m3u8", "Not a playlist"},
             {"/r/empty.m3u8", "The playlist is empty"},
             {"/r/missing.m3u8", "File not found (HTTP 404)"},
         }) {
        SCOPED_TRACE(c.path);
        const JobOutcome outcome = runJob({url(c.path), {}});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), JobError::failed(c.text));
    }
    EXPECT_TRUE(destFiles().empty());

    // A short Retry-After is waited out; a long one pauses the download.
    Route busy = Route::file(dir / "seg1.ts");
    // The first request for this segment gets a 503 with Retry-After 7; the next one gets the
    // file.
    busy.failure = StatusFault{503, "7", 1};
    server.setRoute("/r/seg1.ts", busy);
    waits.clear();
    const JobOutcome waited = runJob({url("/r/index.m3u8"), {}});
    expectWholeStream(waited, kSeconds);
    // One wait of 7 s: the server's figure takes the place of the usual first back-off of 1 s.
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{std::chrono::seconds(7)});

    busy.failure = StatusFault{503, "120", 1};
    // Setting the route again arms the fault again. The successful run before left no segments in
    // the work folder, so this run does ask for seg1 and meets the 503.
    server.setRoute("/r/seg1.ts", busy);
    // Taken before the run, so the time limit should lie 120 s after it plus whatever the run
    // itself took; the 5 s allow for that.
    const auto before = std::chrono::system_clock::now();
    const JobOutcome limited = runJob({url("/r/index.m3u8"), {}});
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().kind(), JobError::Kind::siteLimit);
    EXPECT_NEAR(std::chrono::duration<double>(limited.error().until() - before).count(), 120, 5);
    EXPECT_TRUE(fs::exists(work() / "v" / "000000")) << "fetched segments stay for the retry";
}

// A segment link that expired, or a CDN's sign-in or "not found" page, answers 200
// with a page, with nothing, or with the playlist itself. Such a piece is fetched again
// like a failed request; when it stays bad the download fails saying the links stopped
// working, keeps what it stored, and a resume with working links completes it.
TEST_F(HlsJobTest, PageOrEmptyBodyInPlaceOfASegmentFailsAndKeepsWhatCame) {
    const std::string linksStopped =
        "The video's links stopped working. They may have expired: refresh the link.";
    // A sign-in page of 2 KiB: a whole number of AES blocks, like ciphertext.
    std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>";
    // Fills with spaces up to 2048 bytes; the closing tags and the newline take the last 15. 2048
    // is 128 blocks of 16, so in the AES case the length alone doesn't give the page away.
    page += std::string(2048 - page.size() - 15, ' ') + "</body></html>\n";
    ASSERT_EQ(page.size(), 2048u);
    writeText(root.path() / "key.bin", "0123456789abcdef");
    writeText(root.path() / "k.keyinfo", "KEYURI\n" + (root.path() / "key.bin").string() + "\n");

    struct Case {
        const char* name;
        std::string hlsArgs;
        std::string pattern;
        std::vector<std::string> bad; // segment files that answer `badBody`
        std::string badBody;
        int kept = 1;        // segments stored before the bad one
        bool resumes = true; // the same playlist resumes once its links work again
    };
    // With three segments per stream, a bad seg1 leaves one stored, and a bad seg0 leaves none.
    // The last row has no replaced segment, as its fault is in the playlist and remains on a
    // second try.
    const std::vector<Case> cases = {
        {"ts-page", "", "seg%d.ts", {"seg1.ts"}, page},
        {"ts-empty", "", "seg%d.ts", {"seg1.ts"}, ""},
        {"ts-all-pages", "", "seg%d.ts", {"seg0.ts", "seg1.ts", "seg2.ts"}, page, 0},
        {"fmp4-page", "-hls_segment_type fmp4", "seg%d.m4s", {"seg1.m4s"}, page},
        {"aes-page",
         "-hls_key_info_file " + quoted(root.path() / "k.keyinfo"),
         "seg%d.ts",
         {"seg1.ts"},
         page},
        // The playlist names itself where its second segment belongs.
        {"lists-itself", "", "seg%d.ts", {}, "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root.path() / c.name;
        const std::string prefix = std::string("/") + c.name + "/";
        makeHls(dir, sourceArgs(true, true), c.hlsArgs, c.pattern);
        std::string playlist = readText(dir / "index.m3u8");
        if (const auto keyAt = playlist.find("KEYURI"); keyAt != std::string::npos) {
            playlist.replace(keyAt, 6, url(prefix + "k.key"));
            server.setRoute(prefix + "k.key", Route::file(root.path() / "key.bin"));
        }
        if (c.name == std::string("lists-itself")) {
            // The entry's address now gives the playlist's own text, which is not empty and not
            // HTML, yet is no video either.
            playlist.replace(playlist.find("seg1.ts"), 7, "index.m3u8");
        }
        writeText(dir / "index.m3u8", playlist);
        serveFolder(server, dir, c.name);
        for (const std::string& name : c.bad) {
            // Sent as video: only the bytes tell.
            server.setRoute(prefix + name, Route::text(c.badBody, "video/mp2t"));
        }
        // The segment whose attempts are counted: the first one to fail, where the job gives up.
        const std::string firstBad = c.bad.empty() ? "index.m3u8" : c.bad.front();
        // The playlist that names itself is also fetched once as the playlist.
        const int requestsBefore =
            static_cast<int>(server.requests(prefix + firstBad).size()) + (c.bad.empty() ? 1 : 0);
        waits.clear();

        const JobOutcome failed = runJob({url(prefix + "index.m3u8"), {}});
        ASSERT_FALSE(failed.ok()) << "a stream with a hole is never complete";
        EXPECT_EQ(failed.error(), JobError::failed(linksStopped)) << failed.error().message();
        // Counts the fetches of the bad address alone. Exactly the allowed number must be used up,
        // neither giving up at the first page nor going on for ever.
        EXPECT_EQ(static_cast<int>(server.requests(prefix + firstBad).size()) - requestsBefore,
                  HlsFetch::kSegmentAttempts);
        // The wait doubles from 1 to 16 s. They add up to 31 s, which the recording wait skips.
        EXPECT_EQ(waits,
                  (std::vector<std::chrono::seconds>{
                      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
                      std::chrono::seconds(8), std::chrono::seconds(16)}))
            << "retried like a failed request";
        EXPECT_TRUE(destFiles().empty());
        EXPECT_EQ(fs::exists(work() / "v" / "000000"), c.kept == 1)
            << "what came before the bad piece stays";
        // The page must not be stored as if it were the second segment, since a resume would then
        // build it into the video.
        EXPECT_FALSE(fs::exists(work() / "v" / "000001"));
        // Working links don't help a playlist that names itself, so there is nothing to resume and
        // the stored piece is cleared away.
        if (!c.resumes) {
            fs::remove_all(work());
            continue;
        }

        // The links work again: only what is missing is fetched, and the file is whole.
        serveFolder(server, dir, c.name);
        // Empties the log so that the count below covers the resumed run alone.
        server.clearLog();
        const JobOutcome resumed = runJob({url(prefix + "index.m3u8"), {}});
        expectWholeStream(resumed, playlistSeconds(dir / "index.m3u8"));
        // Two requests when one segment had been kept, and three when the first was already bad.
        EXPECT_EQ(segmentRequests(server, c.name), 3 - c.kept);
        fs::remove_all(dest());
    }
}

// A page that stands in for a segment only once is fetched again and leaves no trace.
TEST_F(HlsJobTest, SegmentThatAnswersAPageOnceIsFetchedAgain) {
    const fs::path dir = root.path() / "once";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "once");
    Route route;
    // The counter sits behind a shared pointer, so copies of the route count together, and the
    // lambda can raise it although its own captures are constant.
    route.handler = [answered = std::make_shared<int>(0),
                     segment = readText(dir / "seg1.ts")](const Request&) {
        Response response;
        if ((*answered)++ == 0) {
            response.headers = {{"Content-Type", "text/html"}};
            response.body = "<html><body>Please sign in</body></html>";
        } else {
            response.body = segment;
        }
        return response;
    };
    server.setRoute("/once/seg1.ts", route);
    const JobOutcome outcome = runJob({url("/once/index.m3u8"), {}});
    expectWholeStream(outcome, kSeconds);
    // The page and the real segment, one request each. Together with the single 1 s wait this
    // shows that the second try was enough.
    EXPECT_EQ(server.requests("/once/seg1.ts").size(), 2u);
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{std::chrono::seconds(1)});
}

// A stream's requests (playlist, key, every segment) share kept-alive connections: a
// long playlist costs one connection, not one per segment. A connection that breaks
// in a segment is replaced and the segment fetched again, and a server that closes
// every connection after its answer still gets every request through.
TEST_F(HlsJobTest, StreamRequestsShareTheirConnections) {
    writeText(root.path() / "key.bin", "0123456789abcdef");
    writeText(root.path() / "k.keyinfo", "KEYURI\n" + (root.path() / "key.bin").string() + "\n");
    const fs::path dir = root.path() / "conn";
    // Twelve seconds in short segments, so that one connection for all and one per segment give
    // clearly different numbers.
    makeHls(dir, sourceArgs(true, true, 12),
            "-hls_time 1 -hls_key_info_file " + quoted(root.path() / "k.keyinfo"));
    std::string playlist = readText(dir / "index.m3u8");
    playlist.replace(playlist.find("KEYURI"), 6, url("/conn/k.key"));
    writeText(dir / "index.m3u8", playlist);
    // Counted from the playlist and not assumed; the expected request numbers below are built on
    // it.
    const int segments =
        static_cast<int>(M3u8::parseMedia(playlist, url("/conn/")).segments.size());
    ASSERT_GE(segments, 10);

    struct Case {
        const char* name;
        KeepAlive keepAlive;
        bool dropOne; // the first answer of segment 3 breaks off in its body
        int requests;
        int connections;
    };
    // The playlist, the key and every segment; a broken segment comes twice.
    const int once = segments + 2;
    // With 12 segments a clean run makes 14 requests on one connection. A broken answer adds a
    // request and a second connection. If the server closes after each answer, all 15 requests
    // need a connection of their own.
    for (const Case& c : std::vector<Case>{
             {"kept alive", KeepAlive::Allowed, false, once, 1},
             {"one connection breaks", KeepAlive::Allowed, true, once + 1, 2},
             {"server closes each", KeepAlive::Refused, true, once + 1, once + 1},
         }) {
        SCOPED_TRACE(c.name);
        serveFolder(server, dir, "conn");
        Route key = Route::file(root.path() / "key.bin");
        key.keepAlive = c.keepAlive;
        server.setRoute("/conn/k.key", key);
        // Replaces every route of the folder, the playlist's too, because one answer that kept its
        // connection open would change the count for the closing server.
        for (const auto& e : fs::directory_iterator(dir)) {
            Route route = Route::file(e.path());
            route.keepAlive = c.keepAlive;
            if (c.dropOne && e.path().filename() == "seg3.ts") {
                // Breaks the connection after 1000 body bytes, on the first request only, so the
                // fetch that follows gets the whole segment.
                route.drop =
                    DropFault{.afterBodyBytes = 1000, .kind = DropKind::Reset, .firstRequests = 1};
            }
            server.setRoute("/conn/" + e.path().filename().string(), route);
        }
        server.clearLog();
        waits.clear();
        const JobOutcome outcome = runJob({url("/conn/index.m3u8"), {}});
        expectWholeStream(outcome, playlistSeconds(dir / "index.m3u8"));
        // A set keeps each connection number once, so its size is the number of connections used.
        std::set<int> connections;
        for (const Request& r : server.requests()) {
            connections.insert(r.connection);
        }
        EXPECT_EQ(static_cast<int>(server.requests().size()), c.requests);
        EXPECT_EQ(static_cast<int>(connections.size()), c.connections);
        EXPECT_EQ(waits.size(), c.dropOne ? 1u : 0u) << "the broken segment waits its back-off";
        // The successful run already emptied the work folder of segments, so the next case has to
        // fetch the whole stream again.
        fs::remove_all(dest());
    }
}

TEST_F(HlsJobTest, UnsupportedSchemesAndHugeBodiesAreRefused) {
    // A playlist comes from the network, so an entry that points at a local file must be refused
    // and not read from this machine.
    server.setRoute("/s/index.m3u8",
                    Route::text("#EXTM3U\n#EXTINF:2\nfile:///etc/passwd\n#EXT-X-ENDLIST\n"));
    const JobOutcome local = runJob({url("/s/index.m3u8"), {}});
    ASSERT_FALSE(local.ok());
    EXPECT_EQ(local.error(), JobError::failed("This video's address can't be downloaded"));

    // One byte more than a playlist may have, the smallest body that must be refused.
    server.setRoute("/s/big.m3u8", Route::pattern(HlsFetch::kMaxPlaylist + 1));
    const JobOutcome big = runJob({url("/s/big.m3u8"), {}});
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), JobError::failed("The server sent more than a video piece can hold"));
}

TEST_F(HlsJobTest, StopAfterFetchingKeepsSegmentsAndPlacesNothing) {
    const fs::path dir = root.path() / "late";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "late");
    HlsJob::Options options;
    // This hook runs between the last segment and the joining. `current` is set at that moment
    // because runJob is still waiting.
    options.fetched = [this] { current->cancel(); };
    const JobOutcome stopped = runJob({url("/late/index.m3u8"), {}}, options);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), JobError::cancelled());
    EXPECT_TRUE(destFiles().empty());
    // The fingerprint has to survive the stop: the resumed run uses it to tell that the stored
    // segments belong to the same stream.
    EXPECT_TRUE(fs::exists(work() / "segments.sha1"));
    EXPECT_EQ(segmentRequests(server, "late"), 3);

    // The resumed job joins what it has: no segment is fetched again, one file results.
    expectWholeStream(runJob({url("/late/index.m3u8"), {}}), kSeconds);
    // The log was not cleared, so an unchanged total of 3 means the second run asked for no
    // segment.
    EXPECT_EQ(segmentRequests(server, "late"), 3);
    EXPECT_EQ(destFiles(), std::vector<std::string>{"clip.mp4"});
}

// A stored segment that is gone by the time the pieces are joined fails the download
// instead of leaving a hole in a "completed" video; resuming fetches just that piece.
TEST_F(HlsJobTest, SegmentLostBeforeJoiningFailsAndResumeFetchesOnlyIt) {
    const fs::path dir = root.path() / "lost";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "lost");
    HlsJob::Options options;
    // Removes the middle segment after it was fetched and before it is read for joining.
    options.fetched = [this] { fs::remove(work() / "v" / "000001"); };
    const JobOutcome failed = runJob({url("/lost/index.m3u8"), {}}, options);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), JobError::Kind::failed);
    EXPECT_TRUE(destFiles().empty());
    EXPECT_EQ(segmentRequests(server, "lost"), 3);

    expectWholeStream(runJob({url("/lost/index.m3u8"), {}}), kSeconds);
    // Once in the first run and once in the resumed one.
    EXPECT_EQ(server.requests("/lost/seg1.ts").size(), 2u);
    EXPECT_EQ(segmentRequests(server, "lost"), 4) << "only the lost segment came again";
}

// A stop that lands while the finished files move into place takes them back out:
// the engine ignores a stopped job's result, so they would be orphans or, after a
// resume, a second copy.
TEST_F(HlsJobTest, StopWhilePlacingLeavesNoFileAndResumeFetchesNothing) {
    const fs::path dir = root.path() / "placing";
    // Video as MPEG-TS and audio as fragmented MP4 are saved as two files, so a stop while placing
    // has more than one file to take back.
    makeHls(dir, sourceArgs(true, false), "");
    makeHls(dir / "a", sourceArgs(false, true), "-hls_segment_type fmp4", "a%d.m4s");
    serveFolder(server, dir, "placing");
    serveFolder(server, dir / "a", "placing/a");
    const HlsJob::Source source{url("/placing/index.m3u8"), url("/placing/a/index.m3u8")};
    HlsJob::Options options;
    // Runs once both files are in the download folder, and checks that first: a cancel any earlier
    // would not test taking them back out.
    options.placed = [this] {
        EXPECT_EQ(destFiles(), (std::vector<std::string>{"clip.audio.m4a", "clip.mp4"}));
        current->cancel();
    };
    const JobOutcome stopped = runJob(source, options);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), JobError::cancelled());
    EXPECT_TRUE(destFiles().empty());
    // Taken before the resume and compared after it, so the test needs no fixed number of
    // segments.
    const int fetched = segmentRequests(server, "placing");

    const JobOutcome resumed = runJob(source);
    ASSERT_TRUE(resumed.ok()) << resumed.error().message();
    EXPECT_EQ(resumed.value().note, "Audio saved separately");
    // The same two names as before the stop: leftovers would have shown up here as extra files.
    EXPECT_EQ(destFiles(), (std::vector<std::string>{"clip.audio.m4a", "clip.mp4"}));
    EXPECT_EQ(segmentRequests(server, "placing"), fetched) << "nothing fetched again";
}

TEST_F(HlsJobTest, ResumeReusesSegmentsOnlyWhileTheStreamIsUnchanged) {
    const fs::path dir = root.path() / "p";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "p");
    // The first run stops after its first segment.
    HlsJob::Options stopEarly;
    // Called repeatedly while fetching, so the stop lands soon after the first segment is counted
    // as done. The check of `current` keeps it from cancelling when no job is set.
    stopEarly.fetch.beat = [this] {
        if (current && progress->segments().done >= 1) {
            current->cancel();
        }
    };
    stopEarly.fetch.wait = [](std::chrono::seconds) { return true; };
    const JobOutcome paused = runJob({url("/p/index.m3u8"), {}}, stopEarly);
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error(), JobError::cancelled());
    ASSERT_TRUE(fs::exists(work() / "v" / "000000"));
    EXPECT_FALSE(fs::exists(work() / "v" / "000002"));
    // Remembered and not assumed, since the stopped run may have asked for a segment that it
    // didn't finish.
    const int firstRun = segmentRequests(server, "p");

    const JobOutcome resumed = runJob({url("/p/index.m3u8"), {}});
    expectWholeStream(resumed, kSeconds);
    EXPECT_EQ(resumed.value().note, std::nullopt);
    EXPECT_EQ(segmentRequests(server, "p") - firstRun, 3 - 1) << "segment 0 was reused";

    // Pause again, then the playlist changes: everything is fetched anew.
    fs::remove(resumed.value().path);
    server.clearLog();
    (void)runJob({url("/p/index.m3u8"), {}}, stopEarly);
    std::string edited = readText(dir / "index.m3u8");
    const auto at = edited.find("#EXTINF:2.000000");
    ASSERT_NE(at, std::string::npos);
    // Changes one duration by a millionth of a second and leaves names and count alone. Even that
    // makes it another stream, so no stored segment may be mixed in.
    edited.replace(at, 16, "#EXTINF:2.000001");
    server.setRoute("/p/index.m3u8", Route::text(edited));
    server.clearLog();
    const JobOutcome fresh = runJob({url("/p/index.m3u8"), {}});
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    EXPECT_EQ(fresh.value().note, "Started over: the stream changed while paused");
    // All three segments come again, including the one stored before the pause, and the note tells
    // the user why.
    EXPECT_EQ(segmentRequests(server, "p"), 3);
}

// The engine's stall check sees bytes only per stored segment; the beats must move
// while a segment arrives and while the job joins and converts.
TEST_F(HlsJobTest, JobShowsItIsAliveBetweenSegmentsAndWhileConverting) {
    const fs::path dir = root.path() / "alive";
    makeHls(dir, sourceArgs(true, true), "");
    serveFolder(server, dir, "alive");
    std::uint64_t beatsWhenFetched = 0;
    std::int64_t bytesWhenFetched = 0;
    HlsJob::Options options;
    // Takes a reading when the last segment is in. It writes to locals of the test, which is fine
    // because runJob returns only after the job has finished.
    options.fetched = [&] {
        beatsWhenFetched = progress->beats();
        bytesWhenFetched = progress->downloaded();
    };
    const JobOutcome outcome = runJob({url("/alive/index.m3u8"), {}}, options);
    expectWholeStream(outcome, kSeconds);
    // Three segments with one beat each would stop at 3, so a larger number means beats came
    // within segments.
    EXPECT_GT(beatsWhenFetched, 3u) << "beats come per chunk, not per segment";
    EXPECT_GT(progress->beats(), beatsWhenFetched) << "joining and converting beat too";
    EXPECT_GT(bytesWhenFetched, 0);
    EXPECT_EQ(progress->segments().done, 3);
    EXPECT_EQ(progress->segments().total, 3);
}

// The fingerprint decides whether stored segments may be used again, so it must stay equal when
// only the signatures in the links change and differ whenever the media could.
TEST(HlsJobUnitTest, FingerprintIgnoresQueriesAndKeysButNotInits) {
    const std::string base = "https://h/p/index.m3u8";
    const auto print = [&](const std::string& text) {
        return HlsJob::fingerprint(M3u8::parseMedia(text, base));
    };
    const std::string plain = "#EXTM3U\n#EXTINF:6,\nseg0.ts\n#EXTINF:6,\nseg1.ts\n";
    // SHA-1 of "2|0,,6.0,seg0.ts;1,,6.0,seg1.ts;".
    EXPECT_EQ(print(plain), "40fa9c5181f9a01be8058e92b7ebdc8185e89a4e");
    // Other queries and an added key give the same print, so a refreshed link with new signatures
    // keeps what was already downloaded.
    EXPECT_EQ(print("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k?t=2\"\n#EXTINF:6,\nseg0.ts?sig=1\n"
                    "#EXTINF:6,\nseg1.ts?sig=2\n"),
              print(plain));
    // Each text differs from the plain one in a single respect: a duration, a name, the first
    // sequence number, the number of segments, a byte range, or an init section.
    for (const std::string changed : {
             "#EXTM3U\n#EXTINF:6,\nseg0.ts\n#EXTINF:6.006,\nseg1.ts\n",
             "#EXTM3U\n#EXTINF:6,\nseg0.ts\n#EXTINF:6,\nseg9.ts\n",
             "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:6,\nseg0.ts\n#EXTINF:6,\nseg1.ts\n",
             "#EXTM3U\n#EXTINF:6,\nseg0.ts\n",
             "#EXTM3U\n#EXT-X-BYTERANGE:10@0\n#EXTINF:6,\nseg0.ts\n#EXTINF:6,\nseg1.ts\n",
             "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:6,\nseg0.ts\n#EXTINF:6,\nseg1.ts\n",
         }) {
        SCOPED_TRACE(changed);
        EXPECT_NE(print(changed), print(plain));
    }
    // Having an init is not all that counts: two playlists that differ only in the init's name
    // must differ as well.
    EXPECT_NE(print("#EXTM3U\n#EXT-X-MAP:URI=\"a.mp4\"\n#EXTINF:6,\nseg0.ts\n"),
              print("#EXTM3U\n#EXT-X-MAP:URI=\"b.mp4\"\n#EXTINF:6,\nseg0.ts\n"));
}

TEST(HlsJobUnitTest, SourceCodingAndMake) {
    HlsJob::Source both{"https://h/v.m3u8", "https://h/a.m3u8"};
    // The JSON library writes object keys in alphabetical order, so the text can be compared as a
    // whole.
    EXPECT_EQ(both.toJson().dump(), R"({"audio":"https://h/a.m3u8","video":"https://h/v.m3u8"})");
    EXPECT_EQ(HlsJob::Source::fromJson(both.toJson()), both);
    HlsJob::Source alone{"https://h/v.m3u8", {}};
    EXPECT_FALSE(alone.toJson().contains("audio"));
    // The video address is the one required part; audio alone gives no source.
    EXPECT_EQ(HlsJob::Source::fromJson(nlohmann::json{{"audio", "x"}}), std::nullopt);

    JobStart start;
    start.download.url = "not a url";
    start.progress = std::make_shared<JobProgress>();
    EXPECT_EQ(HlsJob::make(start), nullptr);
    start.download.url = "https://h/v.m3u8";
    // An unusable audio address doesn't keep the job from being made, unlike an unusable video
    // address.
    start.download.audioUrl = "::";
    EXPECT_NE(HlsJob::make(start), nullptr);
}

TEST(HlsJoinTest, MissingPieceFailsTheJoinAndSniffingReadsPastId3) {
    TempDir dir;
    writeText(dir / "init", "I");
    writeText(dir / "000000", "A");
    writeText(dir / "000002", "C");
    // The list names a piece that isn't on disk. Joining the other three would give a file that
    // looks finished but has a gap.
    auto gap = HlsJoin::join(dir.path(), {"init", "000000", "000001", "000002"}, dir / "out");
    ASSERT_FALSE(gap.ok());
    EXPECT_EQ(gap.error().kind(), JobError::Kind::failed);
    writeText(dir / "000001", "B");
    // Longer than the four bytes to be written, so a join that wrote over the file without
    // emptying it first would leave old text at the end.
    writeText(dir / "out", "old content that is longer");
    auto whole = HlsJoin::join(dir.path(), {"init", "000000", "000001", "000002"}, dir / "out");
    ASSERT_TRUE(whole.ok());
    // The pieces follow in the order of the list, with the init in front.
    EXPECT_EQ(readText(dir / "out"), "IABC");

    struct Case {
        std::string bytes;
        const char* ext;
    };
    // A 10-byte header that announces 5 bytes of content, then those 5. The length is given
    // because the text holds zero bytes, at which a plain literal would end.
    const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "XXXXX";
    // 0x47 starts a transport stream packet and 0B 77 an AC-3 frame. MP3 and ADTS both begin with
    // twelve set bits and differ in the two layer bits: 01 in FB, 00 in F1. The tagged rows are
    // recognised only if the 15 bytes of ID3 are skipped, and unknown bytes count as aac.
    for (const Case& c : std::vector<Case>{
             {std::string("\x47\x40\x00\x10\x00", 5), "ts"},
             {std::string("\x0B\x77\x00\x00\x00", 5), "ac3"},
             {std::string("\xFF\xFB\x90\x00\x00", 5), "mp3"},
             {std::string("\xFF\xF1\x50\x80\x00", 5), "aac"},
             {id3 + std::string("\xFF\xF1\x50\x80", 4), "aac"},
             {id3 + std::string("\xFF\xFB\x90\x00", 4), "mp3"},
             {id3 + std::string("\x0B\x77\x00\x00", 4), "ac3"},
             {"abcd", "aac"},
         }) {
        SCOPED_TRACE(c.ext);
        writeText(dir / "000000", c.bytes);
        EXPECT_EQ(HlsJoin::sniffAudioExtension(dir.path()), c.ext);
    }
    // A missing file counts as empty and is not an error.
    EXPECT_EQ(HlsJoin::fileSize(dir / "nothing"), 0);
}

// Compared past the first read chunk, and by length.
TEST(HlsJoinTest, SameContentComparesEveryByte) {
    TempDir dir;
    const std::string big(3 << 20, 'x');
    writeText(dir / "a", big + "tail");
    writeText(dir / "b", big + "tail");
    // Differs from the first file in one byte, at 3 MiB plus 2, far behind the start and with the
    // same length.
    writeText(dir / "c", big + "tall");
    writeText(dir / "d", big);
    EXPECT_EQ(HlsJoin::sameContent(dir.path(), "a", "b").value(), true);
    EXPECT_EQ(HlsJoin::sameContent(dir.path(), "a", "c").value(), false);
    // d is the beginning of a, so every byte they share is equal. Checking both orders covers
    // either file ending first.
    EXPECT_EQ(HlsJoin::sameContent(dir.path(), "a", "d").value(), false);
    EXPECT_EQ(HlsJoin::sameContent(dir.path(), "d", "a").value(), false);
    // A file that can't be read gives an error and not \"different\", so the caller can tell the
    // two apart.
    EXPECT_FALSE(HlsJoin::sameContent(dir.path(), "a", "nothing").ok());
}

} // namespace
} // namespace oblet
