// Containers end to end: round trips with every body method, restoring from
// elsewhere, and containers that are cut, damaged or forged.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include "sandbox.h"

namespace {

Bytes vli(uint64_t v) { return vli_bytes(v); }
// The version literal is built with an explicit length of 3 because its first byte is NUL, which
// would otherwise end the string at once.
Bytes header(int method, const std::string& name, const Bytes& version = Bytes("\0\4\7", 3)) {
  return trx_header(method, name, version);
}

// The bound from liblzma covers incompressible input too, so the buffer cannot be too small. `pos`
// ends up as the number of bytes written, and the result is cut to that.
Bytes xz(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                          data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

// bzip2 may expand its input by up to 1% plus 600 bytes, hence the extra room. `size` goes in as
// the capacity and comes back as the compressed length.
Bytes bz2(const Bytes& data) {
  unsigned size = unsigned(data.size() + data.size() / 100 + 700);
  Bytes out(size, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), unsigned(data.size()), 9, 0, 0);
  out.resize(size);
  return out;
}

// Tarnelizes `data` as in.bin with `method` and returns the container. The
// smallest LZMA memory limit keeps the preset (and the test) fast.
Bytes tarnelize(Sandbox& box, const Bytes& data, int method, int expected_exit = 2) {
  box.ini("Compression_Method=" + std::to_string(method) + "\nLZMA_Maximal_Memory=1\n");
  box.write("in.bin", data);
  const RunResult r = box.run({"in.bin"});
  // Exit code 2 is what a run gives when no stream was recompressed, which is normal for the plain
  // data used here. A wrong code is recorded without stopping the caller.
  EXPECT_EQ(r.exit_code, expected_exit) << r.out;
  // With the input gone, an in.bin found after a restore can only have been written by that
  // restore.
  fs::remove(box.path("in.bin"));
  return box.read("in.trx");
}

// The ini stays as the last call left it, so a test that needs other settings for the restore must
// write them first.
RunResult restore(Sandbox& box, const Bytes& container, const std::string& name = "in.trx") {
  box.write(name, container);
  return box.run({name});
}

enum class Content { text, random, mixed };

struct RoundTripCase {
  const char* name;
  int method;
  size_t size;
  Content content;
};

// Larger than the 64 MiB that a stream's unpacked data may keep in memory.
constexpr size_t large = (65u << 20) + 1;

// Each size is paired with methods 0, 1 and 2, except the large one, which runs for 0 and 2 only.
const RoundTripCase round_trips[] = {
    {"EmptyNone", 0, 0, Content::random},        {"EmptyBzip2", 1, 0, Content::random},
    {"EmptyLzma", 2, 0, Content::random},        {"TextNone", 0, 200000, Content::text},
    {"TextBzip2", 1, 200000, Content::text},     {"TextLzma", 2, 200000, Content::text},
    {"RandomNone", 0, 300001, Content::random},  {"RandomBzip2", 1, 300001, Content::random},
    {"RandomLzma", 2, 300001, Content::random},  {"LargeNone", 0, large, Content::mixed},
    {"LargeLzma", 2, large, Content::mixed},
};

// The mixed case takes the second half as size minus the first half, so an odd size keeps its last
// byte: 68157441 becomes 34078720 bytes of text and 34078721 random ones.
Bytes content(const RoundTripCase& c) {
  switch (c.content) {
    case Content::text: return text_bytes(c.size);
    case Content::random: return random_bytes(c.size, 7);
    default: return text_bytes(c.size / 2) + random_bytes(c.size - c.size / 2, 3);
  }
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, RestoresTheInputByteForByte) {
  const RoundTripCase& c = GetParam();
  Sandbox box;
  const Bytes data = content(c);
  const Bytes container = tarnelize(box, data, c.method);
  // 14 is the header length for this name: 3 bytes of magic, 3 of version, 1 for the method, 6 for
  // "in.bin" and its NUL. Other tests that skip the header by number rely on the same sum.
  ASSERT_EQ(container.substr(0, 14), header(c.method, "in.bin"));
  const RunResult r = restore(box, container);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both buffers, which can be 65 MiB
  // each.
  EXPECT_TRUE(box.read("in.bin") == data);
  EXPECT_TRUE(box.temp_files().empty());
}

// The generator puts the case name into the test name. GoogleTest requires these names to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Methods, RoundTrip, ::testing::ValuesIn(round_trips),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ContainerLayout, UncompressedBodyIsOneRunWithoutEndMarker) {
  Sandbox box;
  // Signature look-alikes that no stream format claims stay in one run.
  const Bytes data = Bytes("PK\3\4\x1f\x8b\x08\0IDAT/FlateDecodeGIF89aBZh9\xff\xd8\xff\xdb", 34) + "tail";
  const Bytes container = tarnelize(box, data, 0);
  // A run is a zero byte, the length and the data. Comparing the whole container also catches a
  // second run or anything appended after the first.
  EXPECT_EQ(container, header(0, "in.bin") + '\0' + vli(data.size()) + data);
}

