/*
 * Checks how ZIP local headers and two-byte zlib headers are recognised, using tables of cases.
 * The ZIP cases are built as raw bytes and parsed back, so they cover field positions and byte
 * order as well as the decision whether an entry is worth trying. The zlib cases ask about each
 * byte pair twice, with and without preset dictionaries allowed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/zip_header.h"
#include "formats/zlib_header.h"

namespace {

std::vector<unsigned char> local_header(unsigned method, unsigned name_length, unsigned extra_length) {
  // Fields not set below stay zero. Two-byte fields are stored low byte first: a name length of
  // 4000 (0x0FA0) becomes 0xA0, 0x0F.
  std::vector<unsigned char> b(30, 0);
  b[0] = 'P';
  b[1] = 'K';
  b[2] = 3;
  b[3] = 4;
  b[8] = static_cast<unsigned char>(method);
  b[9] = static_cast<unsigned char>(method >> 8);
  b[18] = 0xFF;  // compressed size 0xFFFFFFFF reads as -1
  b[19] = 0xFF;
  b[20] = 0xFF;
  b[21] = 0xFF;
  b[26] = static_cast<unsigned char>(name_length);
  b[27] = static_cast<unsigned char>(name_length >> 8);
  b[28] = static_cast<unsigned char>(extra_length);
  b[29] = static_cast<unsigned char>(extra_length >> 8);
  return b;
}

TEST(ZipHeader, NameAndExtraLengthsAndMethod) {
  struct Case {
    const char* name;
    unsigned method, name_length, extra_length;
    bool tryable;
    unsigned header_length;
  };
  // An entry is tryable with method 8 and at most 4096 bytes of name plus extra field. The header
  // length is 30 plus both, so 30 + 4000 + 96 = 4126, and it must be right even for entries that
  // are not tryable.
  const Case cases[] = {
      {"ten letter name", 8, 10, 0, true, 40},
      {"name and extra at the limit", 8, 4000, 96, true, 4126},
      {"one byte over the limit", 8, 4000, 97, false, 4127},
      {"stored entry", 0, 10, 0, false, 40},
      {"method 8 in the high byte", 0x0800, 10, 0, false, 40},
      {"deflate64", 9, 10, 0, false, 40},
  };
  for (const Case& c : cases) {
    const auto b = local_header(c.method, c.name_length, c.extra_length);
    ASSERT_TRUE(zip_signature_matches(b.data()));
    const ZipLocalHeader h = read_zip_local_header(b.data());
    EXPECT_EQ(h.tryable(), c.tryable) << c.name;
    EXPECT_EQ(h.header_length(), c.header_length) << c.name;
    EXPECT_EQ(h.compressed_size, -1) << c.name;
  }
}

TEST(ZlibHeader, Table) {
  struct Case {
    unsigned char cmf, flg;
    bool plain, with_dictionary_allowed;
  };
  // The two bytes, read as one big-endian number, must divide by 31: 0x789C is 30876 = 31 * 996,
  // and 0x789D leaves 1. 0x78BB also divides, but its dictionary bit 0x20 makes the result depend
  // on the third argument.
  const Case cases[] = {
      {0x78, 0x9C, true, true},  {0x78, 0xDA, true, true},   {0x78, 0x01, true, true},
      {0x78, 0x9D, false, false},  // check value off by one
      {0x78, 0xBB, false, true},   // preset dictionary
      {0x88, 0x98, true, true},    // passes the header test; the pre-check rejects its 64 KiB window
      {0x79, 0x9C, false, false},  // not deflate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_zlib_header(c.cmf, c.flg), c.plain) << int(c.cmf) << " " << int(c.flg);
    EXPECT_EQ(is_zlib_header(c.cmf, c.flg, true), c.with_dictionary_allowed) << int(c.cmf) << " " << int(c.flg);
  }
}

}  // namespace
