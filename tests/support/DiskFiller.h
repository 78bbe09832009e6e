#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace oblet::test {

// A file that takes whatever room is left on a disk of the test's own, as another
// program's would, and keeps it until emptied or gone.
class DiskFiller final {
public:
    // `file` lies in the root folder of a file system the test mounted (TmpfsMounts,
    // FuseMounts).
    explicit DiskFiller(std::filesystem::path file);
    ~DiskFiller();
    DiskFiller(const DiskFiller&) = delete;
    DiskFiller& operator=(const DiskFiller&) = delete;

    // Writes until the disk refuses for want of room: none then, else what went wrong.
    // Writes nothing where the file's folder is not the root of a file system the test
    // mounted itself and still has mounted: a refused mount leaves a plain folder on the
    // machine's own disk, which this would fill.
    std::optional<std::string> fill();
    // Gives the room back.
    void empty();

private:
    std::filesystem::path path;
    int fd = -1;
};

} // namespace oblet::test
