#include "stream/frame_header.h"

#include "stream/header_tables.h"

int32_t VersionRow(const FrameHeader &h) { return h.mpeg25 != 0 ? kMpeg25Row : (h.ID & 1); }

namespace {

constexpr int32_t SamplesPerFrameOf(int32_t ID, int32_t layer) {
    return layer == 1 ? 384 : layer == 3 && ID == 0 ? 576 : 1152;
}

constexpr int32_t BitsPerSlotOf(int32_t layer) { return layer == 1 ? 32 : 8; }

constexpr int64_t FrameSlots(int32_t row, int64_t kbps, int32_t sampling_frequency, int32_t samplesPerFrame,
                             int32_t bitsPerSlot) {
    const int64_t rate = kSamplingRatesHz[row == kMpeg25Row ? kMpeg25Row : (row & 1)][sampling_frequency & 3];
    // Integer form of samples / rate_kHz * bitrate / bitsPerSlot; equal for
    // every table combination.
    return rate != 0 ? samplesPerFrame * kbps * 1000 / (rate * bitsPerSlot) : 0;
}

// The largest free-format bit rates taken for frames, kbit/s, by layer: the
// top of the MPEG-1 table for Layers I and II, and 640 for Layer III, the
// highest that encoders write in free format (above the table's 320). The
// smallest is the lowest entry of any table.
const int32_t kFreeFormatMaxKbps[4] = {0, 448, 384, 640};
const int32_t kFreeFormatMinKbps = 8;

// The slots of every header of the tables at its layer's own frame size,
// [version row][layer][bitrate_index][sampling_frequency], worked out at
// compile time: finding a frame's length is a lookup, not a division.
struct FrameSlotTable {
    int16_t slots[3][4][16][4];
    constexpr void Fill() {
        for (int32_t row = 0; row < 3; ++row)
            for (int32_t layer = 1; layer < 4; ++layer)
                for (int32_t index = 0; index < 16; ++index)
                    for (int32_t sf = 0; sf < 4; ++sf)
                        slots[row][layer][index][sf] = static_cast<int16_t>(
                            FrameSlots(row, kBitrates[row == 1 ? 1 : 0][layer][index], sf,
                                       SamplesPerFrameOf(row == 1 ? 1 : 0, layer), BitsPerSlotOf(layer)));
    }
};
#ifdef MPEGAUDIO_TABLES_AT_START_UP
// The WebAssembly module fills it at start-up: its loop is smaller than the table.
FrameSlotTable kFrameSlots;
__attribute__((constructor)) void FillFrameSlots() { kFrameSlots.Fill(); }
#else
constexpr FrameSlotTable kFrameSlots = [] {
    FrameSlotTable t{};
    t.Fill();
    return t;
}();
#endif

} // namespace

int32_t LayerSamplesPerFrame(int32_t ID, int32_t layer) { return SamplesPerFrameOf(ID, layer); }

int32_t LayerBitsPerSlot(int32_t layer) { return BitsPerSlotOf(layer); }

int32_t HeaderFrameBytes(int32_t row, int32_t layer, int32_t bitrate_index, int32_t sampling_frequency,
                         int32_t padding_bit) {
    const int32_t l = layer & 3;
    const int32_t slots = kFrameSlots.slots[row == kMpeg25Row ? kMpeg25Row : (row & 1)][l][bitrate_index & 15]
                                           [sampling_frequency & 3] +
                          (padding_bit & 1);
    return l == 1 ? 4 * slots : slots;
}

int32_t FrameLengthBytes(int32_t row, int32_t layer, int32_t bitrate_index, int32_t sampling_frequency,
                         int32_t padding_bit, int32_t samplesPerFrame, int32_t bitsPerSlot) {
    const int32_t l = layer & 3;
    if (row >= 0 && row <= 2 && l != 0 && samplesPerFrame == SamplesPerFrameOf(row == 1 ? 1 : 0, l) &&
        bitsPerSlot == BitsPerSlotOf(l))
        return HeaderFrameBytes(row, l, bitrate_index, sampling_frequency, padding_bit);
    const int64_t kbps = kBitrates[row == 1 ? 1 : 0][l][bitrate_index & 15];
    const int64_t slots = FrameSlots(row, kbps, sampling_frequency, samplesPerFrame, bitsPerSlot) + (padding_bit & 1);
    return static_cast<int32_t>(slots * (bitsPerSlot / 8));
}

int32_t FreeFormatMinBytes(int32_t row, int32_t layer, int32_t sampling_frequency) {
    const int32_t spf = LayerSamplesPerFrame(row == 1 ? 1 : 0, layer);
    const int32_t bps = LayerBitsPerSlot(layer);
    const int64_t slots = FrameSlots(row, kFreeFormatMinKbps, sampling_frequency, spf, bps);
    // Never shorter than a header with its check word.
    const int64_t bytes = slots * (bps / 8);
    return static_cast<int32_t>(bytes > 6 ? bytes : 6);
}

int32_t FreeFormatMaxBytes(int32_t row, int32_t layer, int32_t sampling_frequency) {
    const int32_t spf = LayerSamplesPerFrame(row == 1 ? 1 : 0, layer);
    const int32_t bps = LayerBitsPerSlot(layer);
    const int64_t slots = FrameSlots(row, kFreeFormatMaxKbps[layer & 3], sampling_frequency, spf, bps) + 1;
    return static_cast<int32_t>(slots * (bps / 8));
}

bool IsSameStreamHeader(const uint8_t *first, const uint8_t *p) {
    if (p[0] != 0xFF)
        return false;
    // Sync, version, layer and protection.
    if (p[1] != first[1])
        return false;
    if ((p[2] & 0x0C) != (first[2] & 0x0C))
        return false;
    const int32_t index = p[2] >> 4;
    const bool free = (first[2] >> 4) == 0;
    return free ? index == 0 : (index != 0 && index != 15);
}
