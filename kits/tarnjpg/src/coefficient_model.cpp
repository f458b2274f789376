#include "coefficient_model.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "coefficient_contexts.h"
#include "edge_prediction.h"
#include "hidden_value.h"
#include "jpeg_error.h"
#include "model_bits.h"
#include "neighbour_sums.h"
#include "packed_format.h"
#include "parallel_for.h"

namespace tarnjpg {
namespace {

using namespace coefficient_contexts;

// What format 3 on asks of a neighbouring block's non-zeros: 1 + the index
// of each line's last one (0 if the line is empty), and whether it holds any
// AC one (0: no, 1: yes). Taken once, as the block is coded, rather than by
// each block beside it from its mask.
struct LineEnds {
    uint8_t last[2];  // row, column
    uint8_t state;
};
// In place of a block the band does not have.
constexpr int16_t kZeroBlock[64] = {};
constexpr LineEnds kNoBlockEnds = {{kLineLasts - 1, kLineLasts - 1}, 2};

// Neighbouring blocks of the one being coded, where the band has them.
struct Neighbours {
    const int16_t* above = nullptr;
    const int16_t* left = nullptr;
    const int16_t* above_left = nullptr;
    const int16_t* above_right = nullptr;
    const BlockEdges* above_edges = nullptr;
    const BlockEdges* left_edges = nullptr;
    int above_nnz = 0, left_nnz = 0;
    // Which coefficients are non-zero in each.
    uint64_t above_nonzero = 0, left_nonzero = 0, above_left_nonzero = 0, above_right_nonzero = 0;
    int luma_nnz = -1;  // interior non-zeros of the co-located luma block, for chroma
    const int16_t* luma = nullptr;
    // For the second chroma component, the first one's co-located block
    // (format 3 on, where both have the same sampling).
    const int16_t* first_chroma = nullptr;
    // Format 3 on: the line ends of the blocks above and to the left and
    // of the co-located luma block.
    LineEnds above_ends = kNoBlockEnds, left_ends = kNoBlockEnds, luma_ends = kNoBlockEnds;
};

// The interior and each first line as sets of zig-zag positions.
struct PositionSets {
    uint64_t interior = position_set(kOrder.interior, kInteriorCount);
    uint64_t line[2] = {position_set(kOrder.line[0], 7), position_set(kOrder.line[1], 7)};
    // Off column 0 (neither DC nor the first column), and off row 0: a block
    // without any non-zero there gives the first row below it, respectively
    // the first column to its right, nothing to meet.
    uint64_t off_line[2] = {~(line[1] | 1), ~(line[0] | 1)};
};
constexpr PositionSets kPositionSets;

// 0, 1, or 2 for two or more bits set.
inline int none_one_or_more(uint64_t bits) { return (bits != 0) + ((bits & (bits - 1)) != 0); }

// For each first-row (line 0) and first-column (line 1) zig-zag position,
// 1 + its index along the line.
struct LinePlaces {
    uint8_t of[2][64] = {};
    constexpr LinePlaces() {
        for (int line = 0; line < 2; ++line)
            for (int j = 1; j < 8; ++j) of[line][kOrder.line[line][j - 1]] = uint8_t(j);
    }
};
constexpr LinePlaces kLinePlaces;

// A coded block's line ends, from which of its coefficients are non-zero.
inline LineEnds line_ends_of(uint64_t nonzero) {
    LineEnds ends;
    for (int line = 0; line < 2; ++line) {
        uint64_t set = nonzero & kPositionSets.line[line];
        ends.last[line] = set ? kLinePlaces.of[line][63 - __builtin_clzll(set)] : 0;
    }
    ends.state = (nonzero & ~uint64_t(1)) != 0;
    return ends;
}

// kFormat: the packed format version whose decisions are coded; each
// version is an instance of its own, so that the current one pays nothing
// for the older ones it still decodes.
template <int kFormat>
class BandCoder {
    static constexpr bool kFormatOne = kFormat == 1;
    static constexpr bool kCrossComponentSigns = kFormat >= 3;

public:
    // Starts from `start` (a model trained on the first band) when given;
    // `start_one` is its part for format 1. Decides `original` into
    // `coefficients`.
    BandCoder(const Frame& frame, const uint16_t (*quant)[64], const HiddenImage& original,
              Coefficients& coefficients, ModelBits& bits, const ModelOf<kFormat>* start,
              const FormatOneContexts* start_one = nullptr)
        : frame_(frame), quant_(quant), original_(original), coefficients_(coefficients), bits_(bits),
          model_(start ? std::make_unique<ModelOf<kFormat>>(*start) : std::make_unique<ModelOf<kFormat>>()) {
        if (kFormatOne)
            one_ = start_one ? std::make_unique<FormatOneContexts>(*start_one) : std::make_unique<FormatOneContexts>();
    }

    const ModelOf<kFormat>& model() const { return *model_; }
    const FormatOneContexts* format_one_contexts() const { return one_.get(); }

    // Codes MCU rows [begin, end); a call that goes on where the previous
    // one stopped keeps the rows above as context.
    void run(int mcu_row_begin, int mcu_row_end) {
        const FrameComponent& luma = frame_.components[0];
        luma_coded_.resize(size_t(mcu_row_end - mcu_row_begin) * size_t(luma.v) * size_t(luma.blocks_w));
        for (int c = 0; c < frame_.component_count; ++c) {
            int row_begin = mcu_row_begin * frame_.components[c].v, row_end = mcu_row_end * frame_.components[c].v;
            if (mcu_row_begin != resume_row_) start_rows(c, row_begin);
            for (int by = row_begin; by < row_end; ++by) {
                code_row(c, by, mcu_row_begin);
                if (bits_.overrun()) fail("damaged packed data");
            }
        }
        resume_row_ = mcu_row_end;
    }

private:
    // What a component's coded blocks leave for the blocks below and to the
    // right. Edges alternate between two rows, so that a block builds its
    // own in place while the row above still holds those above it.
    struct RowState {
        std::vector<uint8_t> interior_nnz;
        std::vector<uint64_t> nonzero;     // which coefficients are non-zero
        std::vector<LineEnds> ends;        // format 3 on
        std::vector<BlockEdges> edges[2];  // by block row parity
        std::vector<int> luma_column;      // chroma: the co-located luma block's column
        int top_row = 0;                   // where the band's rows begin
    };

    void start_rows(int c, int row_begin) {
        const FrameComponent& fc = frame_.components[c];
        RowState& rows = rows_[c];
        rows.interior_nnz.assign(size_t(fc.blocks_w), 0);
        rows.nonzero.assign(size_t(fc.blocks_w), 0);
        rows.ends.assign(size_t(fc.blocks_w), kNoBlockEnds);
        for (std::vector<BlockEdges>& edges : rows.edges) edges.assign(size_t(fc.blocks_w), BlockEdges());
        rows.luma_column.resize(size_t(fc.blocks_w));
        for (int bx = 0; bx < fc.blocks_w; ++bx) rows.luma_column[size_t(bx)] = bx * frame_.components[0].h / fc.h;
        rows.top_row = row_begin;
    }

