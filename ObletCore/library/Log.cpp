/*
 * Sends log lines straight to the standard error descriptor.
 */
#include "ObletCore/library/Log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace oblet {

void log(std::string_view message) {
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        // The call may take only part of the line, in which case the next pass sends the
        // remainder; an interrupted call is repeated with the same bytes.
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace oblet
