/*
 * Reads the environment once, on the first call of either function, and prints how far each step
 * lies from that fixed starting point.
 */
#include "ZezezIR/app/StartupTrace.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace zezezir::StartupTrace {

namespace {

struct Origin {
    bool on = false;
    gint64 micros = 0;
};

Origin origin() {
    const char* value = g_getenv("ZEZEZIR_STARTUP_TRACE");
    if (!value) {
        return {};
    }
    char* end = nullptr;
    const long long given = std::strtoll(value, &end, 10);
    // "1" or any word: count from the first step.
    return {true, end != value && *end == '\0' && given > 1000 ? given : g_get_monotonic_time()};
}

const Origin& start() {
    // A function-local static is initialised once, so later steps share one zero point; a call to
    // enabled() alone already sets it.
    static const Origin value = origin();
    return value;
}

} // namespace

bool enabled() {
    return start().on;
}

void mark(const char* step) {
    if (start().on) {
        std::fprintf(stderr, "startup %s %.1f ms\n", step,
                     static_cast<double>(g_get_monotonic_time() - start().micros) / 1000.0);
    }
}

} // namespace zezezir::StartupTrace