    // What a coded luma block leaves for its co-located chroma blocks.
    struct CodedLuma {
        uint8_t nnz;    // interior non-zeros
        LineEnds ends;  // format 3 on
    };

    // The co-located luma row of a chroma row, coded before it in this band.
    struct LumaRow {
        const int16_t* blocks = nullptr;
        const CodedLuma* coded = nullptr;
    };

    LumaRow luma_row(int c, int by, int mcu_row_begin) {
        const FrameComponent& luma = frame_.components[0];
        if (c == 0) return {};
        int ly = by * luma.v / frame_.components[c].v;
        return {coefficients_.block(frame_, 0, 0, ly),
                &luma_coded_[size_t(ly - mcu_row_begin * luma.v) * size_t(luma.blocks_w)]};
    }

    // The first chroma component's row beside a row of the second, where
    // format 3 on takes it as context (same sampling, so block for block).
    const int16_t* first_chroma_row(int c, int by) {
        const FrameComponent& fc = frame_.components[c];
        if (kFormat < 3 || c != 2 || frame_.components[1].h != fc.h || frame_.components[1].v != fc.v) return nullptr;
        return coefficients_.block(frame_, 1, 0, by);
    }

    // (The luma rows were coded a whole component ago and have left the
    // nearer caches; their blocks are fetched a few blocks ahead.)
    static void prefetch_block(const int16_t* block) {
        __builtin_prefetch(block);
        __builtin_prefetch(block + 32);
        __builtin_prefetch(block + 63);
    }
    static constexpr int kLumaLookahead = 3;

    void code_row(int c, int by, int mcu_row_begin) {
        const FrameComponent& fc = frame_.components[c];
        const uint16_t* quant = quant_[fc.quant_table];
        const int cls = component_class(c);
        const size_t width = size_t(fc.blocks_w);
        RowState& rows = rows_[c];
        int16_t* row = coefficients_.block(frame_, c, 0, by);
        BlockEdges* edges = rows.edges[by & 1].data();
        const BlockEdges* above_edges = rows.edges[(by & 1) ^ 1].data();
        const bool has_above = by > rows.top_row;
        const LumaRow luma = luma_row(c, by, mcu_row_begin);
        const HiddenImage::Row original = original_.row(c, by);
        const int16_t* first_chroma = first_chroma_row(c, by);
        CodedLuma* luma_coded = c == 0 ? &luma_coded_[size_t(by - mcu_row_begin * fc.v) * width] : nullptr;
        uint64_t above_left_nonzero = 0;  // (its place in the row now holds the block to the left)
        for (size_t bx = 0; bx < width; ++bx) {
            int16_t* blk = row + bx * 64;
            const uint64_t above_nonzero = rows.nonzero[bx];
            const bool left = bx > 0, above_left = has_above && left, above_right = has_above && bx + 1 < width;
            const size_t lx = luma.blocks ? size_t(rows.luma_column[bx]) : 0;
            if (luma.blocks && bx + kLumaLookahead < width)
                prefetch_block(luma.blocks + size_t(rows.luma_column[bx + kLumaLookahead]) * 64);
            // (Every field set at once: a default-built one was cleared first.)
            const Neighbours n{
                .above = has_above ? blk - width * 64 : nullptr,
                .left = left ? blk - 64 : nullptr,
                .above_left = above_left ? blk - width * 64 - 64 : nullptr,
                .above_right = above_right ? blk - width * 64 + 64 : nullptr,
                .above_edges = has_above ? &above_edges[bx] : nullptr,
                .left_edges = left ? &edges[bx - 1] : nullptr,
                .above_nnz = has_above ? rows.interior_nnz[bx] : 0,
                .left_nnz = left ? rows.interior_nnz[bx - 1] : 0,
                .above_nonzero = has_above ? above_nonzero : 0,
                .left_nonzero = left ? rows.nonzero[bx - 1] : 0,
                .above_left_nonzero = above_left ? above_left_nonzero : 0,
                .above_right_nonzero = above_right ? rows.nonzero[bx + 1] : 0,
                .luma_nnz = luma.blocks ? luma.coded[lx].nnz : -1,
                .luma = luma.blocks ? luma.blocks + lx * 64 : nullptr,
                .first_chroma = first_chroma ? first_chroma + bx * 64 : nullptr,
                .above_ends = kFormat >= 3 && has_above ? rows.ends[bx] : kNoBlockEnds,
                .left_ends = kFormat >= 3 && left ? rows.ends[bx - 1] : kNoBlockEnds,
                .luma_ends = kFormat >= 3 && luma.blocks ? luma.coded[lx].ends : kNoBlockEnds,
            };
            int nnz = code_block(cls, blk, original.block(bx), quant, n, edges[bx]);
            const uint64_t nonzero = predictor_.nonzero();  // (every coefficient set is taken in)
            LineEnds ends = kNoBlockEnds;
            if constexpr (kFormat >= 3) rows.ends[bx] = ends = line_ends_of(nonzero);
            if (luma_coded) luma_coded[bx] = {uint8_t(nnz), ends};
            rows.interior_nnz[bx] = uint8_t(nnz);
            above_left_nonzero = above_nonzero;
            rows.nonzero[bx] = nonzero;
        }
    }

    // (Out of line: inlined into the row loop, it grew past what the
    // compiler inlines into, and the coder's own steps became calls.)
    [[gnu::noinline]] int code_block(int cls, int16_t* blk, const HiddenBlock& original, const uint16_t* quant,
                                     const Neighbours& n, BlockEdges& edges) {
        // Where no block around holds an AC non-zero, every sum a decision
        // asks for (the DC position's never is) is zero: measured as with no
        // blocks around, without reading any.
        const uint64_t around = n.above_nonzero | n.left_nonzero | n.above_left_nonzero | n.above_right_nonzero;
        if (around & ~uint64_t(1))
            neighbour_sums_.start(n.above, n.left, n.above_left, n.above_right);
        else
            neighbour_sums_.start(nullptr, nullptr, nullptr, nullptr);
        predictor_.begin_block(quant, edges);
        int nnz = 0, edge_nonzero = 0, any_ac = -1;
        if constexpr (kFormat >= 3) {
            dc_disagreement_ = kDcBuckets - 1;
            if (n.above_edges && n.left_edges) {
                first_dc_ = {predictor_.predict_dc_from_above(*n.above_edges),
                             predictor_.predict_dc_from_left(*n.left_edges)};
                dc_disagreement_ = dc_bucket(std::abs(first_dc_.from_above - first_dc_.from_left));
            }
            any_ac = code_any_ac(cls, original, n);
        }
        known_ac_ = any_ac == 1;
        if (any_ac != 0) {
            if (kFormat >= 3 && count_asks_active_positions(n)) neighbour_sums_.measure_below(64);
            nnz = code_interior_count(cls, original, n);
            if (nnz > 0) neighbour_sums_.measure_below(64);
            code_interior(cls, blk, original, n, nnz);
            edge_nonzero = code_edges(cls, blk, original, n, nnz);
        }
        code_dc(cls, blk, original, n, nnz, edge_nonzero);
        predictor_.add(0, blk[0]);
        return nnz;
    }

