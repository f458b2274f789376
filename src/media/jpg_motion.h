#pragma once
// Motion JPEG frames leave out their Huffman tables; the typical tables are inserted
// before packing and cut out again after unpacking.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr size_t kMotionJpegTableSize = 420;

// One DHT segment holding luminance DC, chrominance DC, luminance AC and chrominance AC
// (T.81 Annex K.3), in that order.
extern const std::array<unsigned char, kMotionJpegTableSize> kMotionJpegTable;

// Finds the first FF DA pair. A byte other than DA right after FF is consumed, and the
// search for FF starts after it, so FF FF DA is not a pair.
class SosPairFinder {
 public:
  // True when b is the DA of the first pair.
  bool feed(unsigned char b) {
    if (after_ff_) {
      after_ff_ = false;
      return b == 0xDA;
    }
    after_ff_ = b == 0xFF;
    return false;
  }

 private:
  bool after_ff_ = false;
};

// Offset of the FF of the first FF DA pair in data, or -1.
int64_t find_sos_pair(const unsigned char* data, size_t size);

// The same over a whole file, from its start; the file position is left undefined.
int64_t find_sos_pair_in_file(FILE* file);

// Moves the bytes from the first FF DA pair on up by the table size and puts the table
// into the gap. buffer holds jpeg_size bytes and has room for the table. Returns the
// offset where the table was put, or -1 (buffer unchanged) without a pair.
int64_t insert_motion_table(unsigned char* buffer, size_t jpeg_size);

// Where the two parts of the original frame lie in an unpacked frame that holds the
// inserted table: head bytes from offset 0, then tail_length bytes from tail_start.
struct MotionTableCut {
  enum class Status { Ok, Corrupted, WrongSize };
  Status status = Status::Corrupted;
  uint64_t head = 0;
  uint64_t tail_start = 0;
  uint64_t tail_length = 0;
};

// Plans the cut for a frame of recorded length jpeg_size. sos_offset is the offset of
// the FF of the first FF DA pair in the unpacked data (-1 for none), unpacked_size its
// size. Corrupted when the pair lies too early for the table to precede it or the
// recorded length ends before the table; WrongSize when the unpacked data is not the
// recorded length plus the table.
MotionTableCut plan_motion_table_cut(int64_t sos_offset, uint64_t unpacked_size, uint64_t jpeg_size);

// True when the bytes just before the pair at sos_offset are the inserted table.
bool motion_table_precedes(const unsigned char* data, uint64_t sos_offset);
