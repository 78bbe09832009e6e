// getaddrinfo as a process sees it once this library is linked or preloaded: see
// HangingLookup.h.
#include "tests/support/lookup/HangingLookup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace oblet::test::HangingLookup {

namespace {

// Never destroyed: threads stay blocked in a lookup while the process exits.
struct Hanging {
    std::mutex lock;
    std::condition_variable started;
    int count = 0; // guarded by lock
};

Hanging& hanging() {
    static Hanging* const state = new Hanging();
    return *state;
}

bool hangs(const char* node) {
    const std::size_t length = std::strlen(node);
    const std::size_t host = kHost.size();
    if (length < host || strncasecmp(node + length - host, kHost.data(), host) != 0) {
        return false;
    }
    return length == host || node[length - host - 1] == '.';
}

void mark() {
    const char* marks = std::getenv(std::string(kMarksVariable).c_str());
    if (!marks) {
        return;
    }
    const int fd = ::open(marks, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string line = std::to_string(::getpid()) + "\n";
    // One short append: lines of several threads never mix.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

[[noreturn]] void hangForever() {
    {
        std::lock_guard guard(hanging().lock);
        ++hanging().count;
    }
    hanging().started.notify_all();
    mark();
    for (;;) {
        ::pause(); // a signal handled on this thread returns here
    }
}

} // namespace

int count() {
    std::lock_guard guard(hanging().lock);
    return hanging().count;
}

bool waitFor(int atLeast, std::chrono::milliseconds within) {
    std::unique_lock guard(hanging().lock);
    return hanging().started.wait_for(guard, within,
                                      [atLeast] { return hanging().count >= atLeast; });
}

} // namespace oblet::test::HangingLookup

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    if (node && oblet::test::HangingLookup::hangs(node)) {
        oblet::test::HangingLookup::hangForever();
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real ? real(node, service, hints, result) : EAI_SYSTEM;
}