    // Neighbours busier than these skip a decision that is then nearly
    // always one: whether the block holds any AC non-zero (the sum of the
    // neighbours' counts and line ends), whether its interior does (their
    // expected count).
    static constexpr int kBusyLimit = 8;
    static constexpr int kBusyCount = 4;

    // Most blocks of smooth areas hold nothing but their DC: one decision
    // then stands for the interior count and both lines. It is asked only
    // next to such a block (or with none around), where the answer is
    // worth a decision; returns 0 or 1, or -1 where not asked.
    int code_any_ac(int cls, const HiddenBlock& original, const Neighbours& n) {
        ModelOf<kFormat>& m = *model_;
        int above = n.above_ends.state, left = n.left_ends.state, luma = n.luma_ends.state;
        int busy = (n.above ? n.above_nnz + n.above_ends.last[0] + n.above_ends.last[1] : 0) +
                   (n.left ? n.left_nnz + n.left_ends.last[0] + n.left_ends.last[1] : 0);
        if (above == 1 && left == 1 && luma != 0 && busy > kBusyLimit) return -1;
        if constexpr (kFormat >= 4)
            return direct_code(bits_, m.any_ac_joint[cls][above][left][luma][neighbour_bucket(busy)][dc_disagreement_],
                               original.any_ac());
        else
            return mix_any_ac(cls, original, n, above, left, luma, busy);
    }

    // Formats 3 and earlier.
    int mix_any_ac(int cls, const HiddenBlock& original, const Neighbours& n, int above, int left, int luma, int busy) {
        ModelOf<kFormat>& m = *model_;
        // (With the interior yet unknown, these are the lines' predictions
        // should it be empty, as predict_line gives them.)
        int predictions[7];
        int row = n.above_edges ? prediction_bucket(predict_line(0, n.above_edges, n.above_nonzero, 0, predictions))
                                : kPredictionBuckets - 1;
        int column = n.left_edges ? prediction_bucket(predict_line(1, n.left_edges, n.left_nonzero, 0, predictions))
                                  : kPredictionBuckets - 1;
        return mix(m.any_ac_a[cls][above][left][luma], m.any_ac_b[cls][neighbour_bucket(busy)][dc_disagreement_],
                   m.any_ac_c[cls][row][column], m.any_ac_weights[cls], original.any_ac());
    }

    [[gnu::always_inline]] int mix(Counter& a, Counter& b, Counter& c, MixWeights& w, HiddenBit bit,
                                   Refiner* refiner = nullptr) {
        return mix_code(bits_, a, b, c, w, bit, refiner, kFormatOne);
    }

    // The refiners of a coefficient's length steps: format 3 on does without
    // them, as they gain little for the time they take, in the chain from one
    // decision to the next.
    static Refiner* length_refiners(Refiner* of_format_two) { return kFormat >= 3 ? nullptr : of_format_two; }

    // Whether the AC coefficients' first bit below the leading one is mixed:
    // format 3 on gives it a single counter, as the lower bits have, for
    // almost the same size.
    static constexpr bool kMixFirstAcMantissaBit = kFormat < 3;

    // Returns the magnitude (>= 1); `l.length_refiners` may be null.
    // `mantissa_of` gives the mantissa's contexts: asked only for a magnitude
    // above one (most are one). `mix_first_mantissa_bit`: whether the bit
    // below the leading one is mixed (the lower ones never are, but in
    // format 1).
    template <class MantissaOf>
    [[gnu::always_inline]] int code_magnitude(const LengthContexts& l, MantissaOf mantissa_of, int max_length,
                                              HiddenInt value, bool mix_first_mantissa_bit) {
        int length = 1;
        while (length < max_length &&
               mix(l.length[0][length - 1], l.length[1][length - 1], l.length[2][length - 1],
                   l.length_weights[length - 1], value.longer_than(length),
                   l.length_refiners ? &l.length_refiners[length - 1] : nullptr))
            ++length;
        if (length < 2) return 1;
        // Only the bit below the leading one can be worth mixing; the lower
        // ones are close to even and take a single counter.
        const MantissaContexts m = mantissa_of();
        int v = 1;
        for (int b = length - 2; b >= 0; --b) {
            int i = length * kMaxLength + b;
            HiddenBit bit = value.bit(b);
            v = (v << 1) | ((b == length - 2 && mix_first_mantissa_bit) || kFormatOne ? mix(m.mantissa[0][i], m.mantissa[1][i], m.mantissa[2][i],
                                                  m.mantissa_weights[length], bit)
                                            : direct_code(bits_, m.mantissa[1][i], bit));
        }
        return v;
    }

    // Format 4 on: each length step and each mantissa bit on one counter,
    // `length_at(length)` the step past `length`, `mantissa_at(length, b,
    // prefix)` bit b's, below the bits known (`prefix`).
    template <class LengthAt, class MantissaAt>
    [[gnu::always_inline]] int code_magnitude_directly(LengthAt length_at, MantissaAt mantissa_at, int max_length,
                                                       HiddenInt value) {
        int length = 1;
        while (length < max_length && direct_code(bits_, length_at(length), value.longer_than(length))) ++length;
        if (length < 2) return 1;
        int v = 1;
        for (int b = length - 2; b >= 0; --b) v = v << 1 | direct_code(bits_, mantissa_at(length, b, v), value.bit(b));
        return v;
    }

    int code_interior_count(int cls, const HiddenBlock& original, const Neighbours& n) {
        int average, above, left;
        if (n.above && n.left) {
            average = nnz_bucket((n.above_nnz + n.left_nnz + 1) >> 1);
            above = nnz_bucket(n.above_nnz);
            left = nnz_bucket(n.left_nnz);
        } else if (n.above || n.left) {
            average = above = left = nnz_bucket(n.above ? n.above_nnz : n.left_nnz);
        } else {
            average = above = left = kNnzBuckets - 1;
        }
        if (n.luma_nnz >= 0) left = nnz_bucket(n.luma_nnz);
        HiddenInt count = original.count_nonzero(kPositionSets.interior);
        if constexpr (kFormat >= 3)
            return code_count(cls, count, n, average, above, left);
        else
            return code_count_of_format_one_or_two(cls, count, average, above, left);
    }

    int code_count_of_format_one_or_two(int cls, HiddenInt count, int average, int above, int left) {
        ModelOf<kFormat>& m = *model_;
        // Many blocks are empty: one decision says so where the six of the
        // count would be needed.
        if (!kFormatOne && !mix(m.nnz[0][cls][average][0], m.nnz[1][cls][above][0], m.nnz[2][cls][left][0],
                                m.nnz_weights[cls][0], count.nonzero()))
            return 0;
        int node = 1;
        for (int b = 5; b >= 0; --b)
            node = (node << 1) | mix(m.nnz[0][cls][average][node], m.nnz[1][cls][above][node],
                                     m.nnz[2][cls][left][node], m.nnz_weights[cls][node], count.bit(b));
        int nnz = node - 64;
        if (nnz > kInteriorCount) fail("damaged packed data");
        return nnz;
    }

    int neighbour_sum(int k) const { return neighbour_sums_[k]; }

