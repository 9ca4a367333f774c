// The Layer III decoder: granule pipeline state and stage operations.
// Each stage group lives in its own unit (side_info.cpp, reservoir.cpp,
// scale_factors.cpp, huffman.cpp, requantize.cpp, stereo.cpp,
// hybrid_filter.cpp); this header is their common class.
#pragma once

#include <cstdint>

#include "core/audio_decoder.h"
#include "layer3/huffman_tables.h"
#include "layer3/hybrid_filter.h"
#include "layer3/reservoir.h"
#include "layer3/scale_factors.h"
#include "layer3/side_info.h"

extern const float kAntialiasCoefficients[8];
extern const int32_t kPretab[22];

// Requantize's scales of one granule and channel: one per band (long bands
// 0..21, then short band cb of window w at 22 + 3 cb + w), and the band of
// each pair of lines.
struct LineScales {
    double band[61];
    const uint8_t *ofPair; // [288]
    double OfPair(int32_t pair) const { return band[ofPair[pair]]; }
};

// The buffers one frame's lines pass through on their way to PCM. Nothing
// in them outlives the frame, so they live on the stack of the call that
// decodes it, and a context keeps only what carries to the next frame
// (reservoir, overlap, synthesis history): less memory per context, and
// the buffers a frame writes most stay in cache across contexts.
struct Layer3FrameBuffers {
    alignas(32) float stereoLines[2][576];
    alignas(32) float xr[2][576];
    alignas(32) int32_t huffLines[576];
    // The scales serve the Huffman decoding of a channel, the reordered
    // lines the later stages of the granule.
    union {
        alignas(32) float reordered[576];
        LineScales scales;
    };
    // All 18 time slots of a channel and granule, in the order the
    // synthesis takes them.
    alignas(32) float synthesisIn[18 * 32];
    // The staged samples of the output type: 16-bit, or float for the
    // float and 32-bit outputs.
    union {
        alignas(32) int16_t pcm[2][576];
        alignas(32) float pcmFloat[2][576];
    };
};

class CLayer3Decoder : public CAudioDecoder {
public:
    using FrameBuffers = Layer3FrameBuffers;

    explicit CLayer3Decoder(int32_t *pError);
    ~CLayer3Decoder() override;

    int32_t Initialize() override;
    int32_t Reset() override;
    int32_t DecodeFrameBody(const uint8_t **pRead, const uint8_t *end, uint8_t **pWrite,
                            uint8_t *writeEnd) override;
    int32_t IsSupportedLayer() override;
    int32_t GetSamplesPerFrame() override;
    // Points the line, synthesis-input and staging buffers at a frame's
    // buffers (null: none); DecodeFrameBody binds its own for the call and
    // then restores the binding it found. Returns the previous binding.
    Layer3FrameBuffers *UseFrameBuffers(Layer3FrameBuffers *buffers);

    // Side information and main-data length.
    void ReadSideInfo();
    void ReadSideInfoLsf();
    int32_t GetMainDataLength();

    // Reservoir positioning and the Huffman look-ahead window.
    bool LocateMainData(int32_t length);
    void ResetLookahead() { m_lookaheadBits = 0; }
    void ReleaseLookahead() {
        m_reservoir.RewindBits(static_cast<uint32_t>(m_lookaheadBits));
        m_lookaheadBits = 0;
    }
    uint32_t GetMainDataPosition() const {
        return m_reservoir.m_bitCount - static_cast<uint32_t>(m_lookaheadBits);
    }

    // Scale factors.
    void ReadScaleFactors(int32_t gr, int32_t ch);
    void ReadScaleFactorsLsf(int32_t gr, int32_t ch);
    void ReadLsfScaleFactorData(int32_t gr, int32_t ch);

    // Huffman decoding.
    // plain: one 8-bit lookup per code word, without the wide lookups (the
    // form the fast one is tested against). With xr (and not plain), the
    // lines are requantized into xr as Requantize would, with the scales of
    // RequantizeScales, in place of being kept in m_huffLines (which then
    // holds only what the slower paths left there).
    // lineEnd (when given) receives the line from which on all are zero.
    int32_t DecodeHuffmanSpectrum(int32_t ch, int32_t gr, uint32_t part2Start, bool plain = false,
                                  float *xr = nullptr, const LineScales *scales = nullptr,
                                  int32_t *lineEnd = nullptr);
    void DecodeHuffmanPair(const HuffmanTable *table, int32_t *x, int32_t *y, int32_t *v, int32_t *w);

