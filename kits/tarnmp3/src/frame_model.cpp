#include "frame_model.h"

namespace tarnmp3 {

namespace {

// Coarse magnitude classes for context selection.
int bucket(int x) {
    static const uint8_t kBuckets[16] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7};
    return kBuckets[std::min(x, 15)];
}

// bucket() of sums of two magnitudes (each at most 255), as one lookup.
struct PairBuckets {
    uint8_t entry[511];
    PairBuckets() {
        for (int x = 0; x < 511; ++x) entry[x] = uint8_t(bucket(x));
    }
};
const PairBuckets kPairBuckets;

struct PositionBuckets {
    uint8_t entry[kLines];
    PositionBuckets() {
        for (int i = 0; i < kLines; ++i) entry[i] = uint8_t(i < 8 ? 0 : i < 32 ? 1 : i < 128 ? 2 : 3);
    }
};
const PositionBuckets kPositionBuckets;
const int kPlaceEnd[4] = {8, 32, 128, kLines};  // first line after each position bucket

// Tables of one size class share their statistics: the encoder picks the
// table from the region's largest value.
int table_class(int table) {
    static const uint8_t kClass[32] = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5,
                                       6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
    return kClass[table & 31];
}

constexpr int kUnaryLimit = 7;
constexpr int kRiceFloor = 4;  // neighbours from 1 << kRiceFloor up use the Rice code


const uint8_t kNoMagnitudes[kLines + 3] = {};

// Signs of MP3 spectra are as good as random: they go as plain bits, many at
// a time, after the magnitudes. Decoding leaves magnitudes in line[] and
// turns the negative ones round here.
template <class Side>
void code_signs(Side& side, int16_t* line, const int16_t* lines, int count) {
    for (int k = 0; k < count; k += 16) {
        int n = std::min(16, count - k);
        uint32_t bits = 0;
        for (int j = 0; j < n; ++j) bits = (bits << 1) | (line[lines[k + j]] < 0 ? 1u : 0u);
        bits = side.direct(bits, n);
        if constexpr (!Side::encoding) {
            for (int j = n - 1; j >= 0; --j, bits >>= 1)
                if (bits & 1) line[lines[k + j]] = int16_t(-line[lines[k + j]]);
        }
    }
}

}  // namespace

FrameModel::FrameModel() = default;

template <class Side>
void FrameModel::code_main_bits(Side& side, AdaptiveBit* ctx, uint64_t count) {
    uint32_t h = main_history_;
    for (uint64_t i = 0; i < count; ++i) {
        int bit = 0;
        if constexpr (Side::encoding) bit = int(side.main->read(1));
        bit = side.bit(ctx[h & 255], bit);
        if constexpr (!Side::encoding) side.main->put(uint32_t(bit), 1);
        h = (h << 1) | uint32_t(bit);
        if ((i & 1023) == 1023 && side.exhausted()) {
            side.damaged = true;
            break;
        }
    }
    main_history_ = h;
}

template <class Side>
bool FrameModel::code_header(Side& side, CoderState& state, FrameHeader& h) {
    const FrameHeader& p = state.previous_header;
    int bitrate = code_tree(side, bitrate_[p.bitrate_index()], 4, h.bitrate_index());
    int changed = bitrate != p.bitrate_index() ? 512 : 0;
    int pad = side.bit(padding_[(state.padding_history & 511) | changed], h.padding());
    state.padding_history = (state.padding_history << 1) | uint32_t(pad);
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
    state.previous_header = h;
    return h.valid();
}

