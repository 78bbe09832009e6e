/*
 * Mounts FUSE file systems by running their mount programs and unmounts them on destruction. Each
 * program runs to its end with its output in a log, whose text becomes part of the reason when it
 * fails. A mount that succeeds is noted twice: in points for the destructor, and in OwnMounts,
 * which DiskFiller asks before it writes.
 */
#include "tests/support/FuseMounts.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/OwnMounts.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oblet::test {

namespace {

// `name` itself when it holds a '/', else the first executable of that name on the PATH or
// in the sbin folders; none when there is none.
std::optional<std::string> programPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Added last, so a program on the PATH wins over one of the same name here.
    folders += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::istringstream in(folders);
    for (std::string folder; std::getline(in, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / name;
        // An empty entry, as in "/bin::/usr/bin", is skipped; it would turn the candidate into a
        // path relative to the current folder.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

// Runs `argv` to its end, its output to `log`; none when it exits with 0, else what went
// wrong.
std::optional<std::string> run(std::vector<std::string> argv, const std::filesystem::path& log) {
    const auto program = programPath(argv[0]);
    if (!program) {
        return argv[0] + " is not installed";
    }
    // posix_spawn does not search the PATH, so it needs the path found here.
    argv[0] = *program;
    const pid_t pid = spawnLogged(argv, environmentWith({}, {}), log);
    if (pid < 0) {
        return *program + " could not be started";
    }
    int status = 0;
    // A signal can interrupt the wait while the program still runs, so it is taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return *program + " failed: " + readAll(log);
    }
    return std::nullopt;
}

} // namespace

FuseMounts::~FuseMounts() {
    // Last mounted goes first, so that a mount lying inside an earlier one is gone before it.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        OwnMounts::remove(*it);
        ::umount2(it->c_str(), MNT_DETACH);
    }
}

std::optional<std::string> FuseMounts::mount(const std::filesystem::path& point,
                                             std::vector<std::string> argv) {
    std::error_code ignored;
    std::filesystem::create_directories(point, ignored);
    auto log = point;
    // Appends to the name: "dir/disk" logs to "dir/disk.mount-log", beside the mount point, where
    // the new mount can't hide it.
    log += ".mount-log";
    if (auto failed = run(std::move(argv), log)) {
        return failed;
    }
    // Reached only after success, so the destructor never unmounts a point whose program failed.
    points.push_back(point);
    OwnMounts::add(point);
    return std::nullopt;
}

std::optional<std::string> FuseMounts::mountFat(const std::filesystem::path& image,
                                                std::int64_t bytes,
                                                const std::filesystem::path& point) {
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    std::error_code error;
    // mkfs.vfat is given no size and goes by the file's length, so that is set first.
    std::filesystem::resize_file(image, static_cast<std::uintmax_t>(bytes), error);
    if (error) {
        return "no image file could be made: " + error.message();
    }
    auto log = image;
    log += ".log";
    if (auto failed = run({"mkfs.vfat", image.string()}, log)) {
        return failed;
    }
    return mount(point, {"fusefat", "-o", "rw+", image.string(), point.string()});
}

} // namespace oblet::test
