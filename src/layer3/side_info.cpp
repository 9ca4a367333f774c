// Layer III side information and the main-data length of a frame.
#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"
#include "stream/bit_reader.h"

namespace {

// Window switching fixes the region split; the region boundary index
// region0_count + region1_count + 2 is then always 22, the spectrum's end.
void DeriveRegionCounts(GranuleInfo &gi) {
    if (gi.block_type == 2 && gi.mixed_block_flag == 0) {
        gi.region0_count = 8;
        gi.region1_count = 12;
    } else if (gi.block_type != 0) {
        gi.region0_count = 7;
        gi.region1_count = 13;
    } else {
        gi.region1_count = 20 - gi.region0_count;
    }
}

// The side information's fields through a window over the frame's bytes:
// one 8-byte load per field rather than a refill per byte; the reader ends
// where reading them one by one would have left it.
class CFields {
public:
    explicit CFields(CBitReader &reader) : m_window(reader) {}
    int32_t ReadBits(int32_t n) { return static_cast<int32_t>(m_window.Read(n)); }
    uint32_t ReadBit() { return static_cast<uint32_t>(m_window.Read(1)); }

private:
    CBitWindow m_window;
};

// The fields shared by both versions from part2_3_length through the region
// counts; scalefac_compress is 4 bits wide in MPEG-1 and 9 in LSF.
// Returns false for the illegal window switching with block_type 0.
bool ReadGranuleHead(CFields &reader, GranuleInfo &gi, int32_t compressBits) {
    gi.part2_3_length = reader.ReadBits(12);
    gi.big_values = reader.ReadBits(9);
    gi.global_gain = reader.ReadBits(8);
    gi.scalefac_compress = reader.ReadBits(compressBits);
    gi.window_switching_flag = static_cast<int32_t>(reader.ReadBit());
    if (gi.window_switching_flag == 1) {
        gi.block_type = reader.ReadBits(2);
        gi.mixed_block_flag = static_cast<int32_t>(reader.ReadBit());
        gi.table_select[0] = reader.ReadBits(5);
        gi.table_select[1] = reader.ReadBits(5);
        for (int32_t w = 0; w < 3; ++w)
            gi.subblock_gain[w] = reader.ReadBits(3);
        DeriveRegionCounts(gi);
        return gi.block_type != 0;
    }
    for (int32_t r = 0; r < 3; ++r)
        gi.table_select[r] = reader.ReadBits(5);
    gi.region0_count = reader.ReadBits(4);
    gi.region1_count = reader.ReadBits(3);
    gi.block_type = 0;
    return true;
}

} // namespace

void CLayer3Decoder::ReadSideInfo() {
    CFields reader(m_reader);
    m_sideInfo.main_data_begin = reader.ReadBits(9);
    m_sideInfo.private_bits = reader.ReadBits(m_channels == 1 ? 5 : 3);
    for (int32_t c = 0; c < m_channels; ++c)
        for (int32_t k = 0; k < 4; ++k)
            m_sideInfo.ch[c].scfsi[k] = static_cast<int32_t>(reader.ReadBit());
    for (int32_t g = 0; g < 2; ++g) {
        for (int32_t c = 0; c < m_channels; ++c) {
            GranuleInfo &gi = m_sideInfo.ch[c].gr[g];
            ReadGranuleHead(reader, gi, 4);
            gi.preflag = static_cast<int32_t>(reader.ReadBit());
            gi.scalefac_scale = static_cast<int32_t>(reader.ReadBit());
            gi.count1table_select = static_cast<int32_t>(reader.ReadBit());
        }
    }
}

void CLayer3Decoder::ReadSideInfoLsf() {
    CFields reader(m_reader);
    m_sideInfo.main_data_begin = reader.ReadBits(8);
    m_sideInfo.private_bits = reader.ReadBits(m_channels == 1 ? 1 : 2);
    for (int32_t c = 0; c < m_channels; ++c) {
        GranuleInfo &gi = m_sideInfo.ch[c].gr[0];
        if (!ReadGranuleHead(reader, gi, 9))
            LatchError(m_pError, MPEGAUDIO_E_BLOCKTYPE);
        gi.scalefac_scale = static_cast<int32_t>(reader.ReadBit());
        gi.count1table_select = static_cast<int32_t>(reader.ReadBit());
    }
}

int32_t CLayer3Decoder::GetMainDataLength() {
    const FrameHeader &h = *m_pHeader;
    // The frame's bytes (measured for free format) less header, check word
    // and side information.
    int32_t n = m_frameBytes - 4;
    if (h.ID == 1)
        n -= m_channels == 1 ? 17 : 32;
    else
        n -= m_channels == 1 ? 9 : 17;
    if (h.error_protection == 1)
        n -= 2;
    return n;
}
