#include "tests/ObletCore/download/FileJobFixture.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TmpfsMounts.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;

// A server on 127.0.0.1 that answers the n-th GET (from 1) with the raw bytes `answer`
// gives it, and then closes the connection or leaves it open and silent.
class RawServer final {
public:
    struct Answer {
        std::string bytes; // status line, head and body as sent
        bool close = true; // false: stays open and says nothing more (a stall)
    };
    using Script = std::function<Answer(int index)>;

    explicit RawServer(Script script) : script(std::move(script)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
        }
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }

    ~RawServer() {
        stop = true;
        worker.join();
        for (int fd : open) {
            ::close(fd);
        }
        ::close(listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/s.bin"; }
    int requests() const { return count.load(); }

    // "HTTP/1.1 200 OK" with the given extra head lines and body.
    static std::string ok(const std::string& head, std::string_view body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + head + "\r\n" +
               std::string(body);
    }

private:
    void serve() {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                head.append(buffer, static_cast<size_t>(n));
            }
            const Answer answer = script(++count);
            send(fd, answer.bytes);
            if (answer.close) {
                ::close(fd);
            } else {
                open.push_back(fd);
            }
        }
    }

    static void send(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    Script script;
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::vector<int> open; // only the worker touches it until it is joined
    std::thread worker;
};

// An ext4 file system on a loop device whose image lies on a tmpfs smaller than it:
// writes land in the page cache and fail only on their way to the disk, so a sync is
// the first to hear of the loss, as on a failing or over-provisioned disk.
class OverbookedDisk final {
public:
    OverbookedDisk() = default;
    OverbookedDisk(const OverbookedDisk&) = delete;
    OverbookedDisk& operator=(const OverbookedDisk&) = delete;
    ~OverbookedDisk() {
        if (mounted) {
            ::umount2(point.c_str(), MNT_DETACH);
        }
        if (!device.empty()) {
            std::system(("losetup -d " + device + " 2>/dev/null").c_str());
        }
    }

    // Makes the disk under `root` (its file system at root()), the image's tmpfs in
    // `tmpfs`. None on success; the reason where it can't be made, for a skip.
    std::optional<std::string> make(const std::filesystem::path& root, test::TmpfsMounts& tmpfs) {
        if (auto refused = tmpfs.mount(root / "backing", "size=16m")) {
            return refused;
        }
        const auto image = root / "backing" / "disk.img";
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 128 << 20);
        FILE* out =
            ::popen(("losetup --find --show " + image.string() + " 2>/dev/null").c_str(), "r");
        std::array<char, 64> line{};
        if (out && std::fgets(line.data(), line.size(), out)) {
            device = std::string(line.data());
            device.erase(device.find_last_not_of('\n') + 1);
        }
        if (out) {
            ::pclose(out);
        }
        if (device.empty()) {
            return "no loop device to be had";
        }
        if (std::system(("mkfs.ext4 -q -E nodiscard " + device + " >/dev/null 2>&1").c_str()) !=
            0) {
            return "mkfs.ext4 failed";
        }
        point = root / "disk";
        std::filesystem::create_directories(point);
        if (::mount(device.c_str(), point.c_str(), "ext4", 0, nullptr) != 0) {
            return std::string("mounting the loop device was refused: ") + std::strerror(errno);
        }
        mounted = true;
        return std::nullopt;
    }

    const std::filesystem::path& root() const { return point; }

private:
    std::string device;
    std::filesystem::path point;
    bool mounted = false;
};

class FileJobFaultTest : public test::FileJobFixture {
protected:
    test::TmpfsMounts tmpfs;
};

TEST_F(FileJobFaultTest, StalledConnectionTimesOutAndIsFetchedAgain) {
    // Every answer is the whole body, except that the second stops halfway and then
    // says nothing more.
    const std::string body = test::Pattern::bytes(5, 0, 256 * 1024);
    const std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    RawServer server([&](int index) {
        if (index == 2) {
            return RawServer::Answer{RawServer::ok(head, body.substr(0, body.size() / 2)), false};
        }
        return RawServer::Answer{RawServer::ok(head, body), false};
    });
    auto timing = fast();
    timing.transferTimeout = 1;
    auto outcome = run(startFor(server.url(), "s.bin"), timing);
    expectSaved(outcome, body);
    EXPECT_EQ(server.requests(), 3); // probe, the stalled answer, the whole answer
}