    // AC positions where the neighbours' weighted mean magnitude reaches
    // 1.5: what all four neighbours, the diagonal ones too, expect of the
    // count. (All of them rather than the interior's alone: whole lanes
    // compare at once.)
    int active_positions() const { return neighbour_sums_.count_ac_at_least(9); }

    // Format 4 asks the active positions for luma alone (chroma has the
    // luma count); format 3 for every block.
    static bool count_asks_active_positions(const Neighbours& n) { return kFormat < 4 || n.luma_nnz < 0; }

    // The count takes k bits where the neighbours expect fewer than 2^k,
    // after one decision that it is (else the six bits of what lies
    // beyond); a block among busy neighbours is not asked first whether it
    // is empty.
    int code_count(int cls, HiddenInt count, const Neighbours& n, int average, int above, int left) {
        ModelOf<kFormat>& m = *model_;
        if (count_asks_active_positions(n)) (n.luma_nnz < 0 ? left : above) = nnz_bucket(active_positions());
        if (n.luma_nnz < 0) above = dc_disagreement_;
        auto decide = [&](int node, HiddenBit bit) __attribute__((always_inline)) {
            if constexpr (kFormat >= 4)
                return direct_code(bits_, m.count_joint[cls][average][left][node], bit);
            else
                return mix(m.count_a[cls][average][node], m.count_b[cls][above][node], m.count_c[cls][left][node],
                       m.count_weights[cls][node], bit);
        };
        int expected = n.above && n.left ? (n.above_nnz + n.left_nnz + 1) >> 1
                       : n.above         ? n.above_nnz
                       : n.left          ? n.left_nnz
                                         : kInteriorCount;
        if (n.luma_nnz >= 0) expected = std::max(expected, n.luma_nnz);
        bool busy = n.above && n.left && expected >= kBusyCount;
        int shift = busy ? 0 : 1;
        if (!busy && !decide(kCountZeroNode, count.nonzero())) return 0;
        HiddenInt value = count.minus(shift);
        int k = std::clamp(bit_length(uint32_t(expected)), 2, 5);
        int below = 1 << k;
        if (!decide(k - 2, value.longer_than(k))) {
            int node = 1;
            for (int b = k - 1; b >= 0; --b) node = node << 1 | decide(below + node - 1, value.bit(b));
            return shift + node - below;
        }
        HiddenInt beyond = value.minus(below);
        int bits = bit_length(uint32_t(kInteriorCount - shift - below));
        int node = 1;
        for (int b = bits - 1; b >= 0; --b) node = node << 1 | decide(64 + node - 1, beyond.bit(b));
        int nnz = shift + below + node - (1 << bits);
        if (nnz > kInteriorCount) fail("damaged packed data");
        return nnz;
    }

    int code_interior_zero(int cls, int i, int rb, int nb, int ib, int ma, int ml, int total, HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        // (The inside neighbours add little once the outside ones and the
        // co-located blocks are known; two inputs mix for much less. The
        // outside neighbours' counter alone would unpack some 5% faster but
        // cost half a percent of the packed size, and so would one counter
        // under all of these contexts at once: its table is too large to
        // learn. Where little lies around, one counter does nearly as well.)
        if constexpr (kFormat >= 4)
            if (nb <= kQuietNeighbours && ma + ml <= 1)
                return direct_code(bits_, m.zero_quiet[cls][rb][nb][ma + ml][i], value.nonzero());
        if constexpr (kFormat >= 3)
            return mix_pair_code(bits_, m.zero_a[cls][rb][nb][i], m.zero_c[cls][ma][ml][i], m.zero_pair_weights[cls][rb][i],
                                 value.nonzero());
        else
            return mix(m.zero_a[cls][rb][nb][i], m.zero_b[cls][i][rb][ib], m.zero_c[cls][ma][ml][i], m.zero_weights[cls][i][rb],
                   value.nonzero(), kFormatOne ? &one_->zero_refiner[cls][i][total] : nullptr);
    }

    // A colour edge shows in every component, so a chroma coefficient's sign
    // tends to follow (or oppose, by the hue) the co-located luma one's and
    // the other chroma component's.
    static int cross_component_signs(int k, const Neighbours& n) {
        if (!n.luma) return 0;
        return 3 * sign_of(n.luma[k]) + 9 * (n.first_chroma ? sign_of(n.first_chroma[k]) : 0);
    }

    int code_interior_sign(int cls, int k, int pb, const Neighbours& n, HiddenInt value) {
        int sa = n.above ? sign_of(n.above[k]) : 0, sl = n.left ? sign_of(n.left[k]) : 0;
        if constexpr (kFormatOne)
            return mix(one_->sign[cls][k], one_->sign_b[cls][k][sa][sl], one_->sign_c[cls][pb][sa][sl],
                       one_->sign_weights[cls][pb], value.negative());
        // (Interior signs are nearly even: mixing would gain little.)
        if constexpr (!kCrossComponentSigns) return direct_code(bits_, model_->sign[cls][k][sa][sl], value.negative());
        int beside = n.luma ? sign_of((n.above ? n.above[k] : 0) + (n.left ? n.left[k] : 0)) : 3 * sa + sl;
        return direct_code(bits_, model_->interior_sign[cls][beside + cross_component_signs(k, n)][k], value.negative());
    }

    int code_edge_sign(int cls, int e, int k, bool have, int prediction, int magnitude, const Neighbours& n,
                       HiddenInt value) {
        int neighbour_sign = sign_of((n.above ? n.above[k] : 0) + (n.left ? n.left[k] : 0));
        if constexpr (kFormatOne) {
            int sc = sign_context(prediction, have);
            return mix(one_->edge_sign_a[cls][e][sc], one_->edge_sign_b[cls][e][neighbour_sign],
                       one_->edge_sign_c[cls][e][sc][neighbour_sign], one_->edge_sign_weights[cls][e], value.negative());
        }
        if constexpr (!kCrossComponentSigns)
            return direct_code(bits_, model_->edge_sign[cls][e][sign_context(prediction, have)][neighbour_sign],
                               value.negative());
        return direct_code(bits_,
                           model_->edge_sign_by_size[cls][e][neighbour_sign + cross_component_signs(k, n)]
                                                    [sized_sign_context(prediction, have, magnitude)],
                           value.negative());
    }

    // The magnitudes of a coefficient's neighbours above and to the left
    // within the interior.
    static int inside_sum(const int16_t* blk, const InteriorStep& step) {
        return (std::abs(blk[step.above]) & step.above_mask) + (std::abs(blk[step.left]) & step.left_mask);
    }

    // Format 4 on. `cross`: the co-located magnitude (chroma) or the busy
    // bucket (luma); `around`, `inside`: the neighbour sum and the inside
    // neighbours' magnitudes.
    int code_interior_magnitude(int cls, int pb, int nb, int ib, int cross, int busy, int around, int inside,
                                HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        const int expected = around_length(around), inside_length = bit_length(uint32_t(inside));
        return code_magnitude_directly(
            [&](int length) -> Counter& {
                if (length == 1) return m.interior_first_length[cls][pb][nb][ib][cross][busy];
                return m.interior_longer[cls][pb][longer_step(length)][around_reach(expected, length)]
                                        [inside_reach(inside_length, length)][cross];
            },
            [&](int length, int b, int) -> Counter& { return m.mantissa_b[cls][nb][length][b]; }, 15, value);
    }

