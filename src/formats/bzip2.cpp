/*
 * Finds a bZip2 stream at the scan position, checks how much of it recompression reproduces, and
 * stores the unpacked data with the level, lengths and penalty bytes needed to rebuild it. The
 * scan side unpacks into working file 1, compares a recompression with the input, and writes a
 * record only once the match has passed its tests. The restore side reads the fields in the order
 * they were written and recompresses the data into the output.
 */
#include "formats/bzip2.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/counters.h"
#include "app/errors.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/settings.h"
#include "bodyio/layer.h"
#include "container/record_io.h"
#include "engine/format_attempt.h"
#include "formats/bzip2_blocks.h"
#include "formats/bzip2_rebuild.h"
#include "formats/byte_source_layer.h"
#include "formats/record_data.h"
#include "recursion/recurse.h"

namespace {

constexpr uint8_t kBzip2Type = 9;
// Bits of the record's first byte, added to a constant 1: with penalties and nested data it is 1 +
// 2 + 128 = 131.
constexpr uint8_t kPenaltyFlag = 2;
constexpr uint8_t kRecursionFlag = 128;

// The input from the stream's first signature byte on.
ByteReadFn stream_reader(int64_t stream_start) {
  // Readers made here share one file and its position, so making a second one moves the first. Use
  // only one at a time.
  FILE* input = level().input;
  std::fseek(input, long(stream_start), SEEK_SET);
  return layer_reader(input);
}

struct BestMatch {
  // -1 means no verification was kept yet, so even a match of length 0 beats it.
  int64_t compressed = -1;  // Cb
  uint64_t decompressed = 0;  // Db
  std::vector<uint8_t> penalties;
};

// Unpacks the stream at the current position into working file 1.
Bzip2Unpacked unpack_into_working_file() {
  LevelState& lvl = level();
  const std::string& data_file = lvl.names.working[1];
  // Data of an earlier stream must go, since the sink creates the new file only when the first
  // byte arrives.
  std::remove(data_file.c_str());
  LazyFile out(data_file);
  Bzip2Unpacked unpacked = bzip2_decompress_stream(stream_reader(scan().position), lazy_layer_writer(out));
  // An empty stream delivers no byte to the sink, so the file is created here.
  if (unpacked.ok) out.open();
  return unpacked;
}

FILE* open_working_data() {
  FILE* data = std::fopen(level().names.working[1].c_str(), "rb");
  if (!data) error_exit(4);
  return data;
}

// Recompresses at the stream's level and keeps the verification if it beats `best`.
void verify_at_level(int level_digit, const Bzip2Unpacked& unpacked, BestMatch& best) {
  const bool verbose = settings().Verbose;
  const int64_t start = scan().position;
  FILE* data = open_working_data();
  Bzip2Verification v;
  // This pass accepts only if all the recompressed bytes equal the input. When it declines it may
  // have consumed part of both sources, so the data file is rewound and a new stream_reader seeks
  // back to the stream's start.
  if (!bzip2_verify_whole_stream(layer_reader(data), unpacked.decompressed, stream_reader(start), level_digit, v)) {
    std::fseek(data, 0, SEEK_SET);
    v = bzip2_verify_level(layer_reader(data), unpacked.decompressed, stream_reader(start), level_digit);
  }
  std::fclose(data);
  if (!v.ok) return;
  int64_t cr = int64_t(v.identical_length);
  // More identical bytes win; on a tie the shorter penalty list does.
  if (!(cr > best.compressed || (cr == best.compressed && v.penalties.size() < best.penalties.size()))) return;
  if (verbose && v.identical_length > settings().Minimal_Size) {
    std::printf("Identical recompressed bytes: %" PRIu64 " of %" PRIu64 "\n", v.identical_length,
                unpacked.compressed);
    std::printf("Identical decompressed bytes: %" PRIu64 " of %" PRIu64 "\n", v.decompressed_read,
                unpacked.decompressed);
  }
  if (!bzip2_ratio_acceptable(v, unpacked.compressed, unpacked.decompressed)) {
    if (verbose) std::printf("Not enough identical recompressed bytes\n");
    return;
  }
  best.compressed = cr;
  best.decompressed = v.decompressed_read;
  best.penalties = std::move(v.penalties);
}

// A prefix rebuilt from only part of the data is checked by running the
// restore itself; a whole stream was already rebuilt by the verification.
bool prefix_rebuild_checked(int level_digit, const Bzip2Unpacked& unpacked, const BestMatch& best) {
  if (best.decompressed == unpacked.decompressed) return true;
  FILE* data = open_working_data();
  bool same = bzip2_rebuild_matches(layer_reader(data), best.decompressed, level_digit, uint64_t(best.compressed),
                                    best.penalties, stream_reader(scan().position));
  std::fclose(data);
  return same;
}

// restore_bzip2 depends on this order: flags, type, level, optional penalty count and bytes,
// compressed length, decompressed length, data. A change here needs the same change there.
void write_record(int level_digit, const BestMatch& best, const NestedScan& nested) {
  const bool penalties = !best.penalties.empty();
  write_byte(static_cast<uint8_t>(1 + (penalties ? kPenaltyFlag : 0) + (nested.found ? kRecursionFlag : 0)));
  write_byte(kBzip2Type);
  write_byte(static_cast<uint8_t>(level_digit));
  if (penalties) {
    write_vli(best.penalties.size());
    if (settings().Verbose) std::printf("Penalty bytes were used: %i bytes\n", int(best.penalties.size()));
    write_bytes(best.penalties.data(), best.penalties.size());
  }
  write_vli(uint64_t(best.compressed));
  write_vli(best.decompressed);
  write_record_data(nested, best.decompressed);
}

bool stream_step(int level_digit) {
  const bool verbose = settings().Verbose;
  const int64_t start = scan().position;
  if (!verbose) spinner_step();
  Bzip2Unpacked unpacked = unpack_into_working_file();
  if (!unpacked.ok || unpacked.decompressed == 0) return false;
  // Counted before verification, so the detected count can exceed the recompressed one.
  counters().count_detected(StreamKind::bzip2);
  if (verbose) {
    std::printf("(%.2f%%) ", verbose_percentage(start));
    std::printf("Possible bZip2-Stream found at position %" PRIi64 ", compression level = %i\n", start,
                level_digit);
    std::printf("Compressed size: %" PRIu64 "\n", unpacked.compressed);
    std::printf("Can be decompressed to %" PRIu64 " bytes\n", unpacked.decompressed);
  }
  BestMatch best;
  verify_at_level(level_digit, unpacked, best);
  // The order matters: -1 would become a huge number in the cast, so it is refused first, and the
  // rebuild check, which may recompress once more, runs last.
  if (best.compressed < 0 ||
      !bzip2_match_usable(uint64_t(best.compressed), best.decompressed, settings().Minimal_Size) ||
      !prefix_rebuild_checked(level_digit, unpacked, best)) {
    if (verbose) std::printf("No matches\n");
    return false;
  }
  counters().count_recompressed(StreamKind::bzip2);
  if (verbose)
    std::printf("Best match: %" PRIi64 " bytes, decompressed to %" PRIu64 " bytes\n", best.compressed,
                best.decompressed);
  begin_stream_record();
  // The nested scan must finish before the record is written, because its result sets the
  // recursion flag in the first byte.
  NestedScan nested = recurse_scan(uint64_t(best.compressed), best.decompressed);
  write_record(level_digit, best, nested);
  advance_scan(best.compressed - 1);
  return true;
}

}  // namespace

