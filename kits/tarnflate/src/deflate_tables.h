// Fixed facts of the deflate format (RFC 1951).
#pragma once

#include <cstdint>

namespace tarnflate {

constexpr int kLitCodes = 286;      // usable literal/length symbols
constexpr int kDistCodes = 30;      // usable distance symbols
constexpr int kCodeLenCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kMaxDistance = 32768;

// A match of length 258 written with symbol 284 and extra bits 31 instead of
// symbol 285: valid for inflate, so it has to survive a rebuild.
constexpr uint16_t kLength258Alternative = 259;

extern const uint16_t kLengthBase[29];
extern const uint8_t kLengthExtra[29];
extern const uint16_t kDistBase[30];
extern const uint8_t kDistExtra[30];
extern const uint8_t kCodeLenOrder[19];

// Lookup tables behind length_symbol and distance_symbol, which are inline
// as every token asks them.
struct SymbolTables {
    uint8_t length[259];
    // zlib's two-level table: distances up to 256 directly, beyond by 128s.
    uint8_t distance_low[256], distance_high[256];
    SymbolTables();
};
extern const SymbolTables kSymbolTables;

// Symbol (0..28, i.e. symbol - 257) for a match length 3..258.
inline int length_symbol(unsigned length) { return kSymbolTables.length[length]; }
// distance 1..32768 -> 0..29
inline int distance_symbol(unsigned distance) {
    return distance <= 256 ? kSymbolTables.distance_low[distance - 1] : kSymbolTables.distance_high[(distance - 1) >> 7];
}

enum BlockType : uint8_t { kStored = 0, kFixed = 1, kDynamic = 2 };

void fixed_literal_lengths(uint8_t* lens);  // 288 entries
void fixed_distance_lengths(uint8_t* lens); // 30 entries

}  // namespace tarnflate
