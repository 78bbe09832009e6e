#pragma once

#include <cstdint>
#include <vector>

namespace oblet::TsRemuxer {

// The output time line shared by the video (track 0) and audio (track 1) queues of one
// remux: moves the earliest first sample to zero and closes backward jumps (spliced
// streams) so that both tracks step over the same discontinuity together.
// All times are 90 kHz ticks.
class Timeline final {
public:
    explicit Timeline(std::int64_t base) : base(base) {}

    // The amount to add to a track's unwrapped time `raw` to place it in the output.
    std::int64_t shift(int track, std::int64_t raw);

private:
    std::int64_t base;
    std::int64_t offset[2] = {0, 0}; // sum of the jumps applied per track
    std::int64_t last[2] = {-1, -1}; // last output time per track; -1 before the first
    std::vector<std::int64_t> jumps; // the jumps decided so far, in order
    std::size_t passed[2] = {0, 0};  // discontinuities each track has passed
};

} // namespace oblet::TsRemuxer
