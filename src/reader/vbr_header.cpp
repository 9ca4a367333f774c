#include "reader/vbr_header.h"

#include <cstring>

namespace mpareader {

namespace {

uint32_t Be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t Be16(const uint8_t *p) { return (uint32_t(p[0]) << 8) | p[1]; }

// CRC-16 (polynomial 0x8005, reflected, initial 0) of the encoder tag,
// going on from crc.
uint16_t TagCrc(const uint8_t *p, size_t n, uint16_t crc = 0) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

const size_t kLameTagBytes = 36;
// Where a two-channel MPEG-1 frame's check word ends; some muxers check
// that many bytes of every frame, the word's own two taken as zero.
const size_t kFixedCheckBytes = 190;

// The check word covers the frame up to the word itself, as LAME writes
// it, or (ffmpeg's muxer) 190 bytes with the word as zero: the frame's
// (length of them), then zeros where the frame is shorter. The two are the
// same bytes for a two-channel MPEG-1 frame, other ones elsewhere.
bool CheckWordMatches(const uint8_t *frame, size_t length, size_t word) {
    const uint16_t stored = uint16_t(Be16(frame + word));
    const uint16_t before = TagCrc(frame, word);
    if (before == stored)
        return true;
    if (word + 2 > kFixedCheckBytes)
        return false;
    static const uint8_t kZeros[kFixedCheckBytes] = {};
    const size_t own = length < kFixedCheckBytes ? length : kFixedCheckBytes;
    uint16_t fixed = TagCrc(kZeros, 2, before);
    fixed = TagCrc(frame + word + 2, own - word - 2, fixed);
    fixed = TagCrc(kZeros, kFixedCheckBytes - own, fixed);
    return fixed == stored;
}

void ParseLameTag(const uint8_t *frame, size_t length, size_t at, VbrHeader *v) {
    if (at + kLameTagBytes > length)
        return;
    const uint8_t *t = frame + at;
    for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] >= 0x7F)
            return;
    // A tag whose check word matches neither form is not taken: its delay
    // and padding may be anything.
    if (!CheckWordMatches(frame, length, at + 34))
        return;
    size_t n = 0;
    while (n < 9 && t[n] >= 0x20 && t[n] < 0x7F)
        ++n;
    while (n > 0 && t[n - 1] == ' ')
        --n;
    std::memcpy(v->encoder, t, n);
    v->encoder[n] = 0;
    v->hasLame = true;
    v->delay = int32_t((uint32_t(t[21]) << 4) | (t[22] >> 4));
    v->padding = int32_t((uint32_t(t[22] & 0x0F) << 8) | t[23]);
}

bool ParseXing(const uint8_t *frame, size_t length, size_t at, VbrHeader *v) {
    if (at + 8 > length)
        return false;
    const uint8_t *p = frame + at;
    if (std::memcmp(p, "Xing", 4) != 0 && std::memcmp(p, "Info", 4) != 0)
        return false;
    v->kind = p[0] == 'X' ? VbrHeader::kXing : VbrHeader::kInfo;
    const uint32_t flags = Be32(p + 4);
    size_t pos = at + 8;
    // A field is present only when its flag is set, so pos moves on by what was found. A count of
    // 0 is treated as not given.
    if (flags & 1) {
        if (pos + 4 > length)
            return true;
        v->frames = Be32(frame + pos);
        v->hasFrames = v->frames > 0;
        pos += 4;
    }
    if (flags & 2) {
        if (pos + 4 > length)
            return true;
        v->bytes = Be32(frame + pos);
        v->hasBytes = v->bytes > 0;
        pos += 4;
    }
    if (flags & 4) {
        if (pos + 100 > length)
            return true;
        std::memcpy(v->toc, frame + pos, 100);
        v->hasToc = true;
        pos += 100;
    }
    if (flags & 8)
        pos += 4; // quality
    ParseLameTag(frame, length, pos, v);
    return true;
}

} // namespace

bool HasVbrHeader(const uint8_t *frame, size_t length, const FrameInfo &h) {
    if (h.layer != 3 || length < 4)
        return false;
    const size_t sideInfo = static_cast<size_t>(SideInfoBytes(h));
    auto xing = [&](size_t at) {
        return at + 8 <= length && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0);
    };
    return xing(4 + sideInfo) || (h.protection && xing(6 + sideInfo)) ||
           (4 + 32 + 26 <= length && std::memcmp(frame + 4 + 32, "VBRI", 4) == 0);
}

VbrHeader ParseVbrHeader(const uint8_t *frame, size_t length, const FrameInfo &h) {
    VbrHeader v;
    if (h.layer != 3 || length < 4)
        return v;
    const size_t sideInfo = static_cast<size_t>(SideInfoBytes(h));
    if (ParseXing(frame, length, 4 + sideInfo, &v))
        return v;
    // Some encoders count the check word in.
    if (h.protection && ParseXing(frame, length, 6 + sideInfo, &v))
        return v;
    // VBRI stands 32 bytes behind the frame header whatever the side information's size.
    // HasVbrHeader must look in the same places as this.
    const size_t at = 4 + 32;
    if (at + 26 <= length && std::memcmp(frame + at, "VBRI", 4) == 0) {
        v.kind = VbrHeader::kVbri;
        v.bytes = Be32(frame + at + 10);
        v.hasBytes = v.bytes > 0;
        v.frames = Be32(frame + at + 14);
        v.hasFrames = v.frames > 0;
    }
    return v;
}

TrimWindow GaplessWindow(const VbrHeader &v, const FrameInfo &h) {
    TrimWindow w;
    if (!v.hasLame || !v.hasFrames || h.layer != 3)
        return w;
    // 100 frames of 1152 samples give 115200; a delay of 576 and a padding of 1104 leave 113520 to
    // keep.
    const uint64_t decoded = uint64_t(v.frames) * uint64_t(h.samples);
    const uint64_t cut = uint64_t(v.delay) + uint64_t(v.padding);
    if (cut >= decoded)
        return w; // a tag that contradicts its own frame count
    // The decoder's own delay shifts where the kept samples start, not how many there are.
    w.skip = uint64_t(v.delay) + kLayer3DecoderDelay;
    w.keep = decoded - cut;
    return w;
}

} // namespace mpareader
