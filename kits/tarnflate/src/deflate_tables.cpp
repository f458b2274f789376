#include "deflate_tables.h"

namespace tarnflate {

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

SymbolTables::SymbolTables() : length{}, distance_low{}, distance_high{} {
    for (int s = 0; s < 28; ++s)
        for (int l = kLengthBase[s]; l < kLengthBase[s] + (1 << kLengthExtra[s]) && l < 258; ++l) length[l] = uint8_t(s);
    length[258] = 28;
    for (int s = 0; s < 30; ++s)
        for (unsigned d = kDistBase[s]; d < kDistBase[s] + (1u << kDistExtra[s]) && d <= 32768; ++d) {
            if (d <= 256) distance_low[d - 1] = uint8_t(s);
            else distance_high[(d - 1) >> 7] = uint8_t(s);
        }
}

const SymbolTables kSymbolTables;

void fixed_literal_lengths(uint8_t* lens) {
    for (int i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
}
void fixed_distance_lengths(uint8_t* lens) {
    for (int i = 0; i < 30; ++i) lens[i] = 5;
}

}  // namespace tarnflate
