// Gapless output: of the decoded sample frames, keep only those of the
// original signal, as the encoder tag's delay and padding describe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vbr_header.h"

namespace mpadec {

// Sample frames a Layer III decoder puts before the encoder's first one
// (hybrid filterbank and synthesis); encoder delays are counted without it.
const int kLayer3DecoderDelay = 529;

struct TrimWindow {
    uint64_t skip = 0;            // sample frames dropped at the start
    uint64_t keep = UINT64_MAX;   // then at most this many are kept
    bool trims() const { return skip != 0 || keep != UINT64_MAX; }
};

// The window for a stream whose first frame has header h and whose encoder
// tag is v; no trimming when the tag gives no usable delay and padding.
TrimWindow GaplessWindow(const VbrHeader &v, const FrameHeaderInfo &h);

// Applies a window to PCM (4 bytes per sample frame) as it comes.
class PcmTrimmer {
public:
    explicit PcmTrimmer(TrimWindow w = TrimWindow()) : m_window(w) {}
    // The part of the next bytes of output to keep: [*offset, *offset + *kept).
    void Clip(size_t bytes, size_t *offset, size_t *kept);
    uint64_t KeptFrames() const { return m_kept; }

private:
    TrimWindow m_window;
    uint64_t m_position = 0;  // sample frames seen
    uint64_t m_kept = 0;
};

} // namespace mpadec
