#pragma once

#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/download/FileJob.h"

#include <chrono>

namespace oblet::test {

// The longest silence allowed to a transfer that a test holds (at the test server's gate,
// behind a hanging lookup) for as long as it needs: far past any guard against a hang, so
// that the test, never a timeout, ends the wait.
inline constexpr std::chrono::seconds kHeldTransferTimeout{600};

// `timing` whose part requests wait at a gate for the test instead of timing out.
inline FileJob::Timing patient(FileJob::Timing timing) {
    timing.transferTimeout = static_cast<double>(kHeldTransferTimeout.count());
    return timing;
}

// `options` whose list downloads wait at a gate for the test instead of timing out.
inline FilterLists::Options patient(FilterLists::Options options) {
    options.timeout = kHeldTransferTimeout;
    return options;
}

} // namespace oblet::test