    // Formats 1 to 3; `remaining`: the interior non-zeros after this one.
    int code_mixed_interior_magnitude(int cls, int i, int pb, int nb, int ib, int cross, int remaining,
                                      HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        LengthContexts lc{{m.length_a[cls][i][nb], m.length_b[cls][pb][ib], m.length_c[cls][cross]},
                          m.length_weights[cls], length_refiners(m.length_refiners[cls][pb][nnz_bucket(remaining)])};
        auto mantissa = [&] {
            return MantissaContexts{
                {&m.mantissa_a[cls][0][0], &m.mantissa_b[cls][nb][0][0], &m.mantissa_c[cls][pb][0][0]},
                m.mantissa_weights[cls]};
        };
        return code_magnitude(lc, mantissa, 15, value, kMixFirstAcMantissaBit);
    }

    void code_interior(int cls, int16_t* blk, const HiddenBlock& original, const Neighbours& n, int remaining) {
        const int total = nnz_bucket(remaining);
        // (Copies: every store into the model or the block would otherwise
        // have them read again for the next coefficient.)
        const int16_t *above = n.above, *left = n.left, *luma = n.luma, *first_chroma = n.first_chroma;
        const HiddenBlock hidden = original;
        // The blocks the zero flags' co-located magnitudes come from, a block
        // of zeros where there is none: no branch per coefficient.
        const int16_t* co_above = first_chroma ? first_chroma : above ? above : kZeroBlock;
        const int16_t* co_left = luma ? luma : left ? left : kZeroBlock;
        for (int i = 0; i < kInteriorCount && remaining > 0; ++i) {
            const InteriorStep& step = kOrder.interior_step[i];
            int k = step.k;
            int nb = neighbour_bucket(neighbour_sum(k));
            // (Only formats 1 and 2 ask the zero flag of the inside neighbours:
            // later ones measure them for the non-zeros alone.)
            int ib = kFormat < 3 ? inside_bucket(inside_sum(blk, step)) : 0;
            int rb = remaining_bucket(remaining);
            int ma = small_magnitude(co_above[k]);
            int ml = small_magnitude(co_left[k]);
            const int first_chroma_magnitude = ma;  // (read only with a first chroma block)
            HiddenInt value = hidden.coefficient(k);
            int nonzero = remaining == kInteriorCount - i ? 1 : code_interior_zero(cls, i, rb, nb, ib, ma, ml, total, value);
            if (!nonzero) continue;
            --remaining;
            const int inside = kFormat >= 3 ? inside_sum(blk, step) : 0;
            if constexpr (kFormat >= 3) ib = inside_bucket(inside);
            int pb = step.position_bucket;
            int cross = first_chroma ? first_chroma_magnitude : luma ? ml : rb;
            int magnitude;
            if constexpr (kFormat >= 4) {
                int busy = busy_bucket(rb);
                magnitude = code_interior_magnitude(cls, pb, nb, ib, luma ? cross : busy, busy, neighbour_sum(k),
                                                    inside, value.magnitude());
            } else {
                magnitude = code_mixed_interior_magnitude(cls, i, pb, nb, ib, cross, remaining, value.magnitude());
            }
            int negative = code_interior_sign(cls, k, pb, n, value);
            blk[k] = int16_t(negative ? -magnitude : magnitude);
            predictor_.add(k, blk[k]);
        }
        if (remaining > 0) fail("damaged packed data");
    }

    // Whether an edge coefficient is non-zero. (Format 3 on mixes the
    // prediction's and the neighbours' counters alone, unrefined: the third
    // input and the refiner gained a tenth of a percent for several of the
    // time. Format 4 averages the two: the learned pair's lookups and
    // training took some 2% of unpacking a dense photo for 0.05% of its
    // size; either counter alone lost 0.2%.)
    [[gnu::always_inline]] int code_edge_zero(int cls, int e, int pb, int nb, int eb, int zero_bucket, int cross,
                                              int nnz, HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        Counter& by_prediction = m.edge_zero_a[cls][pb][zero_bucket < 0 ? eb : zero_bucket][e];
        if constexpr (kFormat >= 4)
            return average_pair_code(bits_, by_prediction, m.edge_zero_b[cls][nb][eb][e], value.nonzero());
        else if constexpr (kFormat >= 3)
            return mix_pair_code(bits_, by_prediction, m.edge_zero_b[cls][nb][eb][e], m.edge_zero_pair_weights[cls][e],
                                 value.nonzero());
        else
            return mix(by_prediction, m.edge_zero_b[cls][nb][eb][e], m.edge_zero_c[cls][e][pb][cross],
                   m.edge_zero_weights[cls][e], value.nonzero(), &m.edge_zero_refiner[cls][e][nnz_bucket(nnz)]);
    }

    // Format 4 on. `cross`: the co-located magnitude (chroma) or the interior
    // count's bucket (luma); `around`: the neighbour sum.
    int code_edge_magnitude(int cls, int e, int pb, int nb, int cross, bool have, int prediction, int around,
                            HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        const int group = kEdgeGroupOf[size_t(e)];
        const int expected = around_length(around), predicted = bit_length(uint32_t(std::abs(prediction)));
        return code_magnitude_directly(
            [&](int length) -> Counter& {
                if (length == 1) return m.edge_first_length[cls][e][pb][nb][cross];
                return m.edge_longer[cls][group][longer_step(length)][predicted_reach(predicted, length, have)]
                                    [around_reach(expected, length)][cross];
            },
            [&](int length, int b, int prefix) -> Counter& {
                return m.edge_mantissa_told[cls][pb][length][b][told_bit(std::abs(prediction), prefix, b)];
            },
            15, value);
    }

    // Formats 1 to 3.
    int code_mixed_edge_magnitude(int cls, int e, int pb, int nb, int cross, int nnz, HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        LengthContexts lc{{m.edge_length_a[cls][e][pb], m.edge_length_b[cls][e][nb], m.edge_length_c[cls][e][cross]},
                          m.edge_length_weights[cls], length_refiners(m.edge_length_refiners[cls][e][nnz_bucket(nnz)])};
        auto mantissa = [&] {
            return MantissaContexts{
                {&m.edge_mantissa_a[cls][0][0], &m.edge_mantissa_b[cls][pb][0][0], &m.edge_mantissa_c[cls][e][0][0]},
                m.edge_mantissa_weights[cls]};
        };
        return code_magnitude(lc, mantissa, 15, value, kMixFirstAcMantissaBit);
    }