template <class Side>
void FrameModel::code_granule_info(Side& side, const GranuleInfo& prev, GranuleInfo& g, bool coded_length) {
    GranuleInfo c;
    c.part2_3_length = coded_length ? uint16_t(side.direct(g.part2_3_length, 12)) : g.part2_3_length;
    int ws_prev = prev.window_switching;
    int bv = prev.big_values + code_signed(side, big_values_[ws_prev], g.big_values - prev.big_values);
    int gain = prev.global_gain + code_signed(side, global_gain_[ws_prev], g.global_gain - prev.global_gain);
    if (bv < 0 || bv > 511 || gain < 0 || gain > 255) {
        side.damaged = true;
        bv = 0;
        gain = 0;
    }
    c.big_values = uint16_t(bv);
    c.global_gain = uint8_t(gain);
    c.scalefac_compress = uint8_t(code_tree(side, scalefac_compress_[prev.scalefac_compress], 4, g.scalefac_compress));
    c.window_switching = uint8_t(side.bit(window_switching_[ws_prev * 4 + prev.block_type], g.window_switching));
    int regions = 3;
    if (c.window_switching) {
        c.block_type = uint8_t(code_tree(side, block_type_[prev.block_type], 2, g.block_type));
        c.mixed_block = uint8_t(side.bit(mixed_block_[prev.mixed_block], g.mixed_block));
        regions = 2;
    }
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
    bool comparable = prev.scalefactors_valid && prev.short_blocks == g.short_blocks();
    for (int i = 0; i < layout.count; ++i) {
        int slot = layout.slot[i];
        int len = layout.length[i];
        int pred = comparable ? prev.scalefactor[slot] : 16;
        v.scalefactor[slot] = uint8_t(code_tree(side, scalefactor_[len - 1][slot][pred], len, v.scalefactor[slot]));
    }
}

// Magnitude m >= 1 as (m - 1) >> shift in unary (a number past 15) and the
// low bits, the leading one modelled.
template <class Side>
int FrameModel::code_rice(Side& side, int shift, int m) {
    RiceModel& model = rice_[shift];
    uint32_t v = uint32_t(m - 1);
    uint32_t high = v >> shift;
    uint32_t q = 0;
    while (q < 15 && side.bit(model.unary[q], q < high)) ++q;
    if (q == 15) q += code_number(side, model.beyond, high - 15);
    uint32_t low = 0;
    if (shift > 0) {
        int top = side.bit(model.top[std::min<uint32_t>(q, 3)], int((v >> (shift - 1)) & 1));
        low = uint32_t(top);
        if (shift > 1) low = (low << (shift - 1)) | side.direct(v & ((1u << (shift - 1)) - 1), shift - 1);
    }
    uint64_t result = ((uint64_t(q) << shift) | low) + 1;
    return result > 65535 ? 65535 : int(result);
}

