// bZip2 streams end to end: libbzip2 streams of every level are claimed
// whole, streams of other encoders never lose data, back-to-back streams give
// one record each, nested streams recurse, and forged records fail cleanly.
#include "base64_bzip2_fixtures.h"

namespace {

using b64bz2::bz2;
using b64bz2::container_header;
using b64bz2::Tarnelized;
using b64bz2::vli;

// The shell's "command -v" exits with 0 when it finds the tool; its output is discarded so that
// only the status counts.
bool tool_installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Compresses `data` with a command-line encoder reading stdin and writing stdout.
Bytes tool_compress(const Sandbox& box, const std::string& command, const Bytes& data) {
  box.write("tool.in", data);
  // The command runs inside the sandbox directory, so both redirected files land there. The quotes
  // keep a path with spaces in one piece, and both files are removed after reading.
  std::string line = "cd '" + box.dir().string() + "' && " + command + " < tool.in > tool.out";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  Bytes out = box.read("tool.out");
  fs::remove(box.path("tool.in"));
  fs::remove(box.path("tool.out"));
  return out;
}

Tarnelized tarnelize(const Sandbox& box, const Bytes& input, const std::string& ini) {
  return b64bz2::tarnelize(box, input, ini, "in.bin", "in");
}

// Restores in.trx and checks that in.bin comes back exactly.
RunResult expect_restores(const Sandbox& box, const Bytes& input) {
  return b64bz2::expect_restores(box, input, "in.bin", "in");
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search moves on by one character after a hit, so overlapping hits count too: "aaa" holds
  // "aa" twice.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Bzip2Streams, LibbzipStreamsOfEveryLevelAreClaimedWhole) {
  Sandbox box;
  const Bytes data = text_bytes(250000);
  const Bytes before = random_bytes(1000, 1), after = random_bytes(700, 2);
  // All nine levels share one sandbox. That works because the restore helper deletes the container
  // and the restored file, so the next scan finds no old output to ask about.
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const Bytes stream = bz2(data, level);
    const Bytes input = before + stream + after;
    // No compression of the body and no recursion make the container predictable byte for byte,
    // which the comparison with the hand-built layout needs.
    Tarnelized t = tarnelize(box, input, "Compression_Method=0\nVerbose=on\nMaximal_Recursion_Depth=0\n");
    EXPECT_EQ(t.scan.exit_code, 0) << t.scan.out;
    EXPECT_TRUE(contains(t.scan.out, "bZip2 streams: 1/1\n")) << t.scan.out;
    EXPECT_FALSE(contains(t.scan.out, "Penalty bytes were used"));
    // Flag byte 1, type 9, the level, Cb = C, Db = D, then the data itself.
    const Bytes record = Bytes("\1\x09", 2) + char(level) + vli(stream.size()) + vli(data.size()) + data;
    // Bytes outside a stream are stored as a zero byte, their length and the bytes themselves.
    // Here that gives a run of 1000 bytes, the stream's record and a run of 700 bytes.
    const Bytes expected = container_header("in.bin") + '\0' + vli(before.size()) + before + record + '\0' +
                           vli(after.size()) + after;
    EXPECT_TRUE(t.container == expected) << "container layout differs";
    expect_restores(box, input);
  }
}

TEST(Bzip2Streams, BackToBackStreamsGiveTwoRecords) {
  Sandbox box;
  // The second stream starts at the byte after the first one ends, so it is found only if the
  // first is claimed at its exact length. Their levels differ, 9 and 3, so each record needs its
  // own.
  const Bytes input = bz2(text_bytes(40000), 9) + bz2(text_bytes(15000) + "tail", 3);
  Tarnelized t = tarnelize(box, input, "Verbose=on\n");
  EXPECT_EQ(t.scan.exit_code, 0) << t.scan.out;
  EXPECT_EQ(count_of(t.scan.out, "Best match: "), 2) << t.scan.out;
  EXPECT_TRUE(contains(t.scan.out, "bZip2 streams: 2/2\n"));
  expect_restores(box, input);
}

