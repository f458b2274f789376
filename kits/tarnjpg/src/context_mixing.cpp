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

}  // namespace

LogisticTables::LogisticTables() {
    for (int x = -2047; x <= 2047; ++x) squash[x + 2047] = int16_t(interpolate_logistic(x));
    // stretch: the smallest x whose squash reaches p.
    int x = -2047;
    for (int p = 0; p < 4096; ++p) {
        while (x < 2047 && squash[x + 2047] < p) ++x;
        stretch[p] = int16_t(x);
    }
}

const LogisticTables kLogistic;

const Counter::RateTable Counter::kRate;

Refiner::Start::Start() {
    for (int j = 0; j < 33; ++j) t[j] = uint16_t(squash((j - 16) * 128) * 16);
}

const Refiner::Start Refiner::kStart;

}  // namespace tarnjpg
