#include "context_mixing.h"

namespace tarnjpg {
namespace {

// The logistic function at 33 points (x = -2048 .. 2048 in steps of 128,
// x in 1/256), interpolated in between: integers only, so that every machine
// computes the same probabilities.
constexpr int kLogisticPoints[33] = {1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
                                     311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
                                     3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095};

int interpolate_logistic(int x) {
    if (x > 2047) return 4095;
    if (x < -2047) return 1;
    int w = x & 127, i = (x >> 7) + 16;
    return (kLogisticPoints[i] * (128 - w) + kLogisticPoints[i + 1] * w + 64) >> 7;
}

struct LogisticTables {
    int16_t squash[4095];  // index x + 2047
    int16_t stretch[4096];
    LogisticTables() {
        for (int x = -2047; x <= 2047; ++x) squash[x + 2047] = int16_t(interpolate_logistic(x));
        // stretch: the smallest x whose squash reaches p.
        int x = -2047;
        for (int p = 0; p < 4096; ++p) {
            while (x < 2047 && squash[x + 2047] < p) ++x;
            stretch[p] = int16_t(x);
        }
    }
};
const LogisticTables kTables;

}  // namespace

const int32_t Counter::kRate[Counter::kLimit + 1] = {
#define R(n) int32_t(65536 * 5 / (5 * (n) + 8))
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10), R(11), R(12), R(13), R(14), R(15),
    R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25), R(26), R(27), R(28), R(29), R(30), R(31),
    R(32), R(33), R(34), R(35), R(36), R(37), R(38), R(39), R(40), R(41), R(42), R(43), R(44), R(45), R(46), R(47),
    R(48), R(49), R(50), R(51), R(52), R(53), R(54), R(55), R(56), R(57), R(58), R(59), R(60),
#undef R
};

int stretch(int p12) { return kTables.stretch[p12]; }

int squash(int x) {
    if (x > 2047) x = 2047;
    if (x < -2047) x = -2047;
    return kTables.squash[x + 2047];
}

}  // namespace tarnjpg
