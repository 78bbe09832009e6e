#pragma once

#include <cstdint>
#include <vector>

namespace oblet::TsRemuxer {

// The output time line shared by the video (track 0) and audio (track 1) queues of one
// remux: moves the earliest first sample to zero and closes backward jumps (spliced
// streams), and forward jumps of more than an hour, so that both tracks step over the
// same discontinuity together. Shorter forward gaps stay in the output.
// All times are 90 kHz ticks.
class Timeline final {
public:
    explicit Timeline(std::int64_t base) : base(base) {}

    // The amount to add to a track's unwrapped decode time `raw` to place it in the
    // output. `lead` is how much later than `raw` the sample is presented: after a
    // splice the first presented sample starts 20 ms after both tracks' ends.
    std::int64_t shift(int track, std::int64_t raw, std::int64_t lead = 0);
    // The output time at which the track's samples so far stop playing.
    void noteEnd(int track, std::int64_t end);

private:
    std::int64_t base;
    std::int64_t offset[2] = {0, 0}; // sum of the jumps applied per track
    std::int64_t last[2] = {-1, -1}; // last output time per track; -1 before the first
    std::int64_t end[2] = {0, 0};    // where each track's output stops playing
    std::vector<std::int64_t> jumps; // the jumps decided so far, in order
    std::size_t passed[2] = {0, 0};  // discontinuities each track has passed
};

} // namespace oblet::TsRemuxer