// The 1200000 bytes fill more than one 900 kB block, so pbzip2 gives at least two streams. The
// lower bound of 0 for lbzip2 accepts any number of claims and leaves the verdict to the round
// trip.
TEST(Bzip2Streams, OtherEncodersNeverLoseData) {
  struct Case {
    const char* tool;
    const char* command;
    int claimed_at_least;
  } cases[] = {
      // pbzip2 writes one libbzip2 stream per 900 kB block: each is claimed.
      {"pbzip2", "pbzip2 -9 -p2 -c", 2},
      // lbzip2's own encoder differs from libbzip2 within the first block.
      {"lbzip2", "lbzip2 -9 -n 2 -c", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (!tool_installed(c.tool)) {
      // A missing encoder counts as a failure and not as a skip, while the loop still goes on to
      // the other one.
      ADD_FAILURE() << c.tool << " is not installed";
      continue;
    }
    Sandbox box;
    const Bytes input = Bytes("head") + tool_compress(box, c.command, text_bytes(1200000)) + "tail";
    Tarnelized t = tarnelize(box, input, "Verbose=on\n");
    EXPECT_GE(count_of(t.scan.out, "Best match: "), c.claimed_at_least) << t.scan.out;
    expect_restores(box, input);
  }
}

TEST(Bzip2Streams, NestedStreamIsRestoredThroughRecursionData) {
  Sandbox box;
  const Bytes inner = bz2(text_bytes(60000), 5);
  // The inner stream starts 3000 bytes into the unpacked data, so it comes to light only when the
  // outer stream's contents are scanned on a nested level.
  const Bytes input = bz2(random_bytes(3000, 3) + inner + text_bytes(20000), 9);
  Tarnelized t = tarnelize(box, input, "Compression_Method=0\nVerbose=on\n");
  EXPECT_TRUE(contains(t.scan.out, "bZip2 streams: 2/2\n")) << t.scan.out;
  EXPECT_TRUE(contains(t.scan.out, "Recursion streams found\n"));
  // Flag byte 129: recursion data follows instead of the decompressed bytes.
  const size_t record = container_header("in.bin").size();
  ASSERT_GT(t.container.size(), record + 2);
  // The input begins with the stream, so its record follows the container header directly. The
  // value 129 is the plain record's flag 1 plus 128.
  EXPECT_EQ(uint8_t(t.container[record]), 129);
  EXPECT_EQ(t.container[record + 1], '\x09');
  box.ini("Verbose=on\n");
  RunResult r = expect_restores(box, input);
  EXPECT_TRUE(contains(r.out, "Recursion data length: ")) << r.out;
}

TEST(Bzip2Streams, MinimalSizeBoundsTheClaimedLength) {
  Sandbox box;
  const Bytes data(5000, 'z');
  const Bytes stream = bz2(data, 9);
  ASSERT_LT(stream.size(), 100u);
  const Bytes input = "before " + stream + " after";
  struct Case {
    // The limit is compared with the length of the compressed stream, not with the 5000 bytes it
    // unpacks to, and has to be exceeded: one byte below the stream's size claims it, the size
    // itself does not.
    uint64_t minimal_size;
    bool claimed;
  } cases[] = {{stream.size() - 1, true}, {stream.size(), false}, {100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimal_size);
    Tarnelized t = tarnelize(box, input, "Verbose=on\nMinimal_Size=" + std::to_string(c.minimal_size) + "\n");
    EXPECT_EQ(contains(t.scan.out, "bZip2 streams: 1/1\n"), c.claimed) << t.scan.out;
    EXPECT_EQ(contains(t.scan.out, "No matches\n"), !c.claimed) << t.scan.out;
    expect_restores(box, input);
  }
}

TEST(Bzip2Streams, PenaltyBytesPatchTheRebuiltStream) {
  Sandbox box;
  const Bytes data = text_bytes(30000);
  const Bytes stream = bz2(data, 9);
  ASSERT_GT(stream.size(), 2000u);
  Bytes expected = "lead" + stream;
  expected[4 + 100] = 'X';
  expected[4 + 2000] = 'Y';
  // Each entry is a four-byte offset, high byte first, and the byte to put there: 0x64 is 100 and
  // 0x07D0 is 2000. Offsets count from the start of the stream, so the four bytes of "lead" are
  // added in the expected output. The explicit lengths keep the zero bytes in the strings.
  const Bytes penalties = Bytes("\0\0\0\x64X", 5) + Bytes("\0\0\x07\xD0Y", 5);
  const Bytes forged = container_header("in.bin") + '\0' + vli(4) + "lead" + "\x03\x09\x09" +
                       vli(penalties.size()) + penalties + vli(stream.size()) + vli(data.size()) + data;
  box.ini("Verbose=on\n");
  box.write("in.trx", forged);
  RunResult r = box.run({"in.trx"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(box.read("in.bin") == expected);
}

TEST(Bzip2Streams, ForgedRecordsEndTheRestoreWithAnError) {
  const Bytes data = text_bytes(8000);
  const Bytes stream = bz2(data, 9);
  const Bytes c = vli(stream.size()), d = vli(data.size());
  // The oversized list of 16385 bytes is exactly 3277 entries of five bytes, so its size alone can
  // be what gets it refused; the list of 4 bytes is short but no whole entry. Wrong stream or data
  // lengths come to light later, while the data is recompressed, and so give a different message.
  struct Case {
    const char* name;
    Bytes record;
    const char* message;
  } cases[] = {
      {"level_zero", Bytes("\x01\x09\x00", 3) + c + d + data, "ERROR: Damaged container"},
      {"penalty_list_beyond_bound", Bytes("\x03\x09\x09", 3) + vli(16385) + Bytes(16385, '\0') + c + d + data,
       "ERROR: Damaged container"},
      {"penalty_list_not_whole_entries", Bytes("\x03\x09\x09", 3) + vli(4) + Bytes(4, '\0') + c + d + data,
       "ERROR: Damaged container"},
      {"penalty_offset_past_stream", Bytes("\x03\x09\x09", 3) + vli(5) + Bytes("\x7F\0\0\0A", 5) + c + d + data,
       "ERROR: Damaged container"},
      {"penalty_length_huge", Bytes("\x03\x09\x09", 3) + vli(1000000), "ERROR: Damaged container"},
      {"penalty_list_cut_off", Bytes("\x03\x09\x09", 3) + vli(100) + "abc", "ERROR: Damaged container"},
      {"data_shorter_than_recorded", Bytes("\x01\x09\x09", 3) + c + vli(data.size() + 10) + data,
       "Error recompressing data!retval = -2\n"},
      {"stream_longer_than_rebuilt", Bytes("\x01\x09\x09", 3) + vli(stream.size() + 10) + d + data,
       "Error recompressing data!retval = "},
      {"recursion_data_cut_off", Bytes("\x81\x09\x09", 3) + c + d + vli(500000) + "abc", "ERROR: Damaged container"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    box.ini("Compression_Method=0\n");
    box.write("in.trx", container_header("in.bin") + k.record);
    RunResult r = box.run({"in.trx"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(contains(r.out, k.message)) << r.out;
    // A failed restore must not print the closing line of a successful run after its error.
    EXPECT_FALSE(contains(r.out, "\nDone.")) << r.out;
  }
}

}  // namespace
