/*
 * Checks the header length that gzip_header_length() computes from the flags and optional fields,
 * and where it returns -1 instead. Headers are laid out in a 4200-byte buffer of non-zero filler,
 * longer than the limits near 4096 that the cases probe, so a name or comment without a placed
 * zero byte does not end by accident.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/gzip_header.h"

namespace {

struct GzipCase {
  const char* name;
  unsigned char cm;
  unsigned char flags;
  int xlen;           // -1: no extra field bytes laid out
  int name_zero_at;   // offset of the name's zero byte, -1: none laid out
  int expected;       // header length, -1: rejected
};

std::vector<unsigned char> lay_out(const GzipCase& c) {
  std::vector<unsigned char> b(4200, 'x');
  b[0] = 0x1F;
  b[1] = 0x8B;
  b[2] = c.cm;
  b[3] = c.flags;
  if (c.xlen >= 0) {
    // The extra length is stored low byte first, directly after the 10 fixed bytes.
    b[10] = static_cast<unsigned char>(c.xlen);
    b[11] = static_cast<unsigned char>(c.xlen >> 8);
  }
  if (c.name_zero_at >= 0) b[c.name_zero_at] = 0;
  return b;
}

TEST(GzipHeader, LengthsAndLimits) {
  // The limits differ by field. An extra field may end at 10 + 2 + 4086 = 4098, but a name has to
  // end earlier: a zero byte at 4094 gives length 4095, and one at 4095 is rejected.
  const GzipCase cases[] = {
      {"plain", 8, 0x00, -1, -1, 10},
      {"five letter name", 8, 0x08, -1, 15, 16},
      {"ftext ignored", 8, 0x01, -1, -1, 10},
      {"cm high nibble not tested", 0x18, 0x00, -1, -1, 10},
      {"cm not deflate", 7, 0x00, -1, -1, -1},
      {"reserved bit 5", 8, 0x20, -1, -1, -1},
      {"reserved bit 7", 8, 0x80, -1, -1, -1},
      {"largest extra", 8, 0x04, 4086, -1, 4098},
      {"extra too long", 8, 0x04, 4087, -1, -1},
      {"largest extra then name", 8, 0x0C, 4086, 4099, -1},
      {"name ends at 4094", 8, 0x08, -1, 4094, 4095},
      {"name ends at 4095", 8, 0x08, -1, 4095, -1},
      {"name without end", 8, 0x08, -1, -1, -1},
      {"header crc", 8, 0x02, -1, -1, 12},
      {"name comment crc", 8, 0x1A, -1, 20, -1},  // the comment never ends
  };
  for (const auto& c : cases) {
    auto b = lay_out(c);
    EXPECT_EQ(gzip_header_length(b.data()), c.expected) << c.name;
  }
}

TEST(GzipHeader, NameAndCommentBothEndBeforeCrc) {
  std::vector<unsigned char> b(4200, 'x');
  const unsigned char head[] = {0x1F, 0x8B, 8, 0x1A, 0, 0, 0, 0, 0, 3};
  std::copy(std::begin(head), std::end(head), b.begin());
  b[12] = 0;  // name "xx"
  b[14] = 0;  // comment "x"
  // The comment's zero byte at 14 ends the text fields at 15, and the two CRC bytes bring the
  // length to 17.
  EXPECT_EQ(gzip_header_length(b.data()), 17);
}

TEST(GzipHeader, CrcMayNotPushPastLookAhead) {
  std::vector<unsigned char> b(4200, 'x');
  const unsigned char head[] = {0x1F, 0x8B, 8, 0x06};
  std::copy(std::begin(head), std::end(head), b.begin());
  // 10 + 2 + 4082 + 2 CRC bytes give exactly 4096. One more extra byte is too many; 4083 has the
  // same high byte, so changing b[10] is enough.
  b[10] = 4082 & 0xFF;
  b[11] = 4082 >> 8;
  EXPECT_EQ(gzip_header_length(b.data()), 4096);
  b[10] = 4083 & 0xFF;
  EXPECT_EQ(gzip_header_length(b.data()), -1);
}

}  // namespace
