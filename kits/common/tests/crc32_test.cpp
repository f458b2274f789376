#include "../crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CrcCase {
    std::string data;
    uint32_t crc;
};

// Check values of the CRC-32 used by zlib and gzip.
const CrcCase kCases[] = {
    {"", 0x00000000u},
    {"a", 0xE8B7BE43u},
    {"123456789", 0xCBF43926u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
};

TEST(Crc32, KnownValues) {
    for (const CrcCase& c : kCases) {
        EXPECT_EQ(kitcommon::crc32(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.crc)
            << '"' << c.data << '"';
    }
}

TEST(Crc32, UpdateInPiecesEqualsWhole) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += char('a' + (i * 7) % 26);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    uint32_t whole = kitcommon::crc32(p, text.size());
    for (size_t cut : {size_t(1), size_t(7), size_t(8), size_t(513)}) {
        uint32_t pieces = kitcommon::crc32_update(kitcommon::crc32_update(0, p, cut), p + cut, text.size() - cut);
        EXPECT_EQ(pieces, whole) << "cut " << cut;
    }
}

}  // namespace
