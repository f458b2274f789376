/*
 * Computes the reflected CRC-32 of a buffer with lookup tables built on the first call.
 */
#include "packed_format.h"

namespace tarnmp3 {

namespace {

// Four tables let the loop take four bytes a step.
struct Crc32Table {
    uint32_t entry[4][256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // One step per bit, low bit first: 0x80 shifts down to 1 in seven steps, and the
            // eighth gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][i] = c;
        }
        // entry[t][i] is the effect of byte i with t zero bytes after it, so the first byte of a
        // group of four uses entry[3].
        for (uint32_t i = 0; i < 256; ++i)
            for (int t = 1; t < 4; ++t) entry[t][i] = (entry[t - 1][i] >> 8) ^ entry[0][entry[t - 1][i] & 0xFF];
    }
};

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size) {
    static const Crc32Table table;
    uint32_t c = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        c ^= uint32_t(data[i]) | (uint32_t(data[i + 1]) << 8) | (uint32_t(data[i + 2]) << 16) |
             (uint32_t(data[i + 3]) << 24);
        c = table.entry[3][c & 0xFF] ^ table.entry[2][(c >> 8) & 0xFF] ^ table.entry[1][(c >> 16) & 0xFF] ^
            table.entry[0][c >> 24];
    }
    for (; i < size; ++i) c = table.entry[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace tarnmp3
