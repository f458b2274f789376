// Context model of the spectrum: big_values magnitudes, count1 quadruples,
// signs and the bits after the last quadruple.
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

constexpr int kUnaryLimit = 10;  // unary magnitudes up to here, a number beyond
static_assert(kUnaryLimit <= 16, "greater_ holds one model per unary step");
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
    // The nonzero extent moves less between granules than big_values does.
    const int predicted = std::max(0, (prev.coded_end - big_end + 2) / 4);
    int quads = predicted + code_signed(side, count1_quads_[g.count1_table], v.count1_quads - predicted);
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

template bool FrameModel::code_spectrum(EncodeSide&, const ChannelHistory&, const ChannelHistory*, const GranuleInfo&,
                                        int, GranuleValues&);
template bool FrameModel::code_spectrum(DecodeSide&, const ChannelHistory&, const ChannelHistory*, const GranuleInfo&,
                                        int, GranuleValues&);

}  // namespace tarnmp3