template <class Side>
bool FrameModel::code_spectrum(Side& side, const ChannelHistory& prev, const ChannelHistory* other,
                               const GranuleInfo& g, int sample_rate_index, GranuleValues& v) {
    Regions r;
    if (!granule_regions(g, sample_rate_index, r)) return false;
    // P, O: magnitudes of the previous granule of this channel and of the
    // other channel's granule; M: this granule's so far. All may be read one
    // line before the start, P and O two lines past the end.
    const uint8_t* P = (prev.valid ? prev.magnitude : kNoMagnitudes) + 1;
    const uint8_t* O = (other && other->valid ? other->magnitude : kNoMagnitudes) + 1;
    uint8_t magnitudes[kLines + 2] = {};
    uint8_t* M = magnitudes + 2;
    // Neighbourhood in the previous granule and the other channel, clamped
    // for the context tables; plain loops the compiler vectorises.
    uint8_t near_big[kLines], near_one[kLines];
    for (int n = 0; n < r.big_end; ++n) {
        int sum = (2 * P[n] + P[n - 1] + P[n + 1] + 2 * O[n] + 1) >> 1;
        near_big[n] = uint8_t(std::min(sum, 15));
    }
    int16_t* line = v.line;
    int16_t signed_lines[kLines];
    int signs = 0;
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const int region_end_line = region_end(r, region);
        const PairTable& table = pair_table(g.table_select[region]);
        if (i < region_end_line && !table.usable) return false;
        if (!table.words) {
            for (; i < region_end_line; ++i) line[i] = 0;
            continue;
        }
        const int cls = table_class(g.table_select[region]);
        const int unary_cap = std::min(table.max_value, kUnaryLimit);
        const bool large_values = table.max_value > kUnaryLimit;
        while (i < region_end_line) {
            // Stretches of lines that share the position and end contexts.
            const int place = kPositionBuckets.entry[i];
            const int at_end = r.big_end - i <= 4;  // the last quadruple holds a value above one
            int stretch_end = std::min(region_end_line, kPlaceEnd[place]);
            if (!at_end) stretch_end = std::min(stretch_end, r.big_end - 4);
            AdaptiveBit(*zero)[8] = zero_[cls][place][at_end];
            AdaptiveBit(*greater_ctx)[8][16] = greater_[cls][place][at_end];
            for (; i < stretch_end; ++i) {
                const int lower = M[i - 1] + M[i - 2];
                const int qa = kPairBuckets.entry[lower];
                const int qb = bucket(near_big[i]);
                const int value = line[i];
                const int m = value < 0 ? -value : value;
                if (!side.bit(zero[qb][qa], m != 0)) {
                    line[i] = 0;
                    continue;
                }
                int k;
                if (large_values && lower >= (1 << kRiceFloor)) {
                    // Among large neighbours: Rice code, so that big values
                    // cost few decisions.
                    k = code_rice(side, std::min(int(std::bit_width(unsigned(lower) >> (kRiceFloor - 1))), kRiceShifts - 1), m);
                    if (k > table.max_value) return false;
                } else {
                    // Unary up to kUnaryLimit, then a number.
                    k = 1;
                    AdaptiveBit* greater = greater_ctx[qb][qa];
                    while (k < unary_cap && side.bit(greater[k - 1], m > k)) ++k;
                    if (k == kUnaryLimit && large_values) {
                        k += int(code_number(side, large_[cls][qa], uint32_t(m - kUnaryLimit)));
                        if (k > table.max_value) return false;
                    }
                }
                if constexpr (!Side::encoding) line[i] = int16_t(k);
                M[i] = uint8_t(std::min(k, 255));
                signed_lines[signs++] = int16_t(i);
            }
        }
    }

    const int big_end = r.big_end;
    int quads = prev.count1_quads + code_signed(side, count1_quads_[g.count1_table], v.count1_quads - prev.count1_quads);
    if (quads < 0 || big_end + quads * 4 > kLines) return false;
    v.count1_quads = quads;
    for (int n = big_end; n < big_end + quads * 4; ++n) near_one[n] = uint8_t(std::min(P[n] + O[n], 3));
    int previous_quad = 0;
    AdaptiveBit(*quad_lines)[4][4] = quad_[g.count1_table];
    for (int q = 0; q < quads; ++q) {
        int near_quad = std::min(near_one[i] + near_one[i + 1] + near_one[i + 2] + near_one[i + 3], 3);
        int any = line[i] | line[i + 1] | line[i + 2] | line[i + 3];
        const int left = quads - 1 - q;  // the region usually ends at its last non-zero quadruple
        const int place = left == 0 ? 0 : left == 1 ? 1 : left < 4 ? 2 : 3;
        any = side.bit(quad_any_[g.count1_table][place][previous_quad][near_quad], any != 0);
        if (!any) {
            for (int k = 0; k < 4; ++k) line[i + k] = 0;
            i += 4;
            previous_quad = 0;
            continue;
        }
        int count = 0;
        for (int k = 0; k < 4; ++k, ++i) {
            int nonzero = 1;
            if (k < 3 || count > 0) {
                int n = std::min(M[i - 1] + M[i - 2], 3);
                int near = near_one[i];
                nonzero = side.bit(quad_lines[n][near][k], line[i] != 0);
            }
            if constexpr (!Side::encoding) line[i] = int16_t(nonzero);
            M[i] = uint8_t(nonzero);
            if (nonzero) signed_lines[signs++] = int16_t(i);
            count += nonzero;
        }
        previous_quad = std::min(count, 2);
    }
    for (; i < kLines; ++i) line[i] = 0;
    code_signs(side, line, signed_lines, signs);

    int has_tail = side.bit(tail_present_[0], v.tail_length != 0);
    int tail = 0;
    if (has_tail) {
        tail = 1 + int(code_number(side, tail_length_, uint32_t(v.tail_length - 1)));
        if (tail > kMaxTailBits) return false;
    }
    if constexpr (!Side::encoding) {
        v.tail_length = tail;
        std::memset(v.tail, 0, sizeof v.tail);
    }
    uint32_t h = main_history_;
    for (int b = 0; b < tail; ++b) {
        int bit = (v.tail[b >> 3] >> (7 - (b & 7))) & 1;
        bit = side.bit(raw_[h & 255], bit);
        if constexpr (!Side::encoding) v.tail[b >> 3] |= uint8_t(bit << (7 - (b & 7)));
        h = (h << 1) | uint32_t(bit);
    }
    main_history_ = h;
    return true;
}