TEST_F(FileJobFaultTest, BodyEndedByACloseShortOfTheProbedSizeIsFetchedAgain) {
    // The probe learns the size from a whole-file answer; the answers that follow carry
    // no length and end when the server closes, the first of them halfway through.
    const std::string body = test::Pattern::bytes(6, 0, 300 * 1000);
    RawServer server([&](int index) {
        if (index == 1) {
            return RawServer::Answer{
                RawServer::ok("Content-Length: " + std::to_string(body.size()) + "\r\n", body)};
        }
        const std::string_view sent =
            index == 2 ? std::string_view(body).substr(0, body.size() / 2) : body;
        return RawServer::Answer{RawServer::ok("Connection: close\r\n", sent)};
    });
    auto outcome = run(startFor(server.url(), "s.bin"));
    expectSaved(outcome, body);
    EXPECT_EQ(server.requests(), 3); // probe, the short answer, the whole answer
}

TEST_F(FileJobFaultTest, FullDiskIsReportedAsSuchAndOtherWriteErrorsAreNot) {
    if (auto refused = tmpfs.mount(dir.path() / "small", "size=1m")) {
        GTEST_SKIP() << test::skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    server.setRoute("/big.bin", test::Route::pattern(4 << 20));
    JobStart start = startFor(server.url("/big.bin"), "big.bin");
    start.destDir = dir.path() / "small";
    auto full = run(std::move(start));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), JobError::diskFull());
    EXPECT_EQ(full.error().message(), "Not enough space on the disk");

    // A read-only folder is no full disk: this download fails, with the reason.
    if (auto refused = tmpfs.mount(dir.path() / "readonly", "size=1m", MS_RDONLY)) {
        GTEST_SKIP() << test::skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    JobStart second = startFor(server.url("/big.bin"), "big.bin", 4, 2);
    second.destDir = dir.path() / "readonly";
    auto readOnly = run(std::move(second));
    ASSERT_FALSE(readOnly.ok());
    EXPECT_EQ(readOnly.error().kind(), JobError::Kind::failed);
    EXPECT_NE(readOnly.error().message().find("Read-only file system"), std::string::npos)
        << readOnly.error().message();
}

// A finished file placed under its name while nothing says so is fetched again beside
// itself at the next launch: when the completion can't be written, the job fails with
// the reason and leaves the file where a later run finds it, which then places it
// without fetching it all again.
TEST_F(FileJobFaultTest, FileWhoseCompletionCannotBeWrittenIsNotPlacedAndTheNextRunPlacesIt) {
    const auto workDisk = dir.path() / "parts";
    if (auto refused = tmpfs.mount(workDisk, "size=4m")) {
        GTEST_SKIP() << test::skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    constexpr std::uint64_t kSize = 6 << 20;
    test::Route route = test::Route::pattern(kSize, 14);
    // Paced, so that the resume file is written while the bytes flow (a later run that
    // found none written would rightly fetch everything again); each of the four parts
    // is held after 1 MiB until the work disk has turned read-only.
    route.bytesPerSecond = 1 << 20; // per connection
    route.gate = test::Gate{.afterBodyBytes = 1 << 20};
    server.setRoute("/s.bin", route);
    Running r = launch(startFor(server.url("/s.bin"), "s.bin"), test::patient(fast()));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto saved = FileJobState::read(work());
        return saved && saved->stored() >= (1 << 20);
    }));
    // Refused while a save has a file open for writing there; with every part held at
    // the gate no new save begins.
    int refusal = EBUSY;
    test::waitUntil([&] {
        const bool remounted =
            ::mount(nullptr, workDisk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        refusal = remounted ? 0 : errno;
        return refusal != EBUSY;
    });
    ASSERT_EQ(refusal, 0) << std::strerror(refusal);
    server.openGate("/s.bin");
    auto unrecorded = wait(r);
    ASSERT_FALSE(unrecorded.ok()) << "placed, yet recorded nowhere: " << unrecorded->path;
    EXPECT_EQ(unrecorded.error().message(), "Couldn't save the file: Read-only file system");
    EXPECT_FALSE(std::filesystem::exists(dest() / "s.bin"));

    ASSERT_EQ(::mount(nullptr, workDisk.c_str(), nullptr, MS_REMOUNT, nullptr), 0)
        << std::strerror(errno);
    const auto sentBefore = server.stats("/s.bin").bodyBytesSent;
    auto placed = run(startFor(server.url("/s.bin"), "s.bin"));
    expectSaved(placed, source("/s.bin", kSize));
    EXPECT_EQ(placed->name, "s.bin");
    EXPECT_LT(server.stats("/s.bin").bodyBytesSent - sentBefore, kSize) << "fetched it all again";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dest())) {
        files.push_back(e.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"s.bin"});
}

