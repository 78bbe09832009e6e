#pragma once

// Timestamps of the browser's own start-up steps, for finding where launch time goes.
// Silent unless the environment variable ZEZEZIR_STARTUP_TRACE is set; then each step
// prints "startup <step> <ms> ms" to stderr, counted from the moment the variable
// names (CLOCK_MONOTONIC in microseconds, as a launcher records it before exec), or
// from the first step when it names none.
namespace zezezir::StartupTrace {

void mark(const char* step);

// Whether steps are being printed (so a caller can skip hooks that only feed the trace).
bool enabled();

} // namespace zezezir::StartupTrace
