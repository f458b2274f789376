// The Huffman code words of MPEG-1 Layer III and how the 32 table numbers of
// the side information map onto them.
#pragma once

#include <cstdint>

namespace tarnmp3::tables {

struct CodeWord {
    uint8_t length;
    uint16_t code;
};

extern const CodeWord pair_table_1[4], pair_table_2[9], pair_table_3[9], pair_table_5[16],
    pair_table_6[16], pair_table_7[36], pair_table_8[36], pair_table_9[36], pair_table_10[64],
    pair_table_11[64], pair_table_12[64], pair_table_13[256], pair_table_15[256], pair_table_16[256],
    pair_table_24[256];
extern const CodeWord quad_table_a[16], quad_table_b[16];

}  // namespace tarnmp3::tables