    // Returns whether the coefficient is non-zero; `known_nonzero` where the
    // line is known to hold a non-zero and this is its last chance.
    // (Inlined into the line's loop: it runs fourteen times a block.)
    [[gnu::always_inline]] int code_edge(int cls, int16_t* blk, const HiddenBlock& original, const Neighbours& n, int e, int u, int v,
                  bool have, int prediction, int nnz, bool known_nonzero, int zero_bucket = -1) {
        int k = kOrder.zigzag_of[u][v];
        int pb = have ? prediction_bucket(prediction) : kPredictionBuckets - 1;
        int nb = neighbour_bucket(neighbour_sum(k));
        int eb = edge_nnz_bucket(nnz);
        HiddenInt value = original.coefficient(k);
        int cross = n.luma ? small_magnitude(n.luma[k]) : nb;
        if (!known_nonzero && !code_edge_zero(cls, e, pb, nb, eb, zero_bucket, cross, nnz, value)) return 0;
        int length_cross = n.first_chroma ? small_magnitude(n.first_chroma[k]) : n.luma ? cross : eb;
        int magnitude;
        if constexpr (kFormat >= 4)
            magnitude = code_edge_magnitude(cls, e, pb, nb, n.luma ? length_cross : std::min(eb, kSmallBuckets - 1),
                                            have, prediction, neighbour_sum(k), value.magnitude());
        else
            magnitude = code_mixed_edge_magnitude(cls, e, pb, nb, length_cross, nnz, value.magnitude());
        int negative = code_edge_sign(cls, e, k, have, prediction, magnitude, n, value);
        blk[k] = int16_t(negative ? -magnitude : magnitude);
        predictor_.add(k, blk[k]);
        return 1;
    }

    // Whether a first row (line 0) or first column (line 1) holds any
    // non-zero, for blocks without interior non-zeros: most of their lines
    // are empty, and one decision then replaces seven. `other`: the first
    // row's answer, for the column (from format 3 on, for the row: whether the
    // block is known to hold an AC non-zero).
    int code_line_flag(int cls, int line, const HiddenBlock& original, const Neighbours& n, int largest_prediction,
                       bool have, int other) {
        ModelOf<kFormat>& m = *model_;
        int pb = have ? prediction_bucket(largest_prediction) : kPredictionBuckets - 1;
        int nb = neighbour_bucket(line_neighbour_sum(line, n) / 4);
        int sb = none_one_or_more((line == 0 ? n.above_nonzero : n.left_nonzero) & kPositionSets.line[line]);
        Counter* c;
        if constexpr (kFormat >= 3)
            c = &m.line_c3[cls][line][nb][dc_disagreement_];
        else
            c = &m.line_c[cls][line][nb];
        return mix(m.line_a[cls][line][pb], m.line_b[cls][line][sb][other], *c, m.line_weights[cls][line],
                   original.any_nonzero(kPositionSets.line[line]), &m.line_refiner[cls][line][pb]);
    }

    // The neighbour sums over a line: none to measure where no block around
    // has a non-zero on it.
    int line_neighbour_sum(int line, const Neighbours& n) {
        uint64_t around = n.above_nonzero | n.left_nonzero | n.above_left_nonzero | n.above_right_nonzero;
        if (!(around & kPositionSets.line[line])) return 0;
        neighbour_sums_.measure_below(NeighbourSums::kLinesEnd);
        int sum = 0;
        for (int j = 0; j < 7; ++j) sum += neighbour_sum(kOrder.line[line][j]);
        return sum;
    }

    // The line's seven predictions from the block beside, into `predictions`
    // (left as they are, zeros, without one); returns the largest magnitude
    // among them. Where neither block holds anything that reaches the line's
    // frequencies, all are zero.
    int predict_line(int line, const BlockEdges* beside, uint64_t beside_nonzero, int nnz, int* predictions) const {
        if (!beside || (nnz == 0 && !(beside_nonzero & kPositionSets.off_line[line]))) return 0;
        int largest = 0;
        for (int j = 1; j < 8; ++j) {
            int p = line == 0 ? predictor_.predict_row(*beside, j) : predictor_.predict_column(*beside, j);
            predictions[j - 1] = p;
            largest = std::max(largest, std::abs(p));
        }
        return largest;
    }

    // How far the interior's non-zeros reach along each line's direction:
    // the largest column of any, for the row, and the largest row, for the
    // column; 0 if none.
    void measure_interior_extent() {
        // (Over the interior's non-zeros, as taken in so far: a sparse
        // interior costs a few steps rather than a pass over all 49.)
        int column_reach = 0, row_reach = 0;
        for (uint64_t set = predictor_.nonzero() & kPositionSets.interior; set; set &= set - 1) {
            int k = __builtin_ctzll(set);
            column_reach = std::max(column_reach, int(kOrder.column[k]));
            row_reach = std::max(row_reach, int(kOrder.row[k]));
        }
        interior_extent_[0] = column_reach;
        interior_extent_[1] = row_reach;
    }

    // Where the line's last non-zero lies (0: none), so that only the
    // positions before it need their zero flags. A block with interior
    // non-zeros spreads its lines wide and takes a three-bit tree; one
    // without first says whether the line holds any, then whether that is
    // only the first position, which it mostly is. `other`: the row's last,
    // for the column.
    int code_line_last(int cls, int line, const HiddenBlock& original, const Neighbours& n, const int* predictions,
                       int largest_prediction, bool have, int nnz, int other) {
        ModelOf<kFormat>& m = *model_;
        HiddenInt last = original.last_nonzero(kPositionSets.line[line]);
        // Each decision asks whether the last lies at or beyond a position:
        // the largest prediction from there on speaks to it, and so do the
        // neighbours' sums there.
        // (Measured once a decision is sure to ask: most lines of a block
        // without interior non-zeros end at their empty flag.)
        int largest_from[9], beside_from[9];
        auto measure_from = [&] {
            largest_from[8] = beside_from[8] = 0;
            for (int j = 7; j >= 1; --j) {
                largest_from[j] = std::max(largest_from[j + 1], std::abs(predictions[j - 1]));
                beside_from[j] = beside_from[j + 1] + neighbour_sum(kOrder.line[line][j - 1]);
            }
        };
        auto predicted = [&](int from) {
            return have ? prediction_bucket(largest_from[from]) : kPredictionBuckets - 1;
        };
        int above = n.above_ends.last[line], left = n.left_ends.last[line];
        int cross = n.luma ? n.luma_ends.last[line] : interior_extent_[line];
        if constexpr (kFormat >= 4)
            if (nnz > 0) return code_line_end_tree(cls, line, last, predictions, line == 0 ? above : left, cross, nnz);
        int nb = nnz_bucket(nnz);
        auto decide = [&](int node, int from, HiddenBit bit) __attribute__((always_inline)) {
            int suffix = std::min(neighbour_bucket(beside_from[from] / 2), kLineLasts - 1);
            int first = line == 0 ? above : left, second = line == 0 ? left : suffix;
            return mix(m.line_last_a[cls][line][node][first][second],
                       m.line_last_b[cls][line][node][nb][line == 0 ? suffix : other],
                       m.line_last_c[cls][line][node][predicted(from)][cross], m.line_last_weights[cls][line][node],
                       bit);
        };
        if (nnz > 0) {
            measure_from();
            int node = 1;
            for (int b = 2; b >= 0; --b) {
                int from = ((node - (1 << (2 - b))) * 2 + 1) << b;
                node = node << 1 | decide(node, from, last.bit(b));
            }
            return node - 8;
        }
        // (The block has an AC non-zero: with the interior and the row empty, the column holds it.)
        bool known_nonempty = known_ac_ && line == 1 && other == 0;
        if (!known_nonempty &&
            !code_line_flag(cls, line, original, n, largest_prediction, have, line == 0 ? known_ac_ : other != 0))
            return 0;
        measure_from();
        if (!decide(8, 2, last.minus(1).nonzero())) return 1;
        // 2 .. 7: the first bit set leaves only 6 and 7.
        HiddenInt beyond = last.minus(2);
        int high = decide(9, 6, beyond.bit(2));
        int middle = high ? 0 : decide(8 + 2, 4, beyond.bit(1));
        int low = decide(8 + (high ? 3 : 4 + middle), 2 + (high << 2 | middle << 1) + 1, beyond.bit(0));
        return 2 + (high << 2 | middle << 1 | low);
    }

