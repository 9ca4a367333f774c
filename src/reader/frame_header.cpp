/*
 * Decodes the fields of a frame header and derives byte sizes from them. ParseFrameHeader has to
 * succeed first, since the other functions divide by its rate and index by its layer. A bit rate
 * of 0 marks free format, whose size comes from the caller's slot count.
 */
#include "reader/frame_header.h"

namespace mpareader {

namespace {

// kbit/s by [MPEG-1][layer - 1][index]; MPEG-2 and 2.5 share a row set.
const int32_t kKbps[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
// Rows run MPEG-1, 2, 2.5, whereas kKbps holds MPEG-1 second.
const int32_t kRatesHz[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// The decoder takes free-format frames up to these rates, kbit/s by layer,
// and down to 8 kbit/s.
const int32_t kFreeMaxKbps[4] = {0, 448, 384, 640};

int32_t Slots(const FrameInfo &h, int64_t kbps) {
    // Rounds down: 1152 samples at 128 kbit/s and 44100 Hz make 417.96, so 417 slots; a set
    // padding bit adds one.
    return static_cast<int32_t>(int64_t(h.samples) * kbps * 1000 / (int64_t(h.rateHz) * 8 * h.slotBytes));
}

} // namespace

bool ParseFrameHeader(const uint8_t *p, FrameInfo *out) {
    if (p[0] != 0xFF)
        return false;
    int32_t version;
    // The mask keeps three sync bits and both version bits; the reserved version, 0xE8, matches no
    // branch.
    if ((p[1] & 0xF8) == 0xF8)
        version = 10;
    else if ((p[1] & 0xF8) == 0xF0)
        version = 20;
    else if ((p[1] & 0xF8) == 0xE0)
        version = 25;
    else
        return false;
    const int32_t layerCode = (p[1] >> 1) & 3;
    const int32_t index = p[2] >> 4;
    const int32_t sf = (p[2] >> 2) & 3;
    // Layer code 0 or rate code 3 would index past the tables below.
    if (layerCode == 0 || index == 15 || sf == 3 || (version == 25 && layerCode != 1))
        return false;
    FrameInfo h;
    h.version = version;
    h.layer = 4 - layerCode;
    h.protection = (p[1] & 1) == 0 ? 1 : 0;
    h.bitrateIndex = index;
    h.kbps = kKbps[version == 10 ? 1 : 0][h.layer - 1][index];
    h.rateHz = kRatesHz[version == 10 ? 0 : version == 20 ? 1 : 2][sf];
    h.padding = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    h.channels = h.mode == 3 ? 1 : 2;
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && version != 10) ? 576 : 1152;
    h.slotBytes = h.layer == 1 ? 4 : 1;
    *out = h;
    return true;
}

int32_t FrameBytes(const FrameInfo &h, int32_t freeSlots) {
    if (h.kbps == 0)
        return freeSlots > 0 ? (freeSlots + h.padding) * h.slotBytes : 0;
    return (Slots(h, h.kbps) + h.padding) * h.slotBytes;
}

bool SameStream(const FrameInfo &a, const FrameInfo &b) {
    // Bit rate and channel mode may differ between frames of one stream.
    return a.version == b.version && a.layer == b.layer && a.rateHz == b.rateHz && (a.kbps == 0) == (b.kbps == 0);
}

int32_t FreeFormatMinBytes(const FrameInfo &h) {
    const int32_t bytes = Slots(h, 8) * h.slotBytes;
    return bytes > 6 ? bytes : 6;
}

// The extra slot is for padding: Layer III at 8000 Hz gives 5760 + 1 bytes.
int32_t FreeFormatMaxBytes(const FrameInfo &h) { return (Slots(h, kFreeMaxKbps[h.layer]) + 1) * h.slotBytes; }

int32_t SideInfoBytes(const FrameInfo &h) {
    if (h.version == 10)
        return h.channels == 1 ? 17 : 32;
    // Smaller because these frames hold one granule, not two.
    return h.channels == 1 ? 9 : 17;
}

} // namespace mpareader
