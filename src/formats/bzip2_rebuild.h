#pragma once
// bZip2 streams: unpacking with libbzip2, checking how much of a stream
// libbzip2 reproduces at the stream's level (with penalty bytes for the few
// bytes it gets wrong), and rebuilding the stream on restore. Nothing here
// touches the scan state or the container.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/byte_source.h"


constexpr size_t kBzip2IoPiece = 256 * 1024;
constexpr size_t kBzip2VerifyPiece = 512;
constexpr size_t kBzip2PenaltyEntry = 5;
// Room for 3276 entries; a stored list beyond it is a damaged record.
constexpr size_t kBzip2MaxPenaltyBytes = 16380;
// Offsets of penalty entries are stored in 32 bits.
constexpr uint64_t kBzip2PenaltyOffsetLimit = uint64_t{1} << 32;

// Result codes of the rebuild besides libbzip2's own (negative) codes.
constexpr int kBzip2ReadError = -2;
constexpr int kBzip2WriteError = -4;
constexpr int kBzip2ShortRebuild = -10;

// The level 1..9 when `b` (4 readable bytes) starts a bZip2 stream, else 0.
int bzip2_signature_level(const uint8_t* b);

struct Bzip2Unpacked {
  bool ok = false;
  uint64_t compressed = 0;    // C: input bytes the stream occupies
  uint64_t decompressed = 0;  // D
};

// Unpacks one stream read from its first signature byte on. Fails on
// libbzip2 errors, a stream cut short by the end of input, or write errors.
Bzip2Unpacked bzip2_decompress_stream(const ByteReadFn& read, const ByteWriteFn& write);

// Scores recompressed bytes against the input's bytes at the same stream
// offsets: +1 per equal byte, -5 per differing one, which costs a penalty
// entry. The identical length is where the score peaked.
struct PenaltyComparison {
  int64_t score = 0;
  uint64_t offset = 0;
  int64_t best_score = -1;
  uint64_t identical_length = 0;
  size_t best_penalty_length = 0;
  bool new_best = false;
  // Set when a differing byte could not be given an entry (list full or
  // offset beyond 32 bits): nothing from there on can be claimed.
  bool exhausted = false;
  std::vector<uint8_t> penalties;

  // Returns the number of equal bytes among the `n` compared.
  size_t compare(const uint8_t* rebuilt, const uint8_t* original, size_t n);
  // The entries that belong to the best-scoring prefix.
  std::vector<uint8_t> best_penalties() const;
};

struct Bzip2Verification {
  bool ok = false;                 // false on libbzip2 failure
  uint64_t identical_length = 0;   // Cr
  uint64_t decompressed_read = 0;  // Dr
  std::vector<uint8_t> penalties;
};

// Recompresses the `decompressed_length` bytes that `decompressed` delivers
// at `level` and compares the output with `original` (the input stream from
// its first signature byte on), stopping early once a piece mostly differs.
Bzip2Verification bzip2_verify_level(const ByteReadFn& decompressed, uint64_t decompressed_length,
                                     const ByteReadFn& original, int level);

// Whether a verification is worth a record: enough identical bytes relative
// to the decompressed data they need, and more than `minimal_size` of them.
bool bzip2_ratio_acceptable(const Bzip2Verification& v, uint64_t compressed_length,
                            uint64_t decompressed_length);
bool bzip2_match_usable(uint64_t identical_length, uint64_t decompressed_read, uint64_t minimal_size);

// Checks a penalty list read from a record against the stream length it patches.
bool bzip2_penalties_valid(const std::vector<uint8_t>& penalties, uint64_t compressed_length,
                           std::string& error);

// Takes a compressed stream in order.
class Bzip2StreamSink {
 public:
  virtual ~Bzip2StreamSink() = default;
  // The next `k` bytes of the stream (the sink may change them); false ends the stream.
  virtual bool take(uint8_t* bytes, size_t k) = 0;
  // True when no further bytes are wanted.
  virtual bool full() const = 0;
};

// The first `compressed_length` bytes of a rebuilt stream, with the penalty
// entries (in offset order) patched in, handed on to `out`.
class Bzip2RebuildSink final : public Bzip2StreamSink {
 public:
  Bzip2RebuildSink(uint64_t compressed_length, const std::vector<uint8_t>& penalties, const ByteWriteFn& out)
      : compressed_length_(compressed_length), penalties_(penalties), out_(out) {}
  bool take(uint8_t* bytes, size_t k) override;  // false when `out` failed
  bool full() const override { return written_ >= compressed_length_; }
  uint64_t written() const { return written_; }

 private:
  uint64_t compressed_length_;
  const std::vector<uint8_t>& penalties_;
  const ByteWriteFn& out_;
  uint64_t written_ = 0;
  size_t next_entry_ = 0;
};

// Compresses `decompressed_length` bytes from `data` at `level`, writes the
// first `compressed_length` output bytes with the penalty entries patched in.
// Returns 0, a libbzip2 error code, kBzip2ReadError, kBzip2WriteError or
// kBzip2ShortRebuild. The penalty list must have passed bzip2_penalties_valid.
int bzip2_recompress(const ByteReadFn& data, uint64_t decompressed_length, int level,
                     uint64_t compressed_length, const std::vector<uint8_t>& penalties,
                     const ByteWriteFn& out);

// Runs the restore's rebuild and compares its output with `original`: true
// only when exactly `compressed_length` bytes come out equal.
bool bzip2_rebuild_matches(const ByteReadFn& data, uint64_t decompressed_length, int level,
                           uint64_t compressed_length, const std::vector<uint8_t>& penalties,
                           const ByteReadFn& original);