template <class Side>
bool FrameModel::code_frame(Side& side, CoderState& state, FrameData& frame) {
    if (!code_header(side, state, frame.header)) return false;
    const FrameHeader& h = frame.header;
    const int channels = h.channels();
    const uint64_t slot_bits = uint64_t(h.frame_length() - h.prefix_length()) * 8;
    SideInfo& si = frame.side;

    if (h.protected_by_crc()) {
        frame.crc_matches = side.bit(crc_ok_[0], frame.crc_matches);
        if (!frame.crc_matches) frame.crc = uint16_t(side.direct(frame.crc, 16));
    }

    frame.parsed = side.bit(parsed_[state.previous_parsed], frame.parsed);
    state.previous_parsed = frame.parsed;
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
            bool raw = true;
            if (frame.parsed) raw = side.bit(granule_raw_[0], frame.raw[gr][ch]);
            frame.raw[gr][ch] = raw;
            code_granule_info(side, state.last_info[ch], si.granule[gr][ch], raw);
            state.last_info[ch] = si.granule[gr][ch];
        }
    }
    if (side.damaged) return false;

    if (frame.parsed) {
        uint64_t back = uint64_t(si.main_data_begin) * 8;
        if (back > state.slot_start_bits) return false;
        uint64_t start = state.slot_start_bits - back;
        if (start < state.covered_end) return false;
        if constexpr (Side::encoding) side.main->seek(size_t(state.covered_end));
        code_main_bits(side, gap_, start - state.covered_end);
        uint64_t position = start;
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < channels; ++ch) {
                GranuleInfo& g = si.granule[gr][ch];
                ChannelHistory& hist = state.history[ch];
                if (frame.raw[gr][ch]) {
                    code_main_bits(side, raw_, g.part2_3_length);
                    hist.valid = false;
                    hist.scalefactors_valid = false;
                    position += g.part2_3_length;
                    continue;
                }
                GranuleValues& v = frame.values[gr][ch];
                code_scalefactors(side, hist, g, gr, si.scfsi[ch], v);
                const ChannelHistory* other = ch == 1 ? &state.history[0] : nullptr;
                if (!code_spectrum(side, hist, other, g, h.sample_rate_index(), v)) return false;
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
                for (int k = 0; k < layout.count; ++k) hist.scalefactor[layout.slot[k]] = v.scalefactor[layout.slot[k]];
                hist.scalefactors_valid = true;
                hist.short_blocks = g.short_blocks();
                // Lines past the coded ones are zero: clear only what the
                // previous granule left there.
                const int now_end = g.big_values * 2 + v.count1_quads * 4;
                for (int k = 0; k < now_end; ++k) hist.magnitude[k + 1] = uint8_t(std::min(std::abs(v.line[k]), 255));
                for (int k = now_end; k < hist.coded_end; ++k) hist.magnitude[k + 1] = 0;
                hist.coded_end = now_end;
                hist.count1_quads = v.count1_quads;
                hist.info = g;
                hist.valid = true;
            }
        }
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
    if (total_bits < state.covered_end) return false;
    if constexpr (Side::encoding) side.main->seek(size_t(state.covered_end));
    code_main_bits(side, gap_, total_bits - state.covered_end);
    state.covered_end = total_bits;
    return !side.damaged;
}

template bool FrameModel::code_frame(EncodeSide&, CoderState&, FrameData&);
template bool FrameModel::code_frame(DecodeSide&, CoderState&, FrameData&);
template bool FrameModel::code_final_gap(EncodeSide&, CoderState&, uint64_t);
template bool FrameModel::code_final_gap(DecodeSide&, CoderState&, uint64_t);

}  // namespace tarnmp3
