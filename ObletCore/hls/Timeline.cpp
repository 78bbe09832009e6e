#include "ObletCore/hls/Timeline.h"

#include <algorithm>
#include <optional>

namespace oblet::TsRemuxer {

namespace {
constexpr std::int64_t kBackwardStep = 45000; // 0.5 s: less is reordering, not a splice
// No recording holds a hole of an hour; a step that far ahead is a damaged time stamp
// or a splice, and an MP4 sample can't last much longer (2^31 ticks, 6.6 h).
constexpr std::int64_t kForwardStep = 3600 * 90000;
constexpr std::int64_t kSpliceGap = 1800; // 20 ms after the later track
} // namespace

std::int64_t Timeline::shift(int track, std::int64_t raw, std::int64_t lead) {
    std::int64_t a = raw - base + offset[track];
    // A track's first sample is held against the other track, so that one damaged
    // time stamp can't start it hours after the other.
    std::int64_t reference = last[track] >= 0 ? last[track] : last[1 - track];
    auto isSplice = [&](std::int64_t t) {
        return (last[track] >= 0 && t < last[track] - kBackwardStep) ||
               t > reference + kForwardStep;
    };
    // The first sample of a marked run is placed by the run's shift alone.
    const bool marked = entering[track];
    entering[track] = false;
    if (!marked && reference >= 0 && isSplice(a)) {
        std::size_t p = passed[track];
        std::int64_t jump = 0;
        if (p < jumps.size() && !isSplice(a + jumps[p])) {
            jump = jumps[p]; // the other track met this splice first; its jump fits
        } else {
            // Measured from where both tracks stop playing, not from their last decode
            // times: with reordered frames the old piece is still showing then.
            jump = std::max(end[0], end[1]) - (a + lead) + kSpliceGap;
            if (p == jumps.size()) {
                jumps.push_back(jump);
            }
        }
        passed[track] += 1;
        offset[track] += jump;
        a += jump;
    }
    last[track] = std::max<std::int64_t>(a, 0);
    return offset[track] - base;
}

bool Timeline::enter(int track, std::size_t run, std::int64_t first) {
    if (run <= runOf[track]) {
        return true;
    }
    auto known = runOffsets.find(run);
    if (known == runOffsets.end()) {
        reached[track] = run;
        reachedFirst[track] = first;
        if (!decide(run)) {
            return false;
        }
        known = runOffsets.find(run);
    }
    offset[track] = known->second;
    runOf[track] = run;
    entering[track] = true;
    return true;
}

bool Timeline::decide(std::size_t run) {
    std::optional<std::int64_t> first;
    for (int t = 0; t < 2; ++t) {
        if (live[t] && reached[t] < run) {
            return false; // still playing an earlier run
        }
        if (live[t] && reached[t] == run) {
            first = first ? std::min(*first, reachedFirst[t]) : reachedFirst[t];
        }
    }
    if (!first) {
        return false;
    }
    // Nothing placed yet: the run starts the output, where the base puts it.
    const bool started = last[0] >= 0 || last[1] >= 0;
    runOffsets[run] = started ? std::max(end[0], end[1]) - (*first - base) : 0;
    return true;
}

void Timeline::noteEnd(int track, std::int64_t time) {
    end[track] = std::max(end[track], time);
}

} // namespace oblet::TsRemuxer
