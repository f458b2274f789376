// Context model of a frame: header, CRC, side information, scale factors and
// the main data bits kept as they are.
#include "frame_model.h"

namespace tarnmp3 {

FrameModel::FrameModel() = default;

// Codes count bits one at a time, each with the eight bits before it as context. The history lives
// in main_history_ and runs on from call to call, across both gap_ and raw_, so encoder and
// decoder must make the same calls in the same order.
template <class Side>
void FrameModel::code_main_bits(Side& side, AdaptiveBit* ctx, uint64_t count) {
    uint32_t h = main_history_;
    for (uint64_t i = 0; i < count; ++i) {
        int bit = 0;
        if constexpr (Side::encoding) bit = int(side.main->read(1));
        bit = side.bit(ctx[h & 255], bit);
        if constexpr (!Side::encoding) side.main->put(uint32_t(bit), 1);
        h = (h << 1) | uint32_t(bit);
        // Tested once every 1024 bits, so a wrong count from damaged input cannot keep the loop
        // running long after the data has run out.
        if ((i & 1023) == 1023 && side.exhausted()) {
            side.damaged = true;
            break;
        }
    }
    main_history_ = h;
}

// Codes the bitrate and padding of each header on their own and the rest as one "same as before"
// bit. When decoding, the values taken from h are placeholders, and the results of the side calls
// are what counts.
template <class Side>
bool FrameModel::code_header(Side& side, CoderState& state, FrameHeader& h) {
    const FrameHeader& p = state.previous_header;
    int bitrate = code_tree(side, bitrate_[p.bitrate_index()], 4, h.bitrate_index());
    // The padding context is the last nine padding bits, plus 512 when the bitrate has just
    // changed, which makes 1024 contexts.
    int changed = bitrate != p.bitrate_index() ? 512 : 0;
    int pad = side.bit(padding_[(state.padding_history & 511) | changed], h.padding());
    state.padding_history = (state.padding_history << 1) | uint32_t(pad);
    // 0x0D keeps the sample rate and the lowest bit of byte 2 and leaves out bitrate and padding,
    // which are already coded.
    int same = h.bytes[1] == p.bytes[1] && (h.bytes[2] & 0x0D) == (p.bytes[2] & 0x0D) && h.bytes[3] == p.bytes[3];
    same = side.bit(header_same_[0], same);
    uint8_t b1 = p.bytes[1], rest2 = uint8_t(p.bytes[2] & 0x0D), b3 = p.bytes[3];
    if (!same) {
        b1 = uint8_t(0xFA | side.direct(h.bytes[1] & 1u, 1));
        rest2 = uint8_t(side.direct((h.bytes[2] >> 2) & 3u, 2) << 2);
        rest2 = uint8_t(rest2 | side.direct(h.bytes[2] & 1u, 1));
        b3 = uint8_t(side.direct(h.bytes[3], 8));
    }
    h.bytes[0] = 0xFF;
    h.bytes[1] = b1;
    h.bytes[2] = uint8_t((bitrate << 4) | (pad << 1) | rest2);
    h.bytes[3] = b3;
    // p refers to this same object, so it may be replaced only after the last use of p.
    state.previous_header = h;
    // Damaged input can decode to bitrate 0 or 15 or to sample rate 3; the caller must stop then,
    // before frame_length() divides by a zero rate.
    return h.valid();
}

// Codes the fields of one granule against prev, the granule before it in the same channel. The
// results collect in c and replace g at the end, so the fields of the branch not taken end up
// zero, as read_side_info leaves them. The length is coded only on request; otherwise g keeps the
// one it came with.
template <class Side>
void FrameModel::code_granule_info(Side& side, const GranuleInfo& prev, GranuleInfo& g, bool coded_length) {
    GranuleInfo c;
    c.part2_3_length = coded_length ? uint16_t(side.direct(g.part2_3_length, 12)) : g.part2_3_length;
    // Block switching first: it decides how the other fields move.
    int ws_prev = prev.window_switching;
    c.window_switching = uint8_t(side.bit(window_switching_[ws_prev * 4 + prev.block_type], g.window_switching));
    int regions = 3;
    if (c.window_switching) {
        c.block_type = uint8_t(code_tree(side, block_type_[prev.block_type], 2, g.block_type));
        c.mixed_block = uint8_t(side.bit(mixed_block_[prev.mixed_block], g.mixed_block));
        regions = 2;
    }
    const int change = ws_prev * 2 + c.window_switching;
    int bv = prev.big_values + code_signed(side, big_values_[change], g.big_values - prev.big_values);
    int gain = prev.global_gain + code_signed(side, global_gain_[change], g.global_gain - prev.global_gain);
    // Decoded differences can lead out of the 9-bit and 8-bit fields, such as 500 + 20 for
    // big_values. Zeros stand in so the rest can go on with valid indexes until code_frame sees
    // the damaged flag.
    if (bv < 0 || bv > 511 || gain < 0 || gain > 255) {
        side.damaged = true;
        bv = 0;
        gain = 0;
    }
    c.big_values = uint16_t(bv);
    c.global_gain = uint8_t(gain);
    c.scalefac_compress = uint8_t(code_tree(side, scalefac_compress_[prev.scalefac_compress], 4, g.scalefac_compress));
    for (int r = 0; r < regions; ++r)
        c.table_select[r] = uint8_t(code_tree(side, table_select_[r][prev.table_select[r]], 5, g.table_select[r]));
    if (c.window_switching) {
        for (int w = 0; w < 3; ++w)
            c.subblock_gain[w] = uint8_t(code_tree(side, subblock_gain_[w][prev.subblock_gain[w]], 3, g.subblock_gain[w]));
    } else {
        c.region0_count = uint8_t(code_tree(side, region0_[prev.region0_count], 4, g.region0_count));
        c.region1_count = uint8_t(code_tree(side, region1_[prev.region1_count], 3, g.region1_count));
    }
    c.preflag = uint8_t(side.bit(preflag_[prev.preflag], g.preflag));
    c.scalefac_scale = uint8_t(side.bit(scalefac_scale_[prev.scalefac_scale], g.scalefac_scale));
    c.count1_table = uint8_t(side.bit(count1_table_[prev.count1_table], g.count1_table));
    g = c;
}

template <class Side>
void FrameModel::code_scalefactors(Side& side, const ChannelHistory& prev, const GranuleInfo& g, int gr,
                                   const uint8_t scfsi[4], GranuleValues& v) {
    ScalefactorLayout layout;
    scalefactor_layout(g, gr, scfsi, layout);
    // Maps a former value of 0 to 15 to classes 0 to 7, so 9 gives class 6; 16 means there is
    // nothing to compare with and gets class 8 for itself.
    static const uint8_t kClass[17] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8};
    bool comparable = prev.scalefactors_valid && prev.short_blocks == g.short_blocks();
    int before = 4;  // the band coded before this one, 4 for none
    for (int i = 0; i < layout.count; ++i) {
        int slot = layout.slot[i];
        int len = layout.length[i];
        int pred = comparable ? prev.scalefactor[slot] : 16;
        // len - 1 is a valid index because scalefactor_layout lists no slot of length zero.
        int value = code_tree(side, scalefactor_[len - 1][slot][kClass[pred]][before], len, v.scalefactor[slot]);
        v.scalefactor[slot] = uint8_t(value);
        before = std::min(value, 3);
    }
}

