/*
 * Prepares the three constants with which rounded_quotient later divides without a division
 * instruction.
 */
#include "line_divisor.h"

namespace tarnjpg {

void LineDivisor::set(int64_t divisor) {
    __extension__ typedef unsigned __int128 Wide;
    uint64_t d = uint64_t(divisor);
    half_ = d / 2;
    limit_ = 2047 * d;
    multiplier_ = uint64_t(((Wide(1) << kShift) - 1) / d + 1);
}

}  // namespace tarnjpg
