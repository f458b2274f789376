/*
 * Checks how measure_jpg() finds the end of a JPEG from its markers, and that its memo saves
 * reading without changing results. A chained builder makes the inputs; recognition tests measure
 * each with a fresh memo, while the memo tests pass one memo through several starts in the same
 * input. Inputs whose starts share one scan expose repeated reading through the byte counter of
 * CountingInput. A memo belongs to one input, as what it remembers are positions in it.
 */
#include "media/jpg_measure.h"

#include <gtest/gtest.h>

#include <vector>

#include "media_test_input.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds JPEG look-alikes segment by segment; nothing is decoded by the measurement,
// so the segment payloads only need the fields it looks at.
struct Jpeg {
  Bytes bytes;

  // Returning the builder lets calls chain on a temporary; bytes is copied out before the
  // temporary ends.
  Jpeg& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Jpeg& soi() { return raw({0xFF, 0xD8}); }
  Jpeg& eoi() { return raw({0xFF, 0xD9}); }
  Jpeg& segment(unsigned char marker, Bytes payload) {
    // The length field counts its own two bytes, high byte first: a 65-byte payload is written as
    // 67.
    const size_t length = payload.size() + 2;
    raw({0xFF, marker, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
    return raw(payload);
  }
  // Each table takes one byte for precision and id plus 64 values. Only the first table gets the
  // chosen byte; a second one starts with the filler 1, which is a valid 8-bit table with id 1.
  Jpeg& dqt(unsigned char first = 0x00, size_t tables = 1) {
    Bytes payload(65 * tables, 1);
    payload[0] = first;
    return segment(0xDB, payload);
  }
  Jpeg& sof(unsigned char marker = 0xC0, unsigned char precision = 8) {
    return segment(marker, {precision, 0, 8, 0, 8, 1, 1, 0x11, 0});
  }
  Jpeg& dht(unsigned char class_and_id = 0x00) {
    // The 16 code counts stay zero, so no values have to follow and the segment is complete with
    // 17 payload bytes.
    Bytes payload(17, 0);
    payload[0] = class_and_id;
    return segment(0xC4, payload);
  }
  Jpeg& sos() { return segment(0xDA, {1, 1, 0x00, 0, 63, 0}); }
  Jpeg& header(unsigned char sof_marker = 0xC0) { return soi().dqt().sof(sof_marker).dht().sos(); }
};

// Holds the two FF pairs that a scan must pass over: FF 00 is a stuffed data byte and FF D3 a
// restart marker.
const Bytes kEntropy = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD3, 0x78};

JpgMeasurement measure(const Bytes& bytes, int64_t start = 0) {
  CountingInput input(bytes);
  // A new memo for each call keeps the result independent of earlier measurements.
  JpgEntropyMemo memo;
  return measure_jpg(input.file(), start, memo);
}

TEST(JpgMeasure, Recognition) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
    bool progressive;
  };
  // Some pairs of cases differ in one property. Two 8-bit tables and one 16-bit table both give a
  // DQT length of 132, so the first payload byte has to decide. DHT and SOS after scan data are
  // accepted for SOF2 but end a baseline attempt. The last case has neither SOF0 nor SOF2 and
  // still measures as baseline, and its C1 segment is skipped without a precision check.
  const Case cases[] = {
      {"stuffing and restart markers measured to EOI", Jpeg().header().raw(kEntropy).eoi().bytes, true, false},
      {"baseline followed by a second SOS", Jpeg().header().raw(kEntropy).sos().raw(kEntropy).eoi().bytes, false,
       false},
      {"baseline followed by COM", Jpeg().header().raw(kEntropy).segment(0xFE, {1}).eoi().bytes, false, false},
      {"progressive with DHT and SOS between scans",
       Jpeg().header(0xC2).raw(kEntropy).dht(0x10).sos().raw(kEntropy).eoi().bytes, true, true},
      {"progressive by the first marker",
       Jpeg().soi().sof(0xC2).dqt().sos().raw(kEntropy).dht().raw(kEntropy).eoi().bytes, true, true},
      {"data runs to the end without EOI", Jpeg().header().raw(kEntropy).bytes, false, false},
      {"DQT of one 8-bit table (length 67)", Jpeg().soi().dqt(0x03).sof().sos().eoi().bytes, true, false},
      {"DQT of two tables (length 132)", Jpeg().soi().dqt(0x00, 2).sof().sos().eoi().bytes, true, false},
      {"DQT of a 16-bit table (length 132)", Jpeg().soi().segment(0xDB, Bytes(130, 0x10)).sof().sos().eoi().bytes,
       false, false},
      {"DQT with table id 4", Jpeg().soi().dqt(0x04).sof().sos().eoi().bytes, false, false},
      {"DQT of 66 bytes", Jpeg().soi().segment(0xDB, Bytes(64, 0)).sof().sos().eoi().bytes, false, false},
      {"12-bit SOF0", Jpeg().soi().dqt().sof(0xC0, 12).sos().eoi().bytes, false, false},
      {"12-bit SOF2", Jpeg().soi().dqt().sof(0xC2, 12).sos().eoi().bytes, false, false},
      {"DHT of class 2", Jpeg().soi().dqt().sof().dht(0x20).sos().eoi().bytes, false, false},
      {"DHT with table id 4", Jpeg().soi().dqt().sof().dht(0x04).sos().eoi().bytes, false, false},
      {"SOS before any DQT", Jpeg().soi().sof().dht().sos().eoi().bytes, false, false},
      {"EOI among the header segments", Jpeg().soi().dqt().eoi().sos().eoi().bytes, false, false},
      {"segment without a marker byte", Jpeg().soi().dqt().raw({0x00, 0xC0, 0, 5, 8}).bytes, false, false},
      {"header cut short", Jpeg().soi().dqt().raw({0xFF, 0xC0, 0}).bytes, false, false},
      {"FF FF D9 in the data", Jpeg().header().raw({1, 0xFF}).raw({0xFF, 0xD9}).bytes, false, false},
      {"FF FF ends the data", Jpeg().header().raw({1, 0xFF, 0xFF, 0x00}).eoi().bytes, false, false},
      {"baseline does not pass FF C4", Jpeg().header().raw({1, 0xFF, 0xC4, 2}).eoi().bytes, false, false},
      {"unknown segments are skipped",
       Jpeg().soi().segment(0xE1, Bytes(300, 0xFF)).dqt().segment(0xC1, {12}).sos().eoi().bytes, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JpgMeasurement m = measure(c.bytes);
    EXPECT_EQ(m.found, c.found);
    // Length and type are compared for recognised images; for the others, found is all that this
    // table fixes.
    if (c.found) {
      EXPECT_EQ(m.length, static_cast<int64_t>(c.bytes.size()));
      EXPECT_EQ(m.progressive, c.progressive);
    }
  }
}

