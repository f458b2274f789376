// The signature table of the scan: what each row accepts, and that the
// first-byte filter the driver uses never hides a position a row would take.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "engine/scan_dispatch.h"
#include "recursion/level_state.h"

namespace {

const ScanFormat& row(const char* name) {
  for (const ScanFormat& r : scan_formats())
    if (std::strcmp(r.name, name) == 0) return r;
  // An unknown name throws, so a renamed row fails its test at once.
  throw std::runtime_error(name);
}

// Rows get a bare pointer with no length, so the window has zeros after the signature for them to
// read. The start must not exceed 64 bytes.
std::vector<uint8_t> window(const std::string& start) {
  std::vector<uint8_t> w(64, 0);
  std::memcpy(w.data(), start.data(), start.size());
  return w;
}

TEST(ScanDispatch, TableOrderIsFixed) {
  std::string order;
  for (const ScanFormat& r : scan_formats()) order += std::string(r.name) + " ";
  // The order is part of the contract, so a new or moved row has to be entered here as well.
  EXPECT_EQ(order, "ZIP GZIP PDF PNG GIF JPG MP3 SWF Base64 bZip2 intense brute ");
}

TEST(ScanDispatch, SignaturesAndNearMisses) {
  // Signatures are strings with an explicit length where needed, since a plain literal would stop
  // at the first zero byte, as in the CWS row.
  const struct {
    const char* row;
    std::string hit;
    std::string miss;
  } cases[] = {
      {"ZIP", std::string("PK\3\4", 4), std::string("PK\5\6", 4)},
      {"GZIP", std::string("\x1f\x8b\x18\x1f", 4), std::string("\x1f\x8b\x08\x20", 4)},
      {"PDF", "/FlateDecode", "/FlateDecodX"},
      {"PNG", "IDAT", "IDAt"},
      {"GIF", "GIF89a", "GIF88a"},
      {"JPG", std::string("\xff\xd8\xff\xe0", 4), std::string("\xff\xd8\xff\xc1", 4)},
      {"MP3", std::string("\xff\xfb", 2), std::string("\xff\xdf", 2)},
      {"SWF", std::string("CWS\x0a\0\0\0\0\x78\x9c", 10), std::string("CWS\x0a\0\0\0\0\x78\x9d", 10)},
      {"Base64", "Content-Transfer-Encoding: BASE64", "Content-Transfer-Encoding: base65"},
      {"bZip2", "BZh9", "BZh0"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(row(c.row).matches(window(c.hit).data())) << c.row;
    EXPECT_FALSE(row(c.row).matches(window(c.miss).data())) << c.row;
  }
}

TEST(ScanDispatch, ZlibHeaderTest) {
  // The two bytes, read as a big-endian number, must divide by 31: 0x789C is 30876 = 31 * 996.
  // 0x78BB passes that too but has the dictionary bit 0x20 set, and 0x79 fails because its low
  // four bits are not 8, the code for deflate.
  EXPECT_TRUE(zlib_header_matches(0x78, 0x9C));
  EXPECT_TRUE(zlib_header_matches(0x78, 0x01));
  EXPECT_TRUE(zlib_header_matches(0x48, 0x0D));
  EXPECT_FALSE(zlib_header_matches(0x78, 0xBB));  // preset dictionary
  EXPECT_FALSE(zlib_header_matches(0x79, 0x9C));
}

TEST(ScanDispatch, IntenseAndBruteSkipListedPositionsOnce) {
  reset_settings();
  ScanState& s = scan();
  s.position = 100;
  s.intense_skip = {50, 100, 200};
  const auto zlib = window(std::string("\x78\x9c", 2));
  // matches changes the state here: it drops listed positions up to the current one, 50 and 100,
  // and refuses this call. The second call at the same position finds only 200 and succeeds, so
  // the order of these calls matters.
  EXPECT_FALSE(row("intense").matches(zlib.data()));
  EXPECT_EQ(s.intense_skip, (std::set<int64_t>{200}));
  EXPECT_TRUE(row("intense").matches(zlib.data()));
  s.brute_skip = {100};
  // In a deflate block, bit 0 marks the last block and bits 1 and 2 give the type. 0x02 is type 1,
  // fixed codes; 0x00 is type 0 and 0x06 is type 3.
  const auto fixed_block = window("\x02");
  EXPECT_FALSE(row("brute").matches(fixed_block.data()));
  EXPECT_TRUE(row("brute").matches(fixed_block.data()));
  EXPECT_FALSE(row("brute").matches(window(std::string(1, '\0')).data()));  // stored block
  EXPECT_FALSE(row("brute").matches(window("\x06").data()));                 // invalid block type
  // The scan state is shared by the whole process, so the skip lists must not leak into other
  // tests.
  s = ScanState{};
}

// The driver skips bytes no enabled row could start with; a row that could
// match a byte its filter rejects would silently never run there.
TEST(ScanDispatch, FirstByteFilterCoversEveryMatch) {
  reset_settings();
  // A fixed seed makes the pseudo-random windows the same in each run, so a failure can be
  // repeated.
  uint64_t x = 88172645463325252ull;
  std::vector<uint8_t> w(64);
  for (int trial = 0; trial < 200000; ++trial) {
    for (auto& b : w) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = uint8_t(x);
    }
    // Bias the later bytes towards the signatures so rows do match.
    const char* seeds[] = {"PK\3\4", "/FlateDecode", "IDAT", "GIF89a", "BZh5", "CWS", "content-transfer-encoding: base64"};
    // Odd trials plant a signature, at offset 1 when the trial number divides by 3 and at 0
    // otherwise. The longest one has 33 characters and fits either way.
    if (trial % 2) std::memcpy(w.data() + (trial % 3 == 0), seeds[trial % 7], std::strlen(seeds[trial % 7]));
    for (const ScanFormat& r : scan_formats()) {
      // These two rows also depend on the skip lists and are checked below for all 256 first
      // bytes.
      if (std::strcmp(r.name, "intense") == 0 || std::strcmp(r.name, "brute") == 0) continue;
      if (r.matches(w.data())) {
        EXPECT_TRUE(r.could_start(w[0])) << r.name << " byte " << int(w[0]);
      }
    }
  }
  for (int b = 0; b < 256; ++b) {
    // The second byte 0x9c completes a valid zlib header for a first byte such as 0x78, so the
    // intense row gets real matches.
    const auto one = window(std::string(1, char(b)) + "\x9c");
    // A listed position would make a row refuse and hide a byte the filter wrongly rejects.
    scan().intense_skip.clear();
    scan().brute_skip.clear();
    if (row("brute").matches(one.data())) {
      EXPECT_TRUE(row("brute").could_start(uint8_t(b)));
    }
    if (row("intense").matches(one.data())) {
      EXPECT_TRUE(row("intense").could_start(uint8_t(b)));
    }
  }
}

}  // namespace
