/*
 * Turns an encoder tag's delay and padding into a window of sample frames, then cuts decoded PCM
 * to it chunk by chunk. PcmTrimmer carries its position from call to call, so the chunks must come
 * in stream order.
 */
#include "gapless.h"

namespace mpadec {

TrimWindow GaplessWindow(const VbrHeader &v, const FrameHeaderInfo &h) {
    TrimWindow w;
    if (!v.hasLame || !v.hasFrames || h.layer != 3)
        return w;
    const uint64_t decoded = uint64_t(v.frames) * uint64_t(h.samples);
    const uint64_t cut = uint64_t(v.delay) + uint64_t(v.padding);
    if (cut >= decoded)
        return w;  // a tag that contradicts its own frame count
    // 100 frames of 1152 samples with delay 576 and padding 1000 give skip 1105 and keep 113624.
    w.skip = uint64_t(v.delay) + kLayer3DecoderDelay;
    w.keep = decoded - cut;
    return w;
}

void PcmTrimmer::Clip(size_t bytes, size_t *offset, size_t *kept) {
    const uint64_t frames = bytes / 4;
    const uint64_t begin = m_position;
    const uint64_t end = m_position + frames;
    m_position = end;
    // UINT64_MAX stands for no end; adding skip to it would wrap around.
    const uint64_t keepEnd =
        m_window.keep == UINT64_MAX ? UINT64_MAX : m_window.skip + m_window.keep;
    const uint64_t from = begin > m_window.skip ? begin : m_window.skip;
    const uint64_t to = end < keepEnd ? end : keepEnd;
    if (from >= to) {
        *offset = 0;
        *kept = 0;
        return;
    }
    *offset = static_cast<size_t>((from - begin) * 4);
    *kept = static_cast<size_t>((to - from) * 4);
    m_kept += to - from;
}

} // namespace mpadec