    // Format 4 on, for a block with interior non-zeros: the line's last
    // non-zero as three bits, each on one counter (mixes of three took some
    // 6% of unpacking a dense photo, for 0.2% of its size). Each node asks
    // whether the last lies at or beyond a position: what speaks to it is
    // whether the same line of the block before reached that far (`same`:
    // its last, kLineLasts - 1 if missing), where the luma line's end or the
    // interior's extent (`cross`) lies against it, the count, and whether
    // any prediction from there on is non-zero. (Taken against the
    // position rather than by value, these keep the table small, so that it
    // learns fast and stays in the cache.)
    int code_line_end_tree(int cls, int line, HiddenInt last, const int* predictions, int same, int cross, int nnz) {
        ModelOf<kFormat>& m = *model_;
        unsigned predicted = 0;  // bit j: the prediction at position j is non-zero
        for (int j = 1; j < 8; ++j) predicted |= unsigned(predictions[j - 1] != 0) << j;
        const int eb = edge_nnz_bucket(nnz);
        int node = 1;
        for (int b = 2; b >= 0; --b) {
            int from = ((node - (1 << (2 - b))) * 2 + 1) << b;
            int reached = same == kLineLasts - 1 ? 2 : same >= from;
            int against = cross == kLineLasts - 1 ? 5 : std::clamp(cross - from + 2, 0, 4);
            int beyond = (predicted >> from) != 0;
            node = node << 1 |
                   direct_code(bits_, m.line_end_tree[cls][line][node][reached][against][eb][beyond], last.bit(b));
        }
        return node - 8;
    }

    int code_line(int cls, int16_t* blk, const HiddenBlock& original, const Neighbours& n, int line,
                  const BlockEdges* beside, int nnz, int other, int& last_out) {
        int predictions[7] = {};
        int largest_prediction =
            predict_line(line, beside, line == 0 ? n.above_nonzero : n.left_nonzero, nnz, predictions);
        if constexpr (kFormat >= 3) {
            neighbour_sums_.measure_below(NeighbourSums::kLinesEnd);
            int last = code_line_last(cls, line, original, n, predictions, largest_prediction, beside != nullptr, nnz,
                                      other);
            int nonzero = 0;
            for (int j = 1; j <= last; ++j) {
                int u = line == 0 ? 0 : j, v = line == 0 ? j : 0;
                nonzero += code_edge(cls, blk, original, n, line * 7 + j - 1, u, v, beside != nullptr,
                                     predictions[j - 1], nnz, j == last, std::min(last - j - 1, kEdgeNnzBuckets - 1));
            }
            last_out = last;
            return nonzero;
        }
        bool flagged = nnz == 0 && !kFormatOne;
        if (flagged && !code_line_flag(cls, line, original, n, largest_prediction, beside != nullptr, other)) return 0;
        neighbour_sums_.measure_below(NeighbourSums::kLinesEnd);
        int nonzero = 0;
        for (int j = 1; j < 8; ++j) {
            int u = line == 0 ? 0 : j, v = line == 0 ? j : 0;
            nonzero += code_edge(cls, blk, original, n, line * 7 + j - 1, u, v, beside != nullptr, predictions[j - 1], nnz,
                                 flagged && j == 7 && nonzero == 0);
        }
        return nonzero;
    }

    int code_edges(int cls, int16_t* blk, const HiddenBlock& original, const Neighbours& n, int nnz) {
        int row_last, column_last;
        if constexpr (kFormat >= 3) {
            if (!n.luma) measure_interior_extent();
            int row = code_line(cls, blk, original, n, 0, n.above_edges, nnz, kLineLasts - 1, row_last);
            return row + code_line(cls, blk, original, n, 1, n.left_edges, nnz, row_last, column_last);
        }
        int row = code_line(cls, blk, original, n, 0, n.above_edges, nnz, 0, row_last);
        return row + code_line(cls, blk, original, n, 1, n.left_edges, nnz, row != 0, column_last);
    }

    struct DcPredictions {
        int from_above, from_left;
    };

    // With no AC non-zero taken in, the block's line sums are still the
    // zeros its DC disagreement was measured on (format 3 on): most blocks
    // of a sparse photo need no second pair of divisions.
    DcPredictions dc_from_both(const Neighbours& n) const {
        if (kFormat >= 3 && predictor_.nonzero() == 0) return first_dc_;
        return {predictor_.predict_dc_from_above(*n.above_edges), predictor_.predict_dc_from_left(*n.left_edges)};
    }

    // Whether the DC differs from its prediction. Format 4 on takes one
    // counter by the disagreement, the interior count up to four and the
    // edge count: as good as the refined mix, for a fraction of its time.
    int code_dc_zero(int cls, int db, int nnz, int nb, int ecb, HiddenInt residual) {
        ModelOf<kFormat>& m = *model_;
        if constexpr (kFormat >= 4)
            return direct_code(bits_, m.dc_zero_joint[cls][db][std::min(nnz, kDcZeroCounts - 1)][ecb],
                               residual.nonzero());
        else
            return mix(m.dc_zero_a[cls][db], m.dc_zero_b[cls][nb], m.dc_zero_c[cls][db][ecb], m.dc_zero_weights[cls],
                   residual.nonzero(), &m.dc_zero_refiner[cls][db]);
    }

    void code_dc(int cls, int16_t* blk, const HiddenBlock& original, const Neighbours& n, int nnz,
                 int edge_nonzero) {
        ModelOf<kFormat>& m = *model_;
        int prediction = 0, db = kDcBuckets - 1, spread = 0;
        if (n.above_edges && n.left_edges) {
            const DcPredictions dc = dc_from_both(n);
            int from_above = dc.from_above, from_left = dc.from_left;
            prediction = (from_above + from_left) / 2;
            db = dc_bucket(std::abs(from_above - from_left));
            spread = std::abs(from_above - from_left) / 2;
        } else if (n.above_edges) {
            prediction = predictor_.predict_dc_from_above(*n.above_edges);
            db = kDcBuckets - 2;
        } else if (n.left_edges) {
            prediction = predictor_.predict_dc_from_left(*n.left_edges);
            db = kDcBuckets - 2;
        }
        int nb = nnz_bucket(nnz), ecb = edge_count_bucket(edge_nonzero);
        HiddenInt residual = original.coefficient(0).minus(prediction);
        if (!code_dc_zero(cls, db, nnz, nb, ecb, residual)) {
            blk[0] = int16_t(prediction);
            return;
        }
        int negative = direct_code(bits_, m.dc_sign[cls][db], residual.negative());
        int magnitude;
        if constexpr (kFormat >= 4)
            magnitude = code_dc_magnitude(cls, db, ecb, nnz, spread, residual.magnitude());
        else
            magnitude = code_mixed_dc_magnitude(cls, db, nb, ecb, residual.magnitude());
        int value = prediction + (negative ? -magnitude : magnitude);
        if (value < -32768 || value > 32767) fail("damaged packed data");
        blk[0] = int16_t(value);
    }