TEST(ContainerLayout, EmptyInputGivesHeaderAndTrailer) {
  Sandbox box;
  EXPECT_EQ(tarnelize(box, "", 0), header(0, "in.bin"));
  // The next container read must come from the second run, not be left over from this one.
  fs::remove(box.path("in.trx"));
  const Bytes lzma_container = tarnelize(box, "", 2);
  lzma_stream s = LZMA_STREAM_INIT;
  ASSERT_EQ(lzma_stream_decoder(&s, UINT64_MAX, 0), LZMA_OK);
  const Bytes body = lzma_container.substr(14);
  // 64 bytes are far more than the nine expected, so a longer trailer would show up in the
  // comparison instead of being cut off.
  uint8_t out[64];
  s.next_in = reinterpret_cast<const uint8_t*>(body.data());
  s.avail_in = body.size();
  s.next_out = out;
  s.avail_out = sizeof out;
  // LZMA_STREAM_END is returned only once the stream is complete and its check matches, so this
  // also proves that the body is properly finished.
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), sizeof out - s.avail_out), Bytes(9, '\0'));
  lzma_end(&s);
}

// The magic and a matching version are present, but the method byte and the name are not. Such a
// file is treated as ordinary input and gets a container of its own.
TEST(RunMode, SixBytesWithTheMagicAreTarnelized) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("tiny.bin", Bytes("TRX\0\4\7", 6));
  const RunResult r = box.run({"tiny.bin"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_TRUE(contains(r.out, "Output file: tiny.trx\n"));
}

TEST(RunMode, OtherVersionEndsWithoutOutput) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  const RunResult r = restore(box, header(0, "x.bin", Bytes("\0\4\x08", 3)) + "body");
  EXPECT_TRUE(contains(r.out, "Input file in.trx was made with a different Tarnel version\nTRX version info: 0.4.8\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Press any key"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(box.exists("x.bin"));
}

TEST(RunMode, RestoreWritesIntoTheExecutablesDirectory) {
  Sandbox box;
  const Bytes data = text_bytes(5000);
  const Bytes container = tarnelize(box, data, 2);
  const fs::path elsewhere = box.path("elsewhere");
  fs::create_directory(elsewhere);
  write_file(elsewhere / "moved.trx", container);
  // Only the moved copy is left, so the restore cannot be reading the original.
  fs::remove(box.path("in.trx"));
  const RunResult r = box.run({(elsewhere / "moved.trx").string()}, "", elsewhere);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Output file: " + box.path("in.bin").string() + "\n")) << r.out;
  EXPECT_EQ(box.read("in.bin"), data);
  EXPECT_FALSE(fs::exists(elsewhere / "in.bin"));
  EXPECT_TRUE(box.temp_files(elsewhere).empty());
}

// The ini is rewritten between the two runs, so only the restore is verbose. The input is 12
// characters long, which is the length the log must show.
TEST(RunMode, VerboseRestoreReportsEachRun) {
  Sandbox box;
  const Bytes container = tarnelize(box, "twelve bytes", 2);
  box.ini("Verbose=on\n");
  const RunResult r = restore(box, container);
  EXPECT_TRUE(contains(r.out, "Uncompressed data, length=12\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nDone.\n"));
  EXPECT_FALSE(contains(r.out, "100.00%"));
  EXPECT_EQ(r.exit_code, 0);
}

// The container carries method 1 in its header while the ini asks for 2. The restore succeeds only
// if the header decides.
TEST(RunMode, IniMethodDoesNotChangeHowABodyIsRead) {
  Sandbox box;
  const Bytes data = text_bytes(20000);
  const Bytes container = tarnelize(box, data, 1);
  box.ini("Compression_Method=2\n");
  const RunResult r = restore(box, container);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(box.read("in.bin"), data);
}

TEST(EndMarker, RestoreStopsThereWhateverFollows) {
  // A run of "abc" is followed by two zero bytes, a run of length zero, which is the end marker.
  // The "xyz" run behind it is well formed, so it would appear in the output if reading went on.
  const Bytes records = Bytes(1, '\0') + vli(3) + "abc" + Bytes(2, '\0') + Bytes(1, '\0') + vli(3) + "xyz";
  // The array index is the method number: plain, bzip2, xz. Reordering the entries would pair
  // bodies with the wrong header.
  const Bytes bodies[] = {records, bz2(records + Bytes(7, '\0')), xz(records + Bytes(7, '\0'))};
  for (int method = 0; method < 3; ++method) {
    Sandbox box;
    box.ini("Compression_Method=0\n");
    const RunResult r = restore(box, header(method, "out.bin") + bodies[method]);
    EXPECT_EQ(r.exit_code, 0) << method << r.out;
    EXPECT_EQ(box.read("out.bin"), "abc") << method;
  }
}

// `message` is searched for as a substring of the output, so a case may give just the beginning
// where the rest is not fixed.
struct DamageCase {
  const char* name;
  Bytes container;
  const char* message;
};

// In the leading record byte, bit 0 marks a stream and bit 1 says that reconstruction data
// follows, so 2 alone is invalid and 1 with deflate type 2 lacks its data. Type \x4d is reported
// as 77. Lengths carry seven bits per byte: 0x80 promises another byte that never comes, and nine
// 0xFF bytes fill 63 bits, so a tenth byte of 2 would need bit 64.
std::vector<DamageCase> damage_cases() {
  // Method 0 leaves the body uncompressed, so the bytes appended to this header are read directly
  // as records.
  const Bytes h0 = header(0, "out.bin");
  return {
      {"NameWithoutNul", Bytes("TRX\0\4\7\0out.bin", 14), "ERROR: Damaged container: stored file name cut off\n"},
      {"UnknownMethod", header(7, "out.bin") + "x", "ERROR: Damaged container: unknown body compression method 7\n"},
      {"RunCutShort", h0 + '\0' + vli(100) + "only a few", "ERROR: Damaged container: uncompressed data cut off\n"},
      {"LengthCutOff", h0 + '\0' + Bytes(1, char(0x80)), "ERROR: Damaged container: length field cut off\n"},
      {"LengthTooLong", h0 + '\0' + Bytes(10, char(0xFF)) + '\1', "ERROR: Damaged container: malformed length field\n"},
      {"LengthAbove64Bits", h0 + '\0' + Bytes(9, char(0xFF)) + '\2', "ERROR: Damaged container: malformed length field\n"},
      {"UnknownType", h0 + "\3\x4d", "ERROR: Unsupported stream type 77\n"},
      {"TypeByteMissing", h0 + "\3", "ERROR: Damaged container: unexpected end of data\n"},
      {"FlagWithoutStreamBit", h0 + "\2\2", "ERROR: Damaged container: unknown record kind\n"},
      {"DeflateRecordWithoutReconstructionData", h0 + "\1\2" + vli(8) + Bytes("\x08\0\0\0\0\0\0\3", 8),
       "ERROR: Damaged container: deflate record without reconstruction data\n"},
      {"RebuildThatFails", h0 + "\3\2" + vli(8) + Bytes("\x08\0\0\0\0\0\0\3", 8) + vli(3) + "xyz" + vli(5) + vli(5) + "hello",
       "Error recompressing data!"},
      {"XzBodyCut", header(2, "out.bin") + xz(Bytes(1, '\0') + vli(5) + "hello" + Bytes(9, '\0')).substr(0, 20),
       "ERROR: liblzma error: Compressed file is corrupt (error code 10)\n"},
      {"NotXz", header(2, "out.bin") + random_bytes(100, 4), "ERROR: liblzma error: Wrong file format (error code 7)\n"},
      {"Bzip2BodyCut", header(1, "out.bin") + bz2(Bytes(1, '\0') + vli(5) + "hello" + Bytes(9, '\0')).substr(0, 30),
       "ERROR: Damaged container: "},
      {"NotBzip2", header(1, "out.bin") + random_bytes(100, 5), "ERROR: bZip2 stream corrupted - return value -5\n"},
  };
}

TEST(DamagedContainer, EndsWithAClearErrorAndCodeOne) {
  for (const DamageCase& c : damage_cases()) {
    Sandbox box;
    box.ini("Compression_Method=0\n");
    const RunResult r = restore(box, c.container);
    EXPECT_TRUE(contains(r.out, c.message)) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_code, 1) << c.name;
    // Working files must be gone after a failed restore as well, not just after a good one.
    EXPECT_TRUE(box.temp_files().empty()) << c.name;
  }
}

TEST(DamagedContainer, EveryCutOfARealContainerEndsCleanly) {
  Sandbox box;
  const Bytes data = text_bytes(30000) + random_bytes(30000, 9);
  for (int method = 0; method < 3; ++method) {
    fs::remove(box.path("in.trx"));
    const Bytes container = tarnelize(box, data, method);
    // With method 0, cut 15 keeps only the record byte, 16 and 17 end inside the three-byte length
    // of 60000, and 40 ends in the data. A cut at 14 is left out because a bare header is a valid
    // container for empty input.
    for (size_t cut : {size_t(15), size_t(16), size_t(17), size_t(40), container.size() / 2, container.size() - 1}) {
      fs::remove(box.path("in.bin"));
      const RunResult r = restore(box, container.substr(0, cut), "cut.trx");
      EXPECT_EQ(r.exit_code, 1) << "method " << method << " cut " << cut << "\n" << r.out;
      EXPECT_TRUE(contains(r.out, "ERROR")) << "method " << method << " cut " << cut << "\n" << r.out;
    }
  }
}

TEST(DamagedContainer, FlippedBytesInACompressedBodyAreReported) {
  Sandbox box;
  const Bytes data = text_bytes(100000);
  // Method 0 is skipped because an uncompressed run holds just its length and data, with no
  // checksum that could reveal a changed byte.
  for (int method = 1; method < 3; ++method) {
    fs::remove(box.path("in.trx"));
    Bytes container = tarnelize(box, data, method);
    // XOR with a nonzero value changes the byte whatever it was.
    container[container.size() / 2] = char(container[container.size() / 2] ^ 0x55);
    const RunResult r = restore(box, container, "flipped.trx");
    EXPECT_NE(r.exit_code, 0) << method << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR")) << method << r.out;
  }
}

TEST(StoredName, OnlyPlainFileNamesAreRestored) {
  for (const char* name : {"../evil", "sub/evil", "/tmp/evil", "", ".", ".."}) {
    Sandbox box;
    box.ini("Compression_Method=0\n");
    // The directory exists, so "sub/evil" could be written. Its absence later shows that the name
    // was refused, not that the path was missing.
    fs::create_directory(box.path("sub"));
    const RunResult r = restore(box, header(0, name) + '\0' + vli(4) + "evil");
    EXPECT_TRUE(contains(r.out, "ERROR: Stored file name \"" + std::string(name) + "\" is not a plain file name"))
        << name << r.out;
    EXPECT_EQ(r.exit_code, 1) << name;
    // This is where "../evil" would land, one level above the sandbox.
    EXPECT_FALSE(fs::exists(box.dir().parent_path() / "evil")) << name;
    EXPECT_FALSE(box.exists("sub/evil")) << name;
    // The refusal has to come before an output file is announced.
    EXPECT_FALSE(contains(r.out, "Output file:")) << name;
  }
}

// Restoring here would write the output over the container being read. Besides the exit code, the
// test checks that the container's bytes are unchanged.
TEST(StoredName, ContainerNamingItselfIsRefused) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  const Bytes container = header(0, "self.trx") + '\0' + vli(4) + "data";
  const RunResult r = restore(box, container, "self.trx");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(box.read("self.trx"), container);
}

}  // namespace
