// Hostile inputs to tarnelize: damaged files of every kind, random bytes and
// piles of signature look-alikes all come back byte for byte.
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
    // Inside other data as well as on their own: a damaged stream must not
    // take the bytes after it down with it, nor a sound stream next to it.
    Bytes all_damages = text_bytes(1000);
    for (const Damage& damage : damages()) {
      SCOPED_TRACE(sample.kind + ", " + damage.name);
      const Bytes damaged = damage.apply(sample.bytes);
      expect_round_trip(box, damaged, plain_body);
      all_damages += damaged + sample.bytes + text_bytes(300);
    }
    SCOPED_TRACE(sample.kind + ", every damage between sound copies");
    expect_round_trip(box, all_damages, plain_body);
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
    expect_round_trip(box, look_alikes(150000, unsigned(i)), inis[i]);
  }
}

}  // namespace