    // Requantization.
    int32_t Requantize(float *xr, const GranuleInfo *gi, int32_t ch);
    // The scales Requantize gives the lines.
    void RequantizeScales(const GranuleInfo *gi, int32_t ch, LineScales *scales);

    // Stereo and reordering.
    void ProcessStereo(const GranuleInfo *gi, const GranuleInfo *giRight);
    // Middle/side to left/right in place on the first `lines` lines (zero
    // beyond in both rows), as ProcessStereo computes them.
    static void MidSideInPlace(float *mid, float *side, int32_t lines);
    void ComputeLsfIntensityRatio(int32_t position, float io, int32_t i, float *kl, float *kr);
    void Reorder(const float *lines, const GranuleInfo *gi);

    // Alias reduction, IMDCT, overlap-add.
    void Antialias(const GranuleInfo *gi);
    void BuildImdctTables();
    void InverseMdct(const float *in, float *out, int32_t blockType);
    void ResetOverlap();
    int32_t HybridSynthesis(const float *in, float *out, int32_t sb, int32_t ch, const GranuleInfo *gi);
    void InvertFrequencies();
    // The same stages for a whole channel and granule, on four subbands at
    // a time (the vector lanes, or their portable version when asked):
    // alias reduction in place on the lines, returning the subbands that may
    // be non-zero after it; IMDCT, overlap-add and frequency inversion into
    // 18 time slots of 32 subband samples (slots[32 t + sb]). Subbands from
    // `subbands` on must have zero lines. Needs the overlap block.
    // Lines from `bound` on must be zero.
    static int32_t ActiveSubbands(const float *lines, int32_t bound = 576);
    int32_t AntialiasLines(float *lines, const GranuleInfo *gi, int32_t subbands, bool portable = false);
    void HybridSynthesisGranule(const float *lines, float *slots, int32_t subbands, int32_t ch, const GranuleInfo *gi,
                                bool portable = false);
    // The overlap block holds four subbands side by side, the order of the
    // lanes: entry (ch, sb, k) is overlap value k of subband sb.
    static int32_t OverlapIndex(int32_t ch, int32_t sb, int32_t k) {
        return ((ch * 8 + sb / 4) * 18 + k) * 4 + sb % 4;
    }

    CMainDataReservoir m_reservoir;
    int32_t m_lsfScalefac[45] = {};
    int32_t m_lookaheadByte = 0;
    int32_t m_lookaheadBits = 0;
    ScaleFactors m_scalefac[2] = {};
    SideInfo m_sideInfo = {};
    // Bound to a frame's buffers while it is decoded (see UseFrameBuffers).
    Layer3FrameBuffers *m_frameBuffers = nullptr;
    float (*m_stereoLines)[576] = nullptr;
    float (*m_xr)[576] = nullptr;
    int32_t *m_huffLines = nullptr; // [576]
    float *m_reordered = nullptr;   // [576]
    // The per-subband stages' input borrows m_xr[0]: stereo processing has
    // read the requantized lines by then, and the next granule writes them
    // all anew.
    float *m_pHybridIn = nullptr;
    float *m_pSynthesisIn = nullptr;
    // The per-subband stages' output; each subband leaves its previous one.
    float *m_pHybridOut = nullptr;
    int32_t m_storedBytes = 0;
    float *m_pOverlap = nullptr;
    int32_t m_antialiasReady = 0;
    float m_cs[8];
    float m_ca[8];
    int32_t m_imdctReady = 0;
    // Per channel: the overlap is zero from this subband on (a multiple of
    // 4, or 32 when not known).
    int32_t m_overlapSubbands[2] = {32, 32};
    // Channels of the latest frame whose granules were decoded (0: none
    // yet); a two-channel frame after single-channel ones first clears the
    // state channel 1 carries.
    int32_t m_lastChannels = 0;

    void SilenceChannelOne();
    // The hybrid filter and synthesis of one channel and granule through the
    // per-subband stages and m_pHybridIn/m_pHybridOut.
    void SynthesizeChannelBySubbands(int32_t ch, const GranuleInfo *gi);
};
