// Predictions of a block's first row, first column and DC from the pixels at
// its borders with the blocks above and to the left. Pixels on both sides of
// a block edge are close; a 1-D inverse DCT across the edge links that to the
// coefficients, so the unknown coefficient of each edge frequency follows
// from the neighbour's coefficients and this block's others. (Extrapolating
// the pixel gradient as well predicted worse on quantised photos.)
#pragma once

#include <cstdint>

#include "line_divisor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnjpg {

// A coded block as seen by the blocks below it and to its right: the
// profile of its last pixel row (per horizontal frequency) and of its last
// pixel column (per vertical frequency). Integer arithmetic throughout, so
// that packing and unpacking agree on any machine and compiler.
struct BlockEdges {
    int64_t bottom[8];
    int64_t right[8];
};

// Zig-zag index -> row * 8 + column.
inline constexpr uint8_t kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Each coefficient is taken in once, when it becomes known, as its share in
// every line sum a prediction or a neighbour will ask for: a block costs
// work in proportion to its non-zeros, and most are nearly empty.
class EdgePredictor {
public:
    // Starts a block; `quant` is its table in zig-zag order. What the
    // block's neighbours need is built in `edges`, complete with the block.
    // (Built in place: a copy of it after the last sums would wait for them.)
    void begin_block(const uint16_t* quant, BlockEdges& edges) {
        // A band codes thousands of blocks with the same few tables.
        if (quant != quant_) take_table(quant);
        edges_ = &edges;
        nonzero_ = 0;
        clear_eight(first_row_);
        clear_eight(first_column_);
        clear_eight(edges.bottom);
        clear_eight(edges.right);
    }

    // Coefficient `k` (zig-zag) is now known to be `value`; zeros may be left out.
    void add(int k, int value) {
        nonzero_ |= uint64_t(value != 0) << k;
        const Shares& s = shares_[k];
        int64_t f = int64_t(value) * s.quant;
        // (A line's own unknown coefficient is no part of its inside sum.)
        first_row_[s.column] += s.to_first_row * f;
        first_column_[s.row] += s.to_first_column * f;
        edges_->bottom[s.column] += s.to_bottom * f;
        edges_->right[s.row] += s.to_right * f;
    }

    // Predictions in quantiser units, from the coefficients known so far.
    // Row: coefficient (0, v), v = 1..7, from the block above, once the
    // interior is known; column: coefficient (u, 0), u = 1..7, from the block
    // to the left, likewise; DC from either, once both lines are known.
    int predict_row(const BlockEdges& above, int v) const {
        return row_divisors_[v].rounded_quotient(above.bottom[v] - first_row_[v]);
    }
    int predict_column(const BlockEdges& left, int u) const {
        return column_divisors_[u].rounded_quotient(left.right[u] - first_column_[u]);
    }
    int predict_dc_from_above(const BlockEdges& above) const { return predict_row(above, 0); }
    int predict_dc_from_left(const BlockEdges& left) const { return predict_column(left, 0); }

    // Which coefficients were taken in non-zero: once every non-zero one of
    // the block has been, its non-zero positions. (Read back from the block
    // just written, they would wait for its stores.)
    uint64_t nonzero() const { return nonzero_; }

private:
    // Where a zig-zag coefficient goes in the line sums, with its quantiser:
    // its weight at the first and last pixel of its row and column.
    struct Shares {
        int32_t quant;
        int32_t to_first_row, to_first_column, to_bottom, to_right;
        uint8_t row, column;
    };

    void take_table(const uint16_t* quant);

    // (In wide stores: the compiler's string store for the block's sums
    // takes a while to start, every block.)
    static void clear_eight(int64_t* sums) {
#if defined(__SSE2__)
        for (int i = 0; i < 8; i += 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), _mm_setzero_si128());
#else
        for (int i = 0; i < 8; ++i) sums[i] = 0;
#endif
    }

    // Sums over the coefficients known so far: of column v over rows u >= 1
    // (the block's first pixel row without the unknown (0, v)), of row u over
    // columns v >= 1, and (in the block's edges) the last pixel row and column.
    int64_t first_row_[8], first_column_[8];
    BlockEdges* edges_ = nullptr;
    uint64_t nonzero_ = 0;
    Shares shares_[64];  // by zig-zag index
    LineDivisor row_divisors_[8], column_divisors_[8];
    const uint16_t* quant_ = nullptr;  // the table these hold
};

}  // namespace tarnjpg
