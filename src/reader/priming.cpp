#include "reader/priming.h"

namespace mpareader {

namespace {

int64_t Gcd(int64_t a, int64_t b) { return b == 0 ? a : Gcd(b, a % b); }

void Take(CTimeline &timeline, const WalkFrame &f) { timeline.Delivers(f.unit, f.mainDataBegin, f.mainDataBits); }

// Channel 1's synthesis in the primed decoder, before and after the target,
// as in the continuous one: its order, and in Layer I and II, where
// single-channel frames leave it as it was, its history.
bool RightAligned(const WalkFrame &target, CTimeline continuous, CTimeline fresh, int64_t period) {
    const FrameInfo &h = target.unit.header;
    const int64_t before = continuous.RightDecoded(), primed = fresh.RightDecoded();
    const int64_t history = h.layer == 1 ? 2 : 1; // frames of 16 slots or more
    if (h.layer != 3 && primed < (before < history ? before : history))
        return false;
    Take(continuous, target);
    Take(fresh, target);
    // Layer III starts channel 1 afresh at the next two-channel frame.
    if (h.layer == 3 && h.channels == 1)
        return true;
    return (continuous.RightDecoded() - fresh.RightDecoded()) % period == 0;
}

} // namespace

int64_t PrimingStart(const CWalk &walk, StartTest test, void *context) {
    const int64_t t = int64_t(walk.Count()) - 1;
    const WalkFrame &target = walk.At(size_t(t));
    const FrameInfo &h = target.unit.header;
    int64_t run = -1; // the last restart at or before the target
    for (int64_t i = t; i >= 0 && run < 0; --i)
        if (walk.At(size_t(i)).restart)
            run = i;
    const int64_t base = run >= 0 ? run : 0;
    // The frames the target takes its state from directly: the last one
    // decoded before it in Layer II, the last two elsewhere.
    const int64_t nearest = h.layer == 2 ? 1 : 2;
    int64_t lowest = -1;
    for (int64_t i = t - 1, found = 0; i >= base; --i)
        if (walk.At(size_t(i)).decoded && ++found == nearest) {
            lowest = i;
            break;
        }
    if (lowest <= run)
        return run;
    int64_t start = lowest;
    if (h.layer == 3) {
        // Main-data positions counted from the first walk frame of the run.
        std::vector<int64_t> at(size_t(t - base + 1));
        int64_t position = 0;
        for (int64_t i = base; i <= t; ++i) {
            at[size_t(i - base)] = position;
            position += CTimeline::MainDataBytes(walk.At(size_t(i)).unit);
        }
        // The primed decoder must hold the main data of every frame from
        // there on that the continuous one decodes.
        int64_t earliest = INT64_MAX;
        for (int64_t g = lowest; g <= t; ++g) {
            const int64_t reach = at[size_t(g - base)] - walk.At(size_t(g)).mainDataBegin;
            if (walk.At(size_t(g)).decoded && reach < earliest)
                earliest = reach;
        }
        while (start > base && at[size_t(start - base)] > earliest)
            --start;
        if (at[size_t(start - base)] > earliest && run < 0)
            return -1;
    }
    // The synthesis order comes round after 16 slots.
    const int64_t slots = h.samples / 32;
    const int64_t period = 16 / Gcd(16, slots);
    CTimeline continuous;
    continuous.Restore(target.point.timeline);
    for (;;) {
        if (start == run)
            return start;
        // Once both decoders decode one frame, they stop reading at the same
        // place in it and so decode the same frames after it; that must
        // happen at the latest where the target's state begins.
        CTimeline fresh;
        bool joined = false;
        for (int64_t i = start; i < t; ++i) {
            const WalkFrame &f = walk.At(size_t(i));
            Take(fresh, f);
            joined = joined || (i <= lowest && f.decoded && fresh.Decoded());
        }
        if (joined && (continuous.RunDecoded() - fresh.RunDecoded()) % period == 0 &&
            RightAligned(target, continuous, fresh, period) &&
            (test == nullptr || test(context, walk.At(size_t(start)))))
            return start;
        if (start == base)
            return run < 0 ? -1 : run;
        --start;
    }
}

} // namespace mpareader
