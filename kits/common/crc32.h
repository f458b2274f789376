// CRC-32 with the polynomial of zlib and gzip, shared by the kits: each packed
// or reconstruction form carries one so that damaged data is refused instead
// of being rebuilt into wrong bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kitcommon {

namespace crc32_detail {

// Eight tables let the loop take eight bytes a step.
struct Tables {
    uint32_t t[8][256];
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

inline const Tables& tables() {
    static const Tables instance;
    return instance;
}

}  // namespace crc32_detail

// Continues a CRC over more data; start with crc = 0.
inline uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = crc32_detail::tables().t;
    crc = ~crc;
    while (n >= 8) {
        uint32_t a = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

inline uint32_t crc32(const uint8_t* data, size_t size) { return crc32_update(0, data, size); }

}  // namespace kitcommon
