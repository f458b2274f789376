/*
 * Builds MP3 streams frame by frame and checks how the walker measures a run of frames from a
 * given start. Frame turns a few header settings into a complete frame, frames and join assemble
 * runs with gaps, cuts or changes, and walk measures one with a fresh Mp3Memory. Later tests keep
 * one Mp3Memory over several walks, because results of earlier starts, such as reported or refused
 * run ends, must affect later ones. The remaining tests cover frame lengths, side information,
 * start headers and failure messages.
 */
#include "media/mp3_walk.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/mp3_frame.h"
#include "media_test_input.h"

namespace {

using Bytes = std::vector<unsigned char>;

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo: 417 bytes (418 with padding).
struct Frame {
  unsigned char h1 = 0xFB;  // MPEG-1, Layer III, no CRC
  // The high four bits are the bitrate index (9), the next two the sample rate index (0), and the
  // next one the padding bit (0).
  unsigned char h2 = 0x90;
  // The top two bits are the channel mode: 01 is joint stereo, and 11, as in 0xC0, is mono.
  unsigned char h3 = 0x40;
  bool crc = false;
  bool wrong_crc = false;
  // Only the sign matters: a negative value leaves the region counts at zero.
  int region_sum_granule = -1;     // granule 0, channel 0 gets region counts 15 + 7
  int64_t free_format_length = 0;  // free format frames carry no length