bool try_bzip2() {
  int level_digit = bzip2_signature_level(window_here());
  if (level_digit == 0) return false;
  return stream_step(level_digit);
}

bool restore_bzip2(uint8_t flag_byte) {
  LevelState& lvl = level();
  const bool verbose = settings().Verbose;
  if (verbose) std::printf("Decompressed data - bZip2\n");
  // The flag byte came in as the argument, so reading starts at the level.
  int level_digit = read_byte();
  if (verbose) std::printf("Compression level: %i\n", level_digit);
  if (level_digit < 1 || level_digit > 9) damaged_container("bZip2 level out of range");
  std::vector<uint8_t> penalties;
  if (flag_byte & kPenaltyFlag) {
    uint64_t length = read_vli();
    // Tested before the list is read, so a damaged length cannot ask for huge memory.
    if (length > kBzip2MaxPenaltyBytes) damaged_container("bZip2 penalty list longer than its bound");
    penalties = read_byte_vector(length);
  }
  uint64_t compressed = read_vli();
  uint64_t decompressed = read_vli();
  std::string error;
  // Penalties are checked against the compressed length before any rebuilt byte goes to the
  // output.
  if (!bzip2_penalties_valid(penalties, compressed, error)) damaged_container(error.c_str());
  int rc = 0;
  if (flag_byte & kRecursionFlag) {
    // recurse_restore supplies the data as a file of its own, which this function must close and
    // delete after recompressing from it.
    uint64_t nested_length = read_vli();
    if (verbose) std::printf("Recursion data length: %" PRIu64 "\n", nested_length);
    NestedRestore nested = recurse_restore(nested_length);
    rc = bzip2_recompress(layer_reader(nested.file), decompressed, level_digit, compressed, penalties,
                          layer_writer(lvl.output));
    std::fclose(nested.file);
    std::remove(nested.path.c_str());
  } else {
    if (verbose)
      std::printf("Recompressed length: %" PRIu64 " - decompressed length: %" PRIu64 "\n", compressed,
                  decompressed);
    // Without nesting the unpacked data follows directly in the container and is streamed from
    // there.
    rc = bzip2_recompress(layer_reader(lvl.input), decompressed, level_digit, compressed, penalties,
                          layer_writer(lvl.output));
  }
  // A failed rebuild must not end like a successful restore.
  if (rc != 0) fatal(1, KeyWait::no, "Error recompressing data!retval = %i\n", rc);
  // False is not used here: damage and failed rebuilds are reported through damaged_container and
  // fatal.
  return true;
}
