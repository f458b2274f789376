// Context model of a frame: header, CRC, side information, scale factors,
// spectrum and the main data bits kept as they are. Written once for both
// directions (see coding_side.h).
#pragma once

#include <algorithm>
#include <cstring>

#include "coding_side.h"
#include "frame.h"
#include "granule.h"
#include "huffman.h"

namespace tarnmp3 {

constexpr int kRiceShifts = 10;

struct FrameData {
    FrameHeader header;
    uint16_t crc = 0;
    bool crc_matches = true;  // the stored CRC is the one computed
    SideInfo side;
    bool parsed = false;   // granules lie inside the run and after earlier data
    bool raw[2][2] = {};   // granule kept as bits
    GranuleValues values[2][2];
};

struct ChannelHistory {
    bool valid = false;
    uint8_t magnitude[kLines + 3] = {};  // line i at i + 1, clamped to 255; zero lines around
    int coded_end = 0;                   // magnitudes past this line are zero
    bool scalefactors_valid = false;
    bool short_blocks = false;
    uint8_t scalefactor[kScalefactorSlots] = {};
};

struct CoderState {
    FrameHeader previous_header;
    uint32_t padding_history = 0;
    int previous_parsed = 1;
    uint64_t slot_start_bits = 0;  // where this frame's main data slot begins
    uint64_t covered_end = 0;      // end of the granule data coded so far
    ChannelHistory history[2];
    GranuleInfo last_info[2];
};

class FrameModel {
public:
    FrameModel();

    // Codes one frame. Encoding: frame is complete and side.main reads the
    // joined main data. Decoding: fills frame and appends its main data bits
    // to side.main; frame.side gets the part2_3_length values of the rebuilt
    // granules. False on damaged data.
    template <class Side>
    bool code_frame(Side& side, CoderState& state, FrameData& frame);

    // Bits of the main data after the last granule of the run.
    template <class Side>
    bool code_final_gap(Side& side, CoderState& state, uint64_t total_bits);

private:
    template <class Side>
    bool code_header(Side& side, CoderState& state, FrameHeader& h);
    template <class Side>
    void code_granule_info(Side& side, const GranuleInfo& prev, GranuleInfo& g, bool coded_length);
    template <class Side>
    void code_scalefactors(Side& side, const ChannelHistory& prev, const GranuleInfo& g, int gr,
                           const uint8_t scfsi[4], GranuleValues& v);
    template <class Side>
    bool code_spectrum(Side& side, const ChannelHistory& prev, const ChannelHistory* other, const GranuleInfo& g,
                       int sample_rate_index, GranuleValues& v);
    template <class Side>
    int code_rice(Side& side, int shift, int m);
    template <class Side>
    void code_main_bits(Side& side, AdaptiveBit* ctx, uint64_t count);

    // Header
    AdaptiveBit bitrate_[16][16];
    AdaptiveBit padding_[1024];
    AdaptiveBit header_same_[2];
    AdaptiveBit crc_ok_[2];
    AdaptiveBit parsed_[2];
    AdaptiveBit data_begin_predicted_[2];
    AdaptiveBit private_bits_[32];
    AdaptiveBit scfsi_[2][4][2];
    AdaptiveBit granule_raw_[2];
    // Granule side information
    SignedModel big_values_[4];   // [previous window switching * 2 + this one]
    SignedModel global_gain_[4];
    AdaptiveBit scalefac_compress_[16][16];
    AdaptiveBit window_switching_[8];
    AdaptiveBit block_type_[4][4];
    AdaptiveBit mixed_block_[2];
    AdaptiveBit table_select_[3][32][32];
    AdaptiveBit subblock_gain_[3][8][8];
    AdaptiveBit region0_[16][16];
    AdaptiveBit region1_[8][8];
    AdaptiveBit preflag_[2];
    AdaptiveBit scalefac_scale_[2];
    AdaptiveBit count1_table_[2];
    SignedModel count1_quads_[2];
    AdaptiveBit tail_present_[2];
    NumberModel tail_length_;
    // Scale factors: [length - 1][slot][previous granule's class][band before][tree node]
    AdaptiveBit scalefactor_[4][kScalefactorSlots][9][5][16];
    // Spectrum
    AdaptiveBit zero_[8][4][2][8][8];  // [class][position][at end][neighbours][lower lines]
    AdaptiveBit greater_[8][4][2][8][8][16];  // [class][position][at end][neighbours][lower lines][k - 1]
    NumberModel large_[8][8];
    struct RiceModel {
        AdaptiveBit unary[15];
        NumberModel beyond;
        AdaptiveBit top[4];
    };
    RiceModel rice_[kRiceShifts];
    AdaptiveBit quad_any_[2][4][3][4];
    AdaptiveBit quad_[2][4][4][4];
    // Main data kept as bits
    AdaptiveBit gap_[256];
    AdaptiveBit raw_[256];
    uint32_t main_history_ = 0;
};

}  // namespace tarnmp3
