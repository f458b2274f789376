// Predictions of a block's first row, first column and DC from the pixels at
// its borders with the blocks above and to the left. Pixels on both sides of
// a block edge are close; a 1-D inverse DCT across the edge links that to the
// coefficients, so the unknown coefficient of each edge frequency follows
// from the neighbour's coefficients and this block's others. (Extrapolating
// the pixel gradient as well predicted worse on quantised photos.)
#pragma once

#include <cstdint>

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
extern const uint8_t kZigzagToNatural[64];

class EdgePredictor {
public:
    // `coefficients` in zig-zag order, `quant` the table in zig-zag order.
    void dequantise(const int16_t* coefficients, const uint16_t* quant);

    // Predictions in quantiser units, from the coefficients known so far.
    // Row: coefficient (0, v), v = 1..7, from the block above; column:
    // coefficient (u, 0), u = 1..7, from the block to the left; DC from either.
    int predict_row(const BlockEdges& above, int v) const;
    int predict_column(const BlockEdges& left, int u) const;
    int predict_dc_from_above(const BlockEdges& above) const;
    int predict_dc_from_left(const BlockEdges& left) const;

    // After the block is complete (re-dequantised), what its neighbours need.
    void edges(BlockEdges& out) const;

    // Keeps the dequantised copy in step as coefficients become known.
    void set(int u, int v, int value) { f_[u][v] = int64_t(value) * q_[u][v]; }

private:
    int64_t first_row_profile(int v) const;     // sum over u >= 1
    int64_t first_column_profile(int u) const;  // sum over v >= 1
    int predict(int64_t outside, int64_t inside, int q) const;

    int64_t f_[8][8];
    int32_t q_[8][8];
    const uint16_t* quant_ = nullptr;  // the table q_ holds
};

}  // namespace tarnjpg
