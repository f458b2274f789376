// Hostile inputs to tarnelize: damaged files of every kind, random bytes and
// piles of signature look-alikes all come back byte for byte; the same file
// always gives the same container; runs sharing a directory stay apart.
#include <gtest/gtest.h>

#include <functional>

#include "reliability_fixtures.h"

namespace {

using reliability::expect_round_trip;
using reliability::Sample;

constexpr const char* plain_body = "Compression_Method=0\n";

struct Damage {
  const char* name;
  std::function<Bytes(const Bytes&)> apply;
};

Bytes flip_at(Bytes b, size_t at, uint8_t mask) {
  b[at] = char(uint8_t(b[at]) ^ mask);
  return b;
}

// Each damage hits the stream where its decoder or its rebuild would notice:
// the end cut off, the middle changed, a header field wrong.
const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"cut in half", [](const Bytes& b) { return b.substr(0, b.size() / 2); }},
      {"last byte missing", [](const Bytes& b) { return b.substr(0, b.size() - 1); }},
      {"only the first 40 bytes", [](const Bytes& b) { return b.substr(0, 40); }},
      {"bit flipped in the middle", [](const Bytes& b) { return flip_at(b, b.size() / 2, 0x10); }},
      {"byte changed near the start", [](const Bytes& b) { return flip_at(b, 12, 0xFF); }},
      {"byte changed near the end", [](const Bytes& b) { return flip_at(b, b.size() - 6, 0x01); }},
      {"block zeroed", [](const Bytes& b) { return b.substr(0, b.size() / 3) + Bytes(64, '\0') + b.substr(b.size() / 3 + 64); }},
      {"block repeated", [](const Bytes& b) { return b.substr(0, b.size() / 2) + b.substr(b.size() / 4); }},
  };
  return table;
}

TEST(HostileInputs, IntactSamplesOfEveryKindRoundTrip) {
  Sandbox box;
  const std::vector<Sample> samples = reliability::intact_samples(box);
  ASSERT_EQ(samples.size(), 9u) << "cjpeg or lame missing";
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.kind);
    // Exit code 0: the sample's stream was claimed, so the damaged copies
    // below reach the kind's decoder and rebuild, not just the copy path.
    EXPECT_EQ(expect_round_trip(box, sample.bytes, plain_body).scan.exit_code, 0);
  }
}

TEST(HostileInputs, DamagedFilesOfEveryKindRoundTrip) {
  Sandbox box;
  for (const Sample& sample : reliability::intact_samples(box)) {
    for (const Damage& damage : damages()) {
      SCOPED_TRACE(sample.kind + ", " + damage.name);
      // Inside other data as well as on their own: a damaged stream must not
      // take the bytes after it down with it.
      const Bytes damaged = damage.apply(sample.bytes);
      expect_round_trip(box, damaged, plain_body);
      expect_round_trip(box, text_bytes(1000) + damaged + sample.bytes + text_bytes(500), plain_body);
    }
  }
}

TEST(HostileInputs, RandomBytesRoundTripUnderEveryMode) {
  Sandbox box;
  const std::vector<std::string> inis = {"", plain_body, "Compression_Method=1\nIntense_Mode=on\n",
                                         "Compression_Method=0\nBrute_Mode=on\n"};
  for (size_t i = 0; i < inis.size(); ++i) {
    SCOPED_TRACE(inis[i]);
    expect_round_trip(box, random_bytes(300000, unsigned(i)), inis[i]);
  }
}

// Thousands of signatures each followed by a few plausible bytes: every
// candidate must fail its checks cheaply and leave its bytes in place.
Bytes look_alikes(size_t size, unsigned seed) {
  static const std::vector<Bytes> signatures = {
      Bytes("PK\3\4\x14\0\0\0\x08\0", 10), Bytes("\x1f\x8b\x08\0", 4), Bytes("\x1f\x8b\x08\x08", 4),
      "IDAT", Bytes("\0\0\x10\0IDAT\x78\x9c", 10), "%PDF-1.4\n", "/FlateDecode", "stream\r\n", "stream\n",
      "GIF89a", "GIF87a", Bytes("\xff\xd8\xff\xe0", 4), Bytes("\xff\xd8\xff\xdb", 4), "BZh9", "BZh91AY&SY",
      Bytes("\xff\xfb\x90\x64", 4), Bytes("\xff\xfb\xe0\x44", 4), Bytes("\xff\xf3\x80\xc4", 4), "CWS\x0a",
      Bytes("\x78\x9c", 2), Bytes("\x78\xda", 2), Bytes("\x78\x01", 2),
      "Content-Transfer-Encoding: base64\r\n\r\n", "Content-Transfer-Encoding: base64\n\nQUJD\n"};
  const Bytes noise = random_bytes(size, seed + 100);
  Bytes out;
  size_t k = 0;
  while (out.size() < size) {
    const uint8_t pick = uint8_t(noise[k++ % noise.size()]);
    out += signatures[pick % signatures.size()];
    const size_t tail = uint8_t(noise[k++ % noise.size()]) % 24;
    out += noise.substr(k % (noise.size() - 32), tail);
    k += tail;
  }
  out.resize(size);
  return out;
}

