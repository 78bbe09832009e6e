#pragma once

#include "ObletCore/download/Download.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zezezir {

// The texts a download row shows: its status line, the time left, and which button it
// offers. No widgets, so every rule tests without a display.
namespace DownloadText {

using Time = oblet::Download::Time;

// Byte counts in the desktop's file style (decimal units: "3.1 MB").
std::string bytes(std::int64_t count);

// Time left for `seconds` (whole seconds): "59 s", "1 min", "2 h 3 min"; negative
// input counts as 0.
std::string eta(double seconds);

// Remaining seconds to show, none when no time left is shown: only a running file
// download with a known total and a speed, under 100 hours, and never when more than
// the total has arrived (a wrong total gives no time rather than a negative one).
std::optional<double> secondsLeft(const oblet::Download& d);

// One line under the name; `queuePosition` is the 1-based queue place of a queued
// record. A completed record whose saved file is gone reads "Moved or deleted".
std::string statusLine(const oblet::Download& d, std::optional<int> queuePosition, Time now);

// What the row's button does for a record's status.
enum class RowAction {
    pause,  // queued, running, waiting for the network
    none,   // merging
    resume, // paused, interrupted, failed (as Retry)
    reveal, // completed
};

struct RowButton {
    const char* icon;    // themed icon name
    const char* tooltip; // empty: none
    RowAction action;
};

RowButton button(oblet::DlStatus status);

} // namespace DownloadText

} // namespace zezezir
