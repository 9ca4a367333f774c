// Layer III side information records.
#pragma once

#include <cstdint>

struct GranuleInfo {
    int32_t part2_3_length;
    int32_t big_values;
    int32_t global_gain;
    int32_t scalefac_compress;
    int32_t window_switching_flag;
    int32_t block_type;
    int32_t mixed_block_flag;
    // Window switching reads only entries 0 and 1, leaving entry 2 as it was.
    int32_t table_select[3];
    int32_t subblock_gain[3];
    int32_t region0_count;
    int32_t region1_count;
    // Read for MPEG-1 only; ReadSideInfoLsf leaves it untouched.
    int32_t preflag;
    int32_t scalefac_scale;
    int32_t count1table_select;
};

struct ChannelSideInfo {
    int32_t scfsi[4];
    // LSF fills gr[0] alone; MPEG-1 fills both.
    GranuleInfo gr[2];
};

struct SideInfo {
    int32_t main_data_begin;
    int32_t private_bits;
    ChannelSideInfo ch[2];
};