  // A free format header has bitrate index 0, from which no length follows, so the test supplies
  // one. Other lengths come from the header: 144 * 128000 / 44100 is 417.96, cut to 417.
  int64_t length() const {
    if (free_format_length > 0) return free_format_length;
    const Mp3Header h = parse_mp3_header(header().data());
    return mp3_frame_length(h.version, h.layer, h.bitrate_index, h.sample_rate_index, h.padding);
  }
  // The protection bit is inverted: 0 means a CRC follows the header, so 0xFB becomes 0xFA.
  Bytes header() const { return {0xFF, static_cast<unsigned char>(crc ? h1 & 0xFE : h1), h2, h3}; }
  Bytes bytes() const {
    Bytes b = header();
    // Side information and audio data are all zeros, which the walker accepts; a test changes only
    // the bits it is about.
    b.resize(static_cast<size_t>(length()), 0);
    // The two CRC bytes sit between the 4 byte header and the side information.
    const size_t side = crc ? 6 : 4;
    if (region_sum_granule >= 0) {
      // Stereo: 20 bits, then 33 bits, the window switching flag (0), 15 bits of
      // table selects, then region0_count (4 bits) and region1_count (3 bits), at bit
      // 69 of the side information.
      const unsigned value = 15u << 3 | 7u;
      // The value is 127, seven set bits, and 15 + 7 = 22 is over the allowed 20. Without a CRC,
      // bits 69 to 71 become 0x07 in b[12] and bits 72 to 75 become 0xF0 in b[13].
      for (int bit = 0; bit < 7; ++bit)
        if (value >> (6 - bit) & 1) b[side + (69 + bit) / 8] |= static_cast<unsigned char>(0x80 >> ((69 + bit) % 8));
    }
    // This has to follow the region counts, since the checksum covers the side information.
    if (crc) {
      // MPEG-1 Layer III side information takes 17 bytes in mono and 32 otherwise; a wrong size
      // would give a checksum over the wrong range.
      const int side_size = (h3 >> 6) == 3 ? 17 : 32;
      // The sum covers the last two header bytes, then the side information, carrying the first
      // result into the second call. The CRC field at bytes 4 and 5 is left out.
      uint16_t sum = mp3_crc16(&b[2], 2);
      sum = mp3_crc16(&b[6], static_cast<size_t>(side_size), sum);
      // Flipping one bit is enough to make the stored sum differ from the computed one.
      if (wrong_crc) sum ^= 1;
      b[4] = static_cast<unsigned char>(sum >> 8);
      b[5] = static_cast<unsigned char>(sum);
    }
    return b;
  }
};

Bytes frames(int count, Frame f = Frame()) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const Bytes b = f.bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The memory is new for each call, so no table case can be influenced by the one before it.
Mp3Walk walk(const Bytes& bytes, int64_t start = 0) {
  CountingInput input(bytes);
  Mp3Memory memory;
  return walk_mp3_frames(input.file(), start, memory);
}

TEST(Mp3Frame, Lengths) {
  struct Case {
    // These are raw header codes, not plain numbers: version 3 is MPEG-1, 2 is MPEG-2 and 0 is
    // MPEG-2.5; layer 1 is Layer III, 2 is Layer II and 3 is Layer I.
    int version, layer, bitrate_index, sample_rate_index, padding;
    int64_t length;
  };
  const Case cases[] = {
      {3, 1, 9, 0, 0, 417},                           // MPEG-1 Layer III 128 kbit/s 44.1 kHz
      {3, 1, 9, 0, 1, 418},  {3, 1, 14, 2, 0, 1440},  // 320 kbit/s 32 kHz
      {3, 2, 12, 1, 0, 768},                          // MPEG-1 Layer II 256 kbit/s 48 kHz
      {3, 3, 1, 0, 1, 36},                            // MPEG-1 Layer I 32 kbit/s 44.1 kHz, padded: (8 + 1) * 4
      {2, 1, 8, 0, 0, 208},                           // MPEG-2 Layer III 64 kbit/s 22.05 kHz
      {2, 2, 8, 0, 0, 417},                           // MPEG-2 Layer II 64 kbit/s 22.05 kHz
      {0, 1, 1, 2, 0, 72},                            // MPEG-2.5 Layer III 8 kbit/s 8 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(mp3_frame_length(c.version, c.layer, c.bitrate_index, c.sample_rate_index, c.padding), c.length);
  }
}

TEST(Mp3Frame, SideInformationCheck) {
  struct Case {
    const char* name;
    Frame frame;
    bool accepted;
  };
  Frame crc;
  crc.crc = true;
  Frame wrong = crc;
  wrong.wrong_crc = true;
  Frame regions;
  regions.region_sum_granule = 0;
  Frame mono_crc = crc;
  mono_crc.h3 = 0xC0;
  Frame mono_wrong = mono_crc;
  mono_wrong.wrong_crc = true;
  const Case cases[] = {
      {"plain", Frame(), true},          {"good CRC", crc, true},
      {"wrong CRC", wrong, false},       {"region counts over 20", regions, false},
      {"mono good CRC", mono_crc, true}, {"mono wrong CRC", mono_wrong, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = c.frame.bytes();
    const Mp3Header h = parse_mp3_header(b.data());
    // The data pointer starts right after the header, so for a protected frame it begins with the
    // two CRC bytes.
    EXPECT_EQ(mp3_side_info_acceptable(b[2], b[3], h.protection, b.data() + 4, b.size() - 4), c.accepted);
  }
}

TEST(Mp3Walk, Runs) {
  Frame crc;
  crc.crc = true;
  Frame wrong = crc;
  wrong.wrong_crc = true;
  Frame regions;
  regions.region_sum_granule = 0;
  Frame padded;
  // 0x92 is 0x90 with the padding bit set, which makes the frame 418 bytes long.
  padded.h2 = 0x92;
  Frame other_rate;
  other_rate.h2 = 0xB0;  // 192 kbit/s: bitrates may change within a run
  Frame mono;
  mono.h3 = 0xC0;
  Frame free_format;
  free_format.h2 = 0x00;
  // The length equals that of a normal frame, so the free format header is what sets these frames
  // apart, not their spacing.
  free_format.free_format_length = 417;
  const int64_t f = Frame().length();
  const Bytes one = frames(1);
  struct Case {
    const char* name;
    Bytes bytes;
    Mp3Walk::Outcome outcome;
    int64_t length;
  };
  // At least five whole frames are needed. A foreign or cut frame just ends the run and keeps what
  // came before, but a frame that fits the run and has bad side information discards everything,
  // even after six good frames. In the mixed case the length is 4 * 417 + 2 + 2 * 626 = 2922.
  const Case cases[] = {
      {"four frames are not enough", frames(4), Mp3Walk::Outcome::None, 0},
      {"five frames are", frames(5), Mp3Walk::Outcome::Supported, 5 * f},
      {"cut last frame is left out", join({frames(6), Bytes(100, 0)}), Mp3Walk::Outcome::Supported, 6 * f},
      {"cut sixth frame", join({frames(5), Bytes(one.begin(), one.begin() + 200)}), Mp3Walk::Outcome::Supported, 5 * f},
      {"run ends at garbage", join({frames(5), Bytes(500, 0x11), frames(3)}), Mp3Walk::Outcome::Supported, 5 * f},
      {"CRC-protected run", frames(5, crc), Mp3Walk::Outcome::Supported, 5 * crc.length()},
      {"a wrong CRC fails the whole walk", join({frames(3, crc), frames(1, wrong), frames(3, crc)}),
       Mp3Walk::Outcome::None, 0},
      {"region counts fail the whole walk", join({frames(6), frames(1, regions)}), Mp3Walk::Outcome::None, 0},
      {"padding and bitrate changes continue", join({frames(2), frames(2, padded), frames(2, other_rate)}),
       Mp3Walk::Outcome::Supported, 4 * f + 2 + 2 * other_rate.length()},
      {"channel mode change ends the run", join({frames(5), frames(3, mono)}), Mp3Walk::Outcome::Supported, 5 * f},
      {"protection change ends the run", join({frames(4), frames(3, crc)}), Mp3Walk::Outcome::None, 0},
      {"free format ends the run", join({frames(5), frames(2, free_format)}), Mp3Walk::Outcome::Supported, 5 * f},
      {"free format first frame", frames(6, free_format), Mp3Walk::Outcome::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mp3Walk w = walk(c.bytes);
    EXPECT_EQ(w.outcome, c.outcome);
    if (c.outcome != Mp3Walk::Outcome::None) {
      EXPECT_EQ(w.length, c.length);
    }
  }
}

Frame mpeg2_layer3() {
  Frame f;
  f.h1 = 0xF3;  // MPEG-2, Layer III, no CRC
  f.h2 = 0x80;  // 64 kbit/s, 22.05 kHz
  return f;
}

TEST(Mp3Walk, UnsupportedRunIsReportedOnce) {
  const Frame m2 = mpeg2_layer3();
  // Ten leading bytes make the start differ from zero, so an end stored relative to the run would
  // be noticed: the right value is 10 + 6 * 208 = 1258.
  const Bytes bytes = join({Bytes(10, 0), frames(6, m2), Bytes(10, 0)});
  CountingInput input(bytes);
  Mp3Memory memory;
  const Mp3Walk first = walk_mp3_frames(input.file(), 10, memory);
  EXPECT_EQ(first.outcome, Mp3Walk::Outcome::Unsupported);
  // The type number also indexes unsupported_end and selects the name.
  EXPECT_EQ(first.type, 9);
  EXPECT_STREQ(mp3_type_name(first.type), "MPEG-2 LAYER III");
  EXPECT_EQ(first.length, 6 * m2.length());
  EXPECT_EQ(memory.unsupported_end[9], 10 + 6 * m2.length());
  // A start inside the reported run is neither walked nor reported again.
  EXPECT_FALSE(mp3_walk_can_start(&bytes[static_cast<size_t>(10 + m2.length())], 10 + m2.length(), memory));
  EXPECT_EQ(walk_mp3_frames(input.file(), 10 + m2.length(), memory).outcome, Mp3Walk::Outcome::None);
}

TEST(Mp3Walk, RefusedEndStopsLaterStartsOfTheSameRun) {
  const int64_t f = Frame().length();
  const Bytes bytes = frames(8);
  CountingInput input(bytes);
  Mp3Memory memory;
  ASSERT_EQ(walk_mp3_frames(input.file(), 0, memory).outcome, Mp3Walk::Outcome::Supported);
  // The end is set by hand, as after a failed conversion. The starts at f and 2 * f still have
  // seven and six frames ahead, enough for a run, so None can only come from the refusal.
  memory.refused_end[static_cast<int>(Mp3Refusal::Padbits)] = 8 * f;
  EXPECT_EQ(walk_mp3_frames(input.file(), f, memory).outcome, Mp3Walk::Outcome::None);
  EXPECT_EQ(walk_mp3_frames(input.file(), 2 * f, memory).outcome, Mp3Walk::Outcome::None);
}

TEST(Mp3Walk, CacheMeasuresLaterFramesWithoutWalking) {
  const int frame_count = 100;
  const int64_t f = Frame().length();
  const Bytes bytes = frames(frame_count);
  CountingInput input(bytes);
  Mp3Memory memory;
  // Starts go up frame by frame with the same memory. The start at i = 95 has exactly five frames
  // left and is the last one accepted.
  for (int i = 0; i < frame_count; ++i) {
    SCOPED_TRACE(i);
    const Mp3Walk w = walk_mp3_frames(input.file(), i * f, memory);
    const bool enough = frame_count - i >= 5;
    EXPECT_EQ(w.outcome, enough ? Mp3Walk::Outcome::Supported : Mp3Walk::Outcome::None);
    if (enough) {
      EXPECT_EQ(w.length, (frame_count - i) * f);
    }
  }
  // The input is unbuffered, so the count reflects what the walker asks for. Re-reading the rest
  // of the run from each start would go far beyond twice the 41700 bytes.
  EXPECT_LT(input.bytes_read(), 2 * bytes.size());
}

TEST(Mp3Walk, CacheHitDoesNotOutliveItsRun) {
  // After a hit the cache points at the next frame, not at an unrelated later start.
  const int64_t f = Frame().length();
  const Bytes bytes = join({frames(6), Bytes(300, 0), frames(7)});
  CountingInput input(bytes);
  Mp3Memory memory;
  EXPECT_EQ(walk_mp3_frames(input.file(), 0, memory).length, 6 * f);
  EXPECT_EQ(walk_mp3_frames(input.file(), f, memory).length, 5 * f);
  // The hit at f leaves the cache at 2 * f. This start, 2502 + 300 = 2802, belongs to the second
  // run and must be measured afresh as seven frames; the next call then checks that the new run is
  // followed as well.
  EXPECT_EQ(walk_mp3_frames(input.file(), 6 * f + 300, memory).length, 7 * f);
  EXPECT_EQ(walk_mp3_frames(input.file(), 7 * f + 300, memory).length, 6 * f);
}

TEST(Mp3Walk, StartCheckMatchesFirstFrameRules) {
  // An empty memory means no start is blocked by an earlier run, so the header bytes alone decide.
  const Mp3Memory memory;
  struct Case {
    Bytes header;
    bool can_start;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x40}, true},  {{0xFF, 0xDB, 0x90, 0x40}, false},  // sync needs three bits
      {{0xFF, 0xFB, 0x00, 0x40}, false}, {{0xFF, 0xFB, 0xF0, 0x40}, false},  // free format, bad bitrate
      {{0xFF, 0xFB, 0x9C, 0x40}, false}, {{0xFF, 0xEB, 0x90, 0x40}, false},  // rate index 3, reserved version
      {{0xFF, 0xF9, 0x90, 0x40}, false}, {{0xFF, 0xF3, 0x80, 0x40}, true},   // reserved layer, MPEG-2
  };
  for (const Case& c : cases) EXPECT_EQ(mp3_walk_can_start(c.header.data(), 0, memory), c.can_start);
}

TEST(Mp3Walk, RefusalMessages) {
  Mp3Refusal r{};
  EXPECT_TRUE(mp3_refusal_from_message("big value pairs out of bounds (frame 3)", r));
  EXPECT_EQ(r, Mp3Refusal::BigValues);
  EXPECT_TRUE(mp3_refusal_from_message("non-zero padbits found", r));
  EXPECT_EQ(r, Mp3Refusal::Padbits);
  EXPECT_TRUE(mp3_refusal_from_message("inconsistent use of emphasis", r));
  EXPECT_EQ(r, Mp3Refusal::Emphasis);
  // A break in the frames is not a refusal; it is handled by a retry with a shorter length
  // instead.
  EXPECT_FALSE(mp3_refusal_from_message("synching failure (frame #3 at 0x10)", r));
  EXPECT_FALSE(mp3_refusal_from_message("", r));
}

}  // namespace

namespace {

TEST(Mp3Walk, RetryLengthAfterSynchingFailure) {
  struct Case {
    const char* message;
    uint64_t run_length;
    int64_t retry;
  };
  // The offset is read as hexadecimal: 0x1A2B is 6699, inside a run of 10000 bytes. An offset
  // equal to the run length would shorten nothing, and zero would leave nothing to convert, so
  // both give -1.
  const Case cases[] = {
      {"synching failure (frame #12 at 0x1A2B)", 10000, 0x1A2B},
      {"synching failure (frame #12 at 0x1A2B)", 0x1A2B, -1},  // not inside the run
      {"synching failure (frame #1 at 0x0)", 10000, -1},
      {"synching failure", 10000, -1},
      {"synching failure (frame #x at 0x10)", 10000, -1},
      {"non-zero padbits found", 10000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(mp3_retry_length(c.message, c.run_length), c.retry);
  }
}

}  // namespace