TEST(HostileInputs, SignatureLookAlikesRoundTrip) {
  Sandbox box;
  const std::vector<std::string> inis = {"", "Compression_Method=0\nIntense_Mode=on\n"};
  for (size_t i = 0; i < inis.size(); ++i) {
    SCOPED_TRACE(inis[i]);
    expect_round_trip(box, look_alikes(400000, unsigned(i)), inis[i]);
  }
}

// Every kind in one file, with a nested stream, so that the container holds
// records of all types and recursion data.
Bytes everything(const Sandbox& box) {
  Bytes all = text_bytes(3000);
  for (const Sample& sample : reliability::intact_samples(box)) all += sample.bytes + text_bytes(700);
  return all + gzip_member(zip_archive({{"n.txt", text_bytes(20000)}}));
}

TEST(Determinism, TheSameFileGivesTheSameContainer) {
  Sandbox box;
  const Bytes input = everything(box);
  for (const std::string ini : {"Compression_Method=0\n", "Compression_Method=1\n", "Compression_Method=2\nLZMA_Thread_Count=4\n"}) {
    SCOPED_TRACE(ini);
    box.ini(ini);
    Bytes containers[2];
    for (Bytes& container : containers) {
      box.write("in.bin", input);
      const RunResult r = box.run({"in.bin"});
      ASSERT_EQ(r.exit_code, 0) << r.out;
      container = box.read("in.trx");
      fs::remove(box.path("in.trx"));
    }
    EXPECT_GT(containers[0].size(), 100u);
    EXPECT_TRUE(containers[0] == containers[1]) << "containers differ";
  }
}

class ConcurrentRuns : public ::testing::TestWithParam<int> {};

// Nested streams make every run use working files and nested outputs at
// several levels at once, the files most likely to be shared by mistake.
TEST_P(ConcurrentRuns, KeepTheirTemporaryFilesApartAndAllRoundTrip) {
  Sandbox box;
  box.ini("Compression_Method=2\nLZMA_Thread_Count=2\n");
  const int runs = GetParam();
  std::vector<Bytes> inputs;
  for (int i = 0; i < runs; ++i) {
    const Bytes inner = zip_archive({{"x.txt", text_bytes(40000 + size_t(i) * 100)}, {"y.bin", random_bytes(3000, unsigned(i))}});
    inputs.push_back(gzip_member(inner) + text_bytes(2000) + b64bz2::bz2(text_bytes(20000 + size_t(i))) +
                     reliability::mime_mail(gzip_member(text_bytes(9000 + size_t(i)))));
    box.write("in" + std::to_string(i) + ".bin", inputs.back());
  }
  const auto run_all = [&](const std::string& extension, int expected_exit) {
    std::vector<pid_t> started;
    for (int i = 0; i < runs; ++i) started.push_back(box.start({"in" + std::to_string(i) + extension}));
    for (int i = 0; i < runs; ++i) {
      const RunResult r = box.finish(started[size_t(i)]);
      EXPECT_EQ(r.exit_code, expected_exit) << i << "\n" << r.out;
    }
    EXPECT_TRUE(box.temp_files().empty());
  };
  run_all(".bin", 0);
  for (int i = 0; i < runs; ++i) fs::remove(box.path("in" + std::to_string(i) + ".bin"));
  run_all(".trx", 0);
  for (int i = 0; i < runs; ++i) EXPECT_TRUE(box.read("in" + std::to_string(i) + ".bin") == inputs[size_t(i)]) << i;
}

INSTANTIATE_TEST_SUITE_P(TwoAndFour, ConcurrentRuns, ::testing::Values(2, 4));

}  // namespace