// The search for the end must already cover the SOS payload. If it began after that payload it
// would meet a lone D9 and find no EOI.
TEST(JpgMeasure, FirstSosDataByteFfStartsAfterFf) {
  // The SOS payload's first byte is FF: the next byte D9 already ends the image.
  const Bytes bytes = Jpeg().soi().dqt().sof().segment(0xDA, {0xFF}).raw({0xD9}).bytes;
  const JpgMeasurement m = measure(bytes);
  EXPECT_TRUE(m.found);
  EXPECT_EQ(m.length, static_cast<int64_t>(bytes.size()));
}

TEST(JpgMeasure, LengthCountsFromTheStartOnly) {
  const Bytes image = Jpeg().header().raw(kEntropy).eoi().bytes;
  // Three bytes before and four after the image show that the length is neither an end offset nor
  // the distance to the end of the input.
  Bytes input = {'x', 'y', 'z'};
  input.insert(input.end(), image.begin(), image.end());
  input.insert(input.end(), {'t', 'a', 'i', 'l'});
  const JpgMeasurement m = measure(input, 3);
  EXPECT_TRUE(m.found);
  EXPECT_EQ(m.length, static_cast<int64_t>(image.size()));
}

// Many SOIs whose COM segments all reach the same SOS, with entropy data that runs to
// the end of the input: each start would read the whole tail again.
Bytes look_alikes_sharing_one_open_scan(int count, size_t tail) {
  // One SOI plus the COM marker and its length field, so the start numbered i lies at offset 6 *
  // i.
  const size_t stride = 6;
  const size_t common = stride * count;
  Jpeg j;
  for (int i = 0; i < count; ++i) {
    // The length field of start i lies at 6 * i + 4 and its segment must end at common. With two
    // starts common is 12 and the lengths are 8 and 2. The first length, common - 4, has to fit in
    // 16 bits, which limits count.
    const size_t length = common - (stride * i + 4);
    j.soi().raw({0xFF, 0xFE, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
  }
  // 0x55 contains no FF, so the scan meets no marker and runs to the end of the input.
  j.dqt().sof().sos().raw(Bytes(tail, 0x55));
  return j.bytes;
}

TEST(JpgMeasure, OpenEndedDataIsReadOnce) {
  const int count = 200;
  const Bytes bytes = look_alikes_sharing_one_open_scan(count, 1 << 20);
  CountingInput input(bytes);
  JpgEntropyMemo memo;
  for (int i = 0; i < count; ++i) EXPECT_FALSE(measure_jpg(input.file(), 6 * i, memo).found);
  // Without the memo the 200 starts would read about 200 MiB. The bound allows one pass over the
  // tail plus the repeated header reads.
  EXPECT_LT(input.bytes_read(), 2 * bytes.size());
}

TEST(JpgMeasure, OpenScanFromEarlierStartStopsAtKnownOpenSpan) {
  // A later start is measured first; an earlier one whose data begins before it then
  // only reads up to where the first scan began.
  const Bytes bytes = look_alikes_sharing_one_open_scan(2, 1 << 20);
  CountingInput input(bytes);
  JpgEntropyMemo memo;
  EXPECT_FALSE(measure_jpg(input.file(), 6, memo).found);
  const size_t after_first = input.bytes_read();
  // The memo keeps the position where the data without an end begins; the second measurement must
  // leave it alone.
  const int64_t first_open = memo.open_start;
  // Start 0 shares the data start, so nothing is read again.
  EXPECT_FALSE(measure_jpg(input.file(), 0, memo).found);
  // The allowance covers the header segments of the second start but is far below the 1 MiB tail.
  EXPECT_LT(input.bytes_read() - after_first, 1000u);
  EXPECT_EQ(memo.open_start, first_open);
}

TEST(JpgMeasure, StartsSharingTheLastSpanGiveTheSameEnd) {
  // Two SOIs whose segments lead to one SOS and one EOI: the second measurement comes
  // from the first span, with its own length.
  Bytes bytes = look_alikes_sharing_one_open_scan(2, 0);
  const Bytes tail = Jpeg().raw(kEntropy).eoi().bytes;
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // Filler after the EOI keeps the end of the image apart from the end of the input, so stopping
  // at the wrong one changes the length.
  bytes.insert(bytes.end(), 100000, 0x11);
  CountingInput input(bytes);
  JpgEntropyMemo memo;
  const JpgMeasurement first = measure_jpg(input.file(), 0, memo);
  const size_t after_first = input.bytes_read();
  const JpgMeasurement second = measure_jpg(input.file(), 6, memo);
  ASSERT_TRUE(first.found);
  ASSERT_TRUE(second.found);
  EXPECT_EQ(first.length, static_cast<int64_t>(bytes.size() - 100000));
  // Both starts end at the same EOI and the second begins 6 bytes later. Returning the remembered
  // length unchanged would be 6 too long.
  EXPECT_EQ(second.length, first.length - 6);
  EXPECT_LT(input.bytes_read() - after_first, 1000u);
}

TEST(JpgMeasure, RememberedSpansDoNotChangeResults) {
  // Measuring every position of a mixed input with one memo gives what fresh
  // measurements give.
  Bytes input = Jpeg().header().raw(kEntropy).eoi().bytes;
  const Bytes progressive = Jpeg().header(0xC2).raw(kEntropy).dht().sos().raw(kEntropy).eoi().bytes;
  input.insert(input.end(), progressive.begin(), progressive.end());
  const Bytes nested = look_alikes_sharing_one_open_scan(3, 0);
  input.insert(input.end(), nested.begin(), nested.end());
  input.insert(input.end(), kEntropy.begin(), kEntropy.end());
  // The preceding look-alikes are baseline, so FF C4 stops their scan before the EOI behind it.
  // The copy added next runs open to the end, which gives the memo both kinds of failure besides
  // the two complete images.
  input.insert(input.end(), {0xFF, 0xC4, 0xFF, 0xD9});
  input.insert(input.end(), nested.begin(), nested.end());
  input.insert(input.end(), 50, 0x42);
  CountingInput shared(input);
  JpgEntropyMemo memo;
  for (size_t s = 0; s + 1 < input.size(); ++s) {
    if (input[s] != 0xFF || input[s + 1] != 0xD8) continue;
    SCOPED_TRACE(s);
    const JpgMeasurement fresh = measure(input, static_cast<int64_t>(s));
    const JpgMeasurement remembered = measure_jpg(shared.file(), static_cast<int64_t>(s), memo);
    EXPECT_EQ(fresh.found, remembered.found);
    // Lengths are compared for failures too, so a remembered failure must return the same length
    // as a fresh one.
    EXPECT_EQ(fresh.length, remembered.length);
  }
}

}  // namespace