// Codes a frame in a fixed order: header, CRC, side information, then main data. Each step may use
// only what came before it, since the decoder knows no more than that. A false result leaves the
// state and the contexts part way through a frame, so coding cannot go on from there.
template <class Side>
bool FrameModel::code_frame(Side& side, CoderState& state, FrameData& frame) {
    if (!code_header(side, state, frame.header)) return false;
    const FrameHeader& h = frame.header;
    const int channels = h.channels();
    // Cannot wrap for a valid header: the shortest frame has 96 bytes and the longest prefix 38. A
    // frame of 417 bytes in stereo without CRC has 381 bytes, or 3048 bits, of main data.
    const uint64_t slot_bits = uint64_t(h.frame_length() - h.prefix_length()) * 8;
    SideInfo& si = frame.side;

    if (h.protected_by_crc()) {
        // A matching CRC costs one bit and brings no value with it; only a differing one is coded
        // in full.
        frame.crc_matches = side.bit(crc_ok_[0], frame.crc_matches);
        if (!frame.crc_matches) frame.crc = uint16_t(side.direct(frame.crc, 16));
    }

    frame.parsed = side.bit(parsed_[state.previous_parsed], frame.parsed);
    state.previous_parsed = frame.parsed;
    // Guesses that main data starts at the first whole byte after the data coded so far. With
    // covered_end at 1001 bits and the slot at byte 200, that is byte 126, so the guess is 74
    // bytes back. The limit of 511 is what nine bits can hold.
    uint64_t aligned_end = (state.covered_end + 7) / 8;
    uint64_t slot_start = state.slot_start_bits / 8;
    int predicted = slot_start >= aligned_end ? int(std::min<uint64_t>(slot_start - aligned_end, 511)) : 0;
    int hit = frame.parsed ? side.bit(data_begin_predicted_[0], si.main_data_begin == predicted) : 0;
    si.main_data_begin = hit ? uint16_t(predicted) : uint16_t(side.direct(si.main_data_begin, 9));
    si.private_bits = uint8_t(code_tree(side, private_bits_, channels == 1 ? 5 : 3, si.private_bits));
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < 4; ++b) si.scfsi[ch][b] = uint8_t(side.bit(scfsi_[ch][b][b > 0 ? si.scfsi[ch][b - 1] : 0], si.scfsi[ch][b]));

    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            // In a frame that is not parsed the granules count as raw without a bit being spent,
            // and their lengths are then coded directly.
            bool raw = true;
            if (frame.parsed) raw = side.bit(granule_raw_[0], frame.raw[gr][ch]);
            frame.raw[gr][ch] = raw;
            code_granule_info(side, state.last_info[ch], si.granule[gr][ch], raw);
            state.last_info[ch] = si.granule[gr][ch];
        }
    }
    // Checked before the side information is used to place and size main data.
    if (side.damaged) return false;

    if (frame.parsed) {
        uint64_t back = uint64_t(si.main_data_begin) * 8;
        // main_data_begin counts bytes back from the slot. It may not reach before the start of
        // the run or into granule data already coded; both tests also keep the unsigned
        // differences from wrapping.
        if (back > state.slot_start_bits) return false;
        uint64_t start = state.slot_start_bits - back;
        if (start < state.covered_end) return false;
        // The reader goes back to the end of the covered data, so the gap starts at the same bit
        // on both sides. The decoder needs no such step, as it only appends.
        if constexpr (Side::encoding) side.main->seek(size_t(state.covered_end));
        code_main_bits(side, gap_, start - state.covered_end);
        uint64_t position = start;
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < channels; ++ch) {
                GranuleInfo& g = si.granule[gr][ch];
                ChannelHistory& hist = state.history[ch];
                if (frame.raw[gr][ch]) {
                    code_main_bits(side, raw_, g.part2_3_length);
                    // The values of a raw granule are unknown, so the next one may not be compared
                    // with it. coded_end stays, because it still describes what magnitude holds.
                    hist.valid = false;
                    hist.scalefactors_valid = false;
                    position += g.part2_3_length;
                    continue;
                }
                GranuleValues& v = frame.values[gr][ch];
                code_scalefactors(side, hist, g, gr, si.scfsi[ch], v);
                // Channel 0 of this granule is coded first, so channel 1 can look at its fresh
                // history.
                const ChannelHistory* other = ch == 1 ? &state.history[0] : nullptr;
                if (!code_spectrum(side, hist, other, g, h.sample_rate_index(), v)) return false;
                // The encoder passes over the bits, since the values are enough to rebuild them.
                // The decoder writes them again and learns the length only from that, so position
                // can move on only afterwards.
                if constexpr (Side::encoding) {
                    side.main->skip(g.part2_3_length);
                } else {
                    size_t written = 0;
                    if (!encode_granule(*side.main, g, gr, si.scfsi[ch], h.sample_rate_index(), v, written)) return false;
                    if (written > 4095) return false;
                    g.part2_3_length = uint16_t(written);
                }
                position += g.part2_3_length;
                ScalefactorLayout layout;
                scalefactor_layout(g, gr, si.scfsi[ch], layout);
                // Only coded slots are copied. Where granule 1 shares bands with granule 0, the
                // history keeps the values of granule 0.
                for (int k = 0; k < layout.count; ++k) hist.scalefactor[layout.slot[k]] = v.scalefactor[layout.slot[k]];
                hist.scalefactors_valid = true;
                hist.short_blocks = g.short_blocks();
                // Lines past the coded ones are zero: clear only what the
                // previous granule left there.
                const int now_end = g.big_values * 2 + v.count1_quads * 4;
                for (int k = 0; k < now_end; ++k) hist.magnitude[k + 1] = uint8_t(std::min(std::abs(v.line[k]), 255));
                for (int k = now_end; k < hist.coded_end; ++k) hist.magnitude[k + 1] = 0;
                hist.coded_end = now_end;
                hist.valid = true;
            }
        }
        // Moves only for parsed frames. The main data of other frames is picked up as a gap by the
        // next parsed frame or by code_final_gap.
        state.covered_end = position;
    } else {
        state.history[0].valid = state.history[1].valid = false;
        state.history[0].scalefactors_valid = state.history[1].scalefactors_valid = false;
    }
    state.slot_start_bits += slot_bits;
    return !side.damaged;
}

template <class Side>
bool FrameModel::code_final_gap(Side& side, CoderState& state, uint64_t total_bits) {
    // Without this test the difference below would wrap to a huge count.
    if (total_bits < state.covered_end) return false;
    if constexpr (Side::encoding) side.main->seek(size_t(state.covered_end));
    code_main_bits(side, gap_, total_bits - state.covered_end);
    state.covered_end = total_bits;
    return !side.damaged;
}

// The template bodies live in this file, so other files can link only to the versions named here;
// a new side type needs its own lines.
template bool FrameModel::code_frame(EncodeSide&, CoderState&, FrameData&);
template bool FrameModel::code_frame(DecodeSide&, CoderState&, FrameData&);
template bool FrameModel::code_final_gap(EncodeSide&, CoderState&, uint64_t);
template bool FrameModel::code_final_gap(DecodeSide&, CoderState&, uint64_t);

}  // namespace tarnmp3
