#include "tests/ObletCore/download/FileJobFixture.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;

// A server that answers every GET with the whole body, except that its second answer
// stops halfway and then says nothing more: a stalled connection.
class StallingServer final {
public:
    explicit StallingServer(std::string body) : body(std::move(body)) {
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

    ~StallingServer() {
        stop = true;
        worker.join();
        for (int fd : open) {
            ::close(fd);
        }
        ::close(listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/s.bin"; }
    int requests() const { return count.load(); }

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
            open.push_back(fd);
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                head.append(buffer, static_cast<size_t>(n));
            }
            const int index = ++count;
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n";
            send(fd, answer);
            send(fd, index == 2 ? std::string_view(body).substr(0, body.size() / 2)
                                : std::string_view(body));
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

    std::string body;
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::vector<int> open; // only the worker touches it until it is joined
    std::thread worker;
};

class FileJobFaultTest : public test::FileJobFixture {
protected:
    void TearDown() override {
        for (const auto& point : mounts) {
            ::umount2(point.c_str(), MNT_DETACH);
        }
    }

    // A small tmpfs of our own; none, with the reason, where mounting is refused.
    std::optional<std::string> mountTmpfs(const std::filesystem::path& point, const char* size,
                                          unsigned long flags = 0) {
        std::filesystem::create_directories(point);
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", point.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            return std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
        }
        mounts.push_back(point);
        return std::nullopt;
    }

    std::vector<std::filesystem::path> mounts;
};

TEST_F(FileJobFaultTest, StalledConnectionTimesOutAndIsFetchedAgain) {
    const std::string body = test::Pattern::bytes(5, 0, 256 * 1024);
    StallingServer server(body);
    auto timing = fast();
    timing.transferTimeout = 1;
    auto outcome = run(startFor(server.url(), "s.bin"), timing);
    expectSaved(outcome, body);
    EXPECT_EQ(server.requests(), 3); // probe, the stalled answer, the whole answer
}

TEST_F(FileJobFaultTest, FullDiskIsReportedAsSuchAndOtherWriteErrorsAreNot) {
    if (auto refused = mountTmpfs(dir.path() / "small", "1m")) {
        GTEST_SKIP() << *refused;
    }
    server.setRoute("/big.bin", test::Route::pattern(4 << 20));
    JobStart start = startFor(server.url("/big.bin"), "big.bin");
    start.destDir = dir.path() / "small";
    auto full = run(std::move(start));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), JobError::diskFull());
    EXPECT_EQ(full.error().message(), "Not enough space on the disk");

    // A read-only folder is no full disk: this download fails, with the reason.
    if (auto refused = mountTmpfs(dir.path() / "readonly", "1m", MS_RDONLY)) {
        GTEST_SKIP() << *refused;
    }
    JobStart second = startFor(server.url("/big.bin"), "big.bin", 4, 2);
    second.destDir = dir.path() / "readonly";
    auto readOnly = run(std::move(second));
    ASSERT_FALSE(readOnly.ok());
    EXPECT_EQ(readOnly.error().kind(), JobError::Kind::failed);
    EXPECT_NE(readOnly.error().message().find("Read-only file system"), std::string::npos)
        << readOnly.error().message();
}

} // namespace
} // namespace oblet
