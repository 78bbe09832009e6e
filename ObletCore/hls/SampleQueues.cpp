#include "ObletCore/hls/SampleQueues.h"

#include <algorithm>

namespace oblet::TsRemuxer {

namespace {

constexpr std::int64_t kFrameSamples = 1024; // samples per AAC frame

// What peekTime and pop share: after a fill, its failure, none when the track is
// exhausted, or what `take` makes of the front sample.
template <typename Take>
auto fromFront(std::optional<Failure> failed, std::deque<OutputSample>& pending, Take take)
    -> Result<std::optional<decltype(take(pending.front()))>, Failure> {
    using Taken = decltype(take(pending.front()));
    if (failed) {
        return *failed;
    }
    if (pending.empty()) {
        return std::optional<Taken>();
    }
    return std::optional<Taken>(take(pending.front()));
}

// Fills `held` from `next` when empty, and tells whether the held item may be placed
// now: false at the end of the track (`held` stays empty; the timeline is told) or
// while the item, the first of a marked run, waits for the other track.
template <typename Item, typename Next>
Result<bool, Failure> takeNext(std::optional<Item>& held, Timeline& timeline, int track,
                               Next next) {
    if (!held) {
        Result<std::optional<Item>, Failure> taken = next();
        if (!taken) {
            return taken.error();
        }
        if (!taken.value()) {
            timeline.done(track);
            return false;
        }
        held = std::move(taken.value());
    }
    return timeline.enter(track, held->run, held->pts);
}

} // namespace

std::optional<Failure> VideoQueue::fill() {
    if (pending.size() > 1) {
        return std::nullopt;
    }
    while (!eof) {
        Result<bool, Failure> placed =
            takeNext(held, timeline, 0, [this] { return d.nextVideo(); });
        if (!placed) {
            return placed.error();
        }
        if (!placed.value()) {
            eof = !held;
            return std::nullopt;
        }
        VideoSample s = std::move(*held);
        held.reset();
        std::int64_t delta = timeline.shift(0, s.dts, std::max<std::int64_t>(s.pts - s.dts, 0));
        std::int64_t dts = std::max<std::int64_t>(s.dts + delta, 0);
        if (lastDts >= dts) {
            dts = lastDts + 1; // decode times must strictly increase
        }
        lastDts = dts;
        std::int64_t pts = std::max(s.pts + delta, dts);
        timeline.noteEnd(0, pts + lastDuration);
        pending.push_back(OutputSample{std::move(s.data), pts, dts, 0, s.key});
        if (pending.size() >= 2) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Result<std::optional<std::int64_t>, Failure> VideoQueue::peekTime() {
    return fromFront(fill(), pending, [](const OutputSample& s) { return s.dts; });
}

Result<std::optional<OutputSample>, Failure> VideoQueue::pop() {
    return fromFront(fill(), pending, [this](OutputSample& front) {
        OutputSample s = std::move(front);
        pending.pop_front();
        if (!pending.empty()) {
            lastDuration = std::max<std::int64_t>(pending.front().dts - s.dts, 1);
        }
        s.duration = lastDuration;
        return s;
    });
}

std::optional<Failure> AudioQueue::fill() {
    if (!pending.empty()) {
        return std::nullopt;
    }
    while (!eof) {
        Result<bool, Failure> placed =
            takeNext(held, timeline, 1, [this] { return d.nextAudio(); });
        if (!placed) {
            return placed.error();
        }
        if (!placed.value()) {
            eof = !held;
            return std::nullopt;
        }
        AudioPacket packet = std::move(*held);
        held.reset();
        std::int64_t delta = timeline.shift(1, packet.pts);
        std::int64_t s = std::max<std::int64_t>(packet.pts + delta, 0) * rate / 90000;
        if (clock >= 0 && s < clock + rate / 10) {
            s = clock; // continue without a gap; holes of 100 ms or more stay
        }
        for (std::vector<std::uint8_t>& frame : packet.frames) {
            pending.push_back(OutputSample{std::move(frame), s, s, kFrameSamples, true});
            s += kFrameSamples;
        }
        clock = s;
        timeline.noteEnd(1, s * 90000 / rate);
        if (!pending.empty()) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Result<std::optional<std::int64_t>, Failure> AudioQueue::peekTime() {
    return fromFront(fill(), pending, [](const OutputSample& s) { return s.pts; });
}

Result<std::optional<OutputSample>, Failure> AudioQueue::pop() {
    return fromFront(fill(), pending, [this](OutputSample& front) {
        OutputSample s = std::move(front);
        pending.pop_front();
        return s;
    });
}

} // namespace oblet::TsRemuxer
