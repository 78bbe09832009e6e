#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace oblet::TsRemuxer {

// The output time line shared by the video (track 0) and audio (track 1) queues of one
// remux: moves the earliest first sample to zero and closes backward jumps (spliced
// streams), and forward jumps of more than an hour, so that both tracks step over the
// same discontinuity together. Shorter forward gaps stay in the output, unless the
// playlist marked the piece that starts there (a "run", numbered from 0): a marked run
// continues where the previous one stopped playing, whichever way its time stamps jump.
// All times are 90 kHz ticks.
class Timeline final {
public:
    explicit Timeline(std::int64_t base) : base(base) {}

    // A queue of that track takes part: a marked run waits for it.
    void join(int track) { live[track] = true; }
    // The track has no more samples; runs no longer wait for it.
    void done(int track) { live[track] = false; }

    // Whether the track may place samples of `run` now. The first sample of a marked run
    // waits until every live track has reached that run (or ended), so that the run's
    // place is known from where both tracks stopped; `first` is the raw presentation time
    // of the track's first sample in it. The run's shift keeps the tracks' distance
    // within the run, so picture and sound stay together.
    bool enter(int track, std::size_t run, std::int64_t first);

    // The amount to add to a track's unwrapped decode time `raw` to place it in the
    // output. `lead` is how much later than `raw` the sample is presented: after a
    // splice the first presented sample starts 20 ms after both tracks' ends.
    std::int64_t shift(int track, std::int64_t raw, std::int64_t lead = 0);
    // The output time at which the track's samples so far stop playing.
    void noteEnd(int track, std::int64_t end);

private:
    // Fixes the shift of `run` once every live track has reached it; false while one
    // still plays an earlier run.
    bool decide(std::size_t run);

    std::int64_t base;
    std::int64_t offset[2] = {0, 0}; // sum of the jumps applied per track
    std::int64_t last[2] = {-1, -1}; // last output time per track; -1 before the first
    std::int64_t end[2] = {0, 0};    // where each track's output stops playing
    std::vector<std::int64_t> jumps; // the jumps decided so far, in order
    std::size_t passed[2] = {0, 0};  // discontinuities each track has passed
    // Marked runs.
    bool live[2] = {false, false};
    std::size_t runOf[2] = {0, 0};                  // the run each track places samples of
    std::size_t reached[2] = {0, 0};                // the run a waiting track's next sample is in
    std::int64_t reachedFirst[2] = {0, 0};          // that sample's raw presentation time
    bool entering[2] = {false, false};              // the next shift is a run's first sample
    std::map<std::size_t, std::int64_t> runOffsets; // run -> offset of both tracks
};

} // namespace oblet::TsRemuxer