    // Format 4 on: the DC residual's magnitude by the disagreement of its
    // predictions, the edge and interior counts; `spread`: half that
    // disagreement (0 with fewer than two), which the residual often nears.
    int code_dc_magnitude(int cls, int db, int ecb, int nnz, int spread, HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        const int count = dc_count_bucket(nnz);
        return code_magnitude_directly(
            [&](int length) -> Counter& { return m.dc_length_by_count[cls][db][ecb][count][length]; },
            [&](int length, int b, int prefix) -> Counter& {
                return m.dc_mantissa_told[cls][db][length][b][told_bit(spread, prefix, b)];
            },
            kMaxLength, value);
    }

    // Formats 1 to 3.
    int code_mixed_dc_magnitude(int cls, int db, int nb, int ecb, HiddenInt value) {
        ModelOf<kFormat>& m = *model_;
        LengthContexts lc{{m.dc_length_a[cls][db], m.dc_length_b[cls][nb], m.dc_length_c[cls][ecb]},
                          m.dc_length_weights[cls], m.dc_length_refiners[cls][db]};
        auto mantissa = [&] {
            return MantissaContexts{
                {&m.dc_mantissa[cls][0][0], &m.dc_mantissa_b[cls][db][0][0], &m.dc_mantissa_c[cls][nb][0][0]},
                m.dc_mantissa_weights[cls]};
        };
        return code_magnitude(lc, mantissa, kMaxLength, value, true);
    }

    const Frame& frame_;
    const uint16_t (*quant_)[64];
    const HiddenImage& original_;
    Coefficients& coefficients_;
    ModelBits& bits_;
    std::unique_ptr<ModelOf<kFormat>> model_;
    std::unique_ptr<FormatOneContexts> one_;
    EdgePredictor predictor_;
    NeighbourSums neighbour_sums_;  // of the block being coded
    // Of the block being coded, before its AC coefficients are known: how far
    // its DC predictions from above and from the left disagree (dc_bucket).
    int dc_disagreement_ = kDcBuckets - 1;
    DcPredictions first_dc_{};  // of the block being coded, from both sides before its AC coefficients
    bool known_ac_ = false;         // whether the block being coded is known to hold an AC non-zero
    int interior_extent_[2] = {};   // of the block being coded, see measure_interior_extent
    RowState rows_[4];
    std::vector<CodedLuma> luma_coded_;  // of the luma blocks in the rows being coded, for the chroma blocks
    int resume_row_ = -1;
};

int band_rows(const BandPlan& plan, const Frame& frame, int band, int& end) {
    int begin = band * plan.mcu_rows_per_band;
    end = std::min(begin + plan.mcu_rows_per_band, frame.mcus_y);
    return begin;
}

}  // namespace

BandPlan plan_bands(const Frame& frame) {
    BandPlan plan;
    plan.mcu_rows_per_band = std::max(64, (frame.mcus_y + 63) / 64);
    plan.band_count = (frame.mcus_y + plan.mcu_rows_per_band - 1) / plan.mcu_rows_per_band;
    return plan;
}

namespace {

// Every band but the first starts from the model the first band has after
// its first rows, which saves most of what learning from scratch would cost
// each band; then all bands, the first one's rest included, run in parallel.
constexpr int kTrainingMcuRows = 32;

template <int kFormat, class MakeBits, class Finish>
void code_bands(const Frame& frame, const uint16_t quant[4][64], const HiddenImage& original,
                Coefficients& coefficients, unsigned threads, MakeBits make_bits, Finish finish) {
    BandPlan plan = plan_bands(frame);
    int first_end;
    int first_begin = band_rows(plan, frame, 0, first_end);
    int trained_end = std::min(first_begin + kTrainingMcuRows, first_end);
    ModelBits first_bits = make_bits(0);
    BandCoder<kFormat> first(frame, quant, original, coefficients, first_bits, nullptr);
    first.run(first_begin, trained_end);
    // (A copy only where other bands will start from it.)
    const auto trained = plan.band_count > 1 ? std::make_unique<const ModelOf<kFormat>>(first.model()) : nullptr;
    const auto trained_one = plan.band_count > 1 && first.format_one_contexts()
                                 ? std::make_unique<const FormatOneContexts>(*first.format_one_contexts())
                                 : nullptr;
    parallel_for(plan.band_count, threads, [&](int band) {
        if (band == 0) {
            first.run(trained_end, first_end);
            finish(first_bits);
            return;
        }
        ModelBits bits = make_bits(band);
        BandCoder<kFormat> coder(frame, quant, original, coefficients, bits, trained.get(), trained_one.get());
        int end;
        int begin = band_rows(plan, frame, band, end);
        coder.run(begin, end);
        finish(bits);
    });
}

}  // namespace

std::vector<std::vector<uint8_t>> encode_coefficients(const Frame& frame, const uint16_t quant[4][64],
                                                      Coefficients& original, Coefficients& decoded,
                                                      unsigned threads) {
    std::vector<std::vector<uint8_t>> out(size_t(plan_bands(frame).band_count));
    code_bands<kPackedVersion>(
        frame, quant, HiddenImage(frame, original), decoded, threads,
        [&](int band) { return ModelBits(out[size_t(band)]); }, [](ModelBits& bits) { bits.finish(); });
    return out;
}

void decode_coefficients(const Frame& frame, const uint16_t quant[4][64], const std::vector<BandData>& bands,
                         Coefficients& coefficients, unsigned threads, int format) {
    if (bands.size() != size_t(plan_bands(frame).band_count)) fail("damaged packed data");
    auto make_bits = [&](int band) { return ModelBits(bands[size_t(band)].data, bands[size_t(band)].size); };
    auto finish = [](ModelBits&) {};
    switch (format) {
        case 1:
            code_bands<1>(frame, quant, HiddenImage(), coefficients, threads, make_bits, finish);
            break;
        case 2:
            code_bands<2>(frame, quant, HiddenImage(), coefficients, threads, make_bits, finish);
            break;
        case 3:
            code_bands<3>(frame, quant, HiddenImage(), coefficients, threads, make_bits, finish);
            break;
        case 4:
            code_bands<4>(frame, quant, HiddenImage(), coefficients, threads, make_bits, finish);
            break;
        default:
            fail("unsupported packed format version");
    }
}

}  // namespace tarnjpg
