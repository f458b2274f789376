#include "edge_prediction.h"

namespace tarnjpg {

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
