#include "edge_prediction.h"

namespace tarnjpg {

const uint8_t kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// basis[frequency][sample] = C(frequency) cos((2 sample + 1) frequency pi / 16), in 1/4096.
constexpr int32_t kBasis[8][8] = {
    {2896, 2896, 2896, 2896, 2896, 2896, 2896, 2896},
    {4017, 3406, 2276, 799, -799, -2276, -3406, -4017},
    {3784, 1567, -1567, -3784, -3784, -1567, 1567, 3784},
    {3406, -799, -4017, -2276, 2276, 4017, 799, -3406},
    {2896, -2896, -2896, 2896, 2896, -2896, -2896, 2896},
    {2276, -4017, 799, 3406, -3406, -799, 4017, -2276},
    {1567, -3784, 3784, -1567, -1567, 3784, -3784, 1567},
    {799, -2276, 3406, -4017, 4017, -3406, 2276, -799},
};

}  // namespace

void EdgePredictor::take_table(const uint16_t* quant) {
    quant_ = quant;
    int32_t natural[64];
    for (int k = 0; k < 64; ++k) {
        int n = kZigzagToNatural[k], u = n >> 3, v = n & 7;
        int32_t q = quant[k] ? quant[k] : 1;
        natural[n] = q;
        // (A line's own unknown coefficient is no part of its inside sum.)
        shares_[k] = {q, u ? kBasis[u][0] : 0, v ? kBasis[v][0] : 0, kBasis[u][7], kBasis[v][7], uint8_t(u), uint8_t(v)};
    }
    // The unknown coefficient's term is the same at every pixel of the line,
    // so it is what makes this block's first line meet the neighbour's last.
    for (int i = 0; i < 8; ++i) {
        row_divisors_[i].set(int64_t(kBasis[0][0]) * natural[i]);
        column_divisors_[i].set(int64_t(kBasis[0][0]) * natural[i * 8]);
    }
}

}  // namespace tarnjpg