// A part file that no later run can resume from (the server tells no length, or serves
// no ranges: the next run starts from the first byte) is only room lost on a disk that
// is full, so it goes with the failure, or the pause, that ends its download. One that
// a later run resumes from stays, with its state.
TEST_F(FileJobFaultTest, PartFileThatCanNeverBeResumedGoesWhenItsDownloadEndsAndOneThatCanStays) {
    constexpr std::uint64_t kSize = 4 << 20;
    const std::string body = test::Pattern::bytes(12, 0, kSize);
    RawServer noLength(
        [&](int) { return RawServer::Answer{RawServer::ok("Connection: close\r\n", body)}; });
    test::Route refused = test::Route::pattern(kSize, 12);
    refused.ranges = test::RangeMode::Refused;
    server.setRoute("/refused.bin", refused);
    server.setRoute("/ranged.bin", test::Route::pattern(kSize, 12));
    // Held mid-way until paused: the one whole body after 1.5 MiB, each of the four
    // parts after 768 KiB; either way at least 1 MiB is stored by then.
    refused.gate = test::Gate{.afterBodyBytes = 3 << 19};
    server.setRoute("/refused-held.bin", refused);
    test::Route rangedHeld = test::Route::pattern(kSize, 12);
    rangedHeld.gate = test::Gate{.afterBodyBytes = 3 << 18};
    server.setRoute("/ranged-held.bin", rangedHeld);

    enum class End { fullDisk, pause };
    struct Case {
        const char* name;
        std::string url;
        End end;
        bool resumable;
    };
    const Case cases[] = {
        {"no length, the disk fills", noLength.url(), End::fullDisk, false},
        {"ranges refused, the disk too small", server.url("/refused.bin"), End::fullDisk, false},
        {"ranges served, the disk too small", server.url("/ranged.bin"), End::fullDisk, true},
        {"ranges refused, paused", server.url("/refused-held.bin"), End::pause, false},
        {"ranges served, paused", server.url("/ranged-held.bin"), End::pause, true},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        JobStart start = startFor(c.url, "s.bin", 4, id);
        start.destDir = dir.path() / ("dest-" + std::to_string(id));
        if (c.end == End::fullDisk) {
            if (auto refusedMount = tmpfs.mount(start.destDir, "size=1m")) {
                GTEST_SKIP() << test::skipOutsideCi("no tmpfs can be mounted here", *refusedMount);
            }
        }
        const auto destDir = start.destDir;
        Running r = launch(std::move(start), c.end == End::pause ? test::patient(fast()) : fast());
        if (c.end == End::pause) {
            ASSERT_TRUE(waitForStored(r, 1 << 20));
            r.job->cancel();
        }
        auto outcome = wait(r);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(),
                  c.end == End::fullDisk ? JobError::diskFull() : JobError::cancelled());
        const auto part = FileJob::partFileOf(work(id), destDir);
        ASSERT_TRUE(part) << "no state names the part file";
        if (c.resumable) {
            EXPECT_TRUE(FileJob::ownsPartFile(work(id), *part)) << "a resumable part file went";
        } else {
            EXPECT_FALSE(std::filesystem::exists(*part)) << "kept, yet never to be resumed";
        }
        EXPECT_FALSE(std::filesystem::exists(destDir / "s.bin"));
    }
}

TEST_F(FileJobFaultTest, BytesTheDiskLosesAfterTakingThemFailTheDownloadWhicheverSyncHearsOfIt) {
    OverbookedDisk disk;
    if (auto refused = disk.make(dir.path(), tmpfs)) {
        GTEST_SKIP() << test::skipOutsideCi("no overbooked disk can be made here", *refused);
    }
    server.setRoute("/lost.bin", test::Route::pattern(40 << 20, 9));
    // The kernel tells a lost write-back to one sync only, and a later one succeeds: a
    // job that heard it on its save thread must not take its last sync's word for it.
    struct Case {
        const char* hears;
        std::int64_t syncEveryBytes;
        std::chrono::milliseconds saveEvery;
    };
    for (const Case& c :
         {Case{"the save thread", 1 << 20, 50ms}, Case{"the last sync", 1ll << 40, 1h}}) {
        SCOPED_TRACE(c.hears);
        auto timing = fast();
        timing.syncEveryBytes = c.syncEveryBytes;
        timing.saveEvery = c.saveEvery;
        JobStart start = startFor(server.url("/lost.bin"), "lost.bin");
        start.destDir = disk.root() / c.hears;
        auto outcome = run(std::move(start), timing);
        ASSERT_FALSE(outcome.ok()) << "reported saved: " << outcome->path;
        // ENOSPC from this loop device, EIO from a failing disk.
        const JobError& error = outcome.error();
        EXPECT_TRUE(error == JobError::diskFull() ||
                    error.message().starts_with("Couldn't write the file in "))
            << error.message();
        EXPECT_FALSE(std::filesystem::exists(disk.root() / c.hears / "lost.bin"));
    }
}

} // namespace
} // namespace oblet
