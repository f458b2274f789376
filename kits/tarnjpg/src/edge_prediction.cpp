#include "edge_prediction.h"

#include <cmath>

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

void EdgePredictor::dequantise(const int16_t* coefficients, const uint16_t* quant) {
    // A band codes thousands of blocks with the same few tables.
    if (quant != quant_) {
        quant_ = quant;
        for (int k = 0; k < 64; ++k) {
            int n = kZigzagToNatural[k];
            q_[n >> 3][n & 7] = quant[k] ? quant[k] : 1;
        }
    }
    for (int k = 0; k < 64; ++k) {
        int n = kZigzagToNatural[k];
        f_[n >> 3][n & 7] = int64_t(coefficients[k]) * q_[n >> 3][n & 7];
    }
}

int64_t EdgePredictor::first_row_profile(int v) const {
    int64_t sum = 0;
    for (int u = 1; u < 8; ++u) sum += int64_t(kBasis[u][0]) * f_[u][v];
    return sum;
}

int64_t EdgePredictor::first_column_profile(int u) const {
    int64_t sum = 0;
    for (int v = 1; v < 8; ++v) sum += int64_t(kBasis[v][0]) * f_[u][v];
    return sum;
}

// The unknown coefficient's term is the same at every pixel of the line, so
// it is what makes this block's first line meet the neighbour's last one.
int EdgePredictor::predict(int64_t outside, int64_t inside, int q) const {
    int64_t target = outside - inside;
    int64_t divisor = int64_t(kBasis[0][0]) * q;
    int64_t value = target >= 0 ? (target + divisor / 2) / divisor : -((-target + divisor / 2) / divisor);
    if (value > 2047) value = 2047;
    if (value < -2047) value = -2047;
    return int(value);
}

int EdgePredictor::predict_row(const BlockEdges& above, int v) const {
    return predict(above.bottom[v], first_row_profile(v), q_[0][v]);
}

int EdgePredictor::predict_column(const BlockEdges& left, int u) const {
    return predict(left.right[u], first_column_profile(u), q_[u][0]);
}

int EdgePredictor::predict_dc_from_above(const BlockEdges& above) const { return predict_row(above, 0); }

int EdgePredictor::predict_dc_from_left(const BlockEdges& left) const { return predict_column(left, 0); }

void EdgePredictor::edges(BlockEdges& out) const {
    for (int i = 0; i < 8; ++i) {
        int64_t bottom = 0, right = 0;
        for (int j = 0; j < 8; ++j) {
            bottom += int64_t(kBasis[j][7]) * f_[j][i];
            right += int64_t(kBasis[j][7]) * f_[i][j];
        }
        out.bottom[i] = bottom;
        out.right[i] = right;
    }
}

}  // namespace tarnjpg
