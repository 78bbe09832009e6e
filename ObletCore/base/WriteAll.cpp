/*
 * Loops over write(2), dropping the accepted bytes from the front of the view after each call, so
 * a 10-byte view of which 4 are taken goes round again with 6.
 */
#include "ObletCore/base/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace oblet {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return false;
        }
        if (written == 0) {
            errno = EIO; // a write that takes nothing would loop forever
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace oblet
