#include "reader/priming.h"

namespace mpareader {

namespace {

int64_t Gcd(int64_t a, int64_t b) { return b == 0 ? a : Gcd(b, a % b); }

// Channel 1's synthesis in the primed decoder, before and after the target,
// as in the continuous one: its order, and in Layer I and II, where
// single-channel frames leave it as it was, its history.
bool RightAligned(const WalkFrame &target, CTimeline continuous, CTimeline fresh, int64_t period) {
    const FrameInfo &h = target.unit.header;
    const int64_t before = continuous.RightDelivered(), primed = fresh.RightDelivered();
    const int64_t history = h.layer == 1 ? 2 : 1; // frames of 16 slots or more
    if (h.layer != 3 && primed < (before < history ? before : history))
        return false;
    continuous.Delivers(target.unit, target.mainDataBegin);
    fresh.Delivers(target.unit, target.mainDataBegin);
    // Layer III starts channel 1 afresh at the next two-channel frame.
    if (h.layer == 3 && h.channels == 1)
        return true;
    return (continuous.RightDelivered() - fresh.RightDelivered()) % period == 0;
}

} // namespace

int64_t PrimingStart(const CWalk &walk) {
    const int64_t t = int64_t(walk.Count()) - 1;
    const WalkFrame &target = walk.At(size_t(t));
    const FrameInfo &h = target.unit.header;
    int64_t run = -1; // the last restart at or before the target
    for (int64_t i = t; i >= 0 && run < 0; --i)
        if (walk.At(size_t(i)).restart)
            run = i;
    const int64_t lowest = t - (h.layer == 2 ? 1 : 2);
    if (lowest <= run)
        return run;
    if (lowest < 0)
        return -1;
    const int64_t base = run >= 0 ? run : 0;
    int64_t start = lowest;
    if (h.layer == 3) {
        // Main-data positions counted from the first walk frame of the run.
        std::vector<int64_t> at(size_t(t - base + 1));
        int64_t position = 0;
        for (int64_t i = base; i <= t; ++i) {
            at[size_t(i - base)] = position;
            position += CTimeline::MainDataBytes(walk.At(size_t(i)).unit);
        }
        int64_t earliest = INT64_MAX;
        for (int64_t g = lowest; g <= t; ++g) {
            const int64_t reach = at[size_t(g - base)] - walk.At(size_t(g)).mainDataBegin;
            if (reach < earliest)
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
        CTimeline fresh;
        for (int64_t i = start; i < t; ++i)
            fresh.Delivers(walk.At(size_t(i)).unit, walk.At(size_t(i)).mainDataBegin);
        if ((continuous.RunDelivered() - fresh.RunDelivered()) % period == 0 &&
            RightAligned(target, continuous, fresh, period))
            return start;
        if (start == base)
            return run < 0 ? -1 : run;
        --start;
    }
}


} // namespace mpareader
