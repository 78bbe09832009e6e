#include "ObletCore/hls/Timeline.h"

#include <algorithm>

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
    if (reference >= 0 && isSplice(a)) {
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

void Timeline::noteEnd(int track, std::int64_t time) {
    end[track] = std::max(end[track], time);
}

} // namespace oblet::TsRemuxer
