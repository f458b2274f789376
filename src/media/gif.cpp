/*
 * Unpacks a GIF to TNF data in one work file, re-encodes that into a second and claims the GIF
 * only if the result, together with penalty patches, covers the whole original. A diff record
 * steers the encoder where its greedy choice would not do. Diff, penalties and TNF data go into
 * the container, and a restore repeats the same re-encoding from them before patching the output.
 * The work files are reopened by name from step to step, so a step must close its file before the
 * next one starts.
 */
#include "media/gif.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/counters.h"
#include "app/errors.h"
#include "app/files.h"
#include "app/lazy_file.h"
#include "app/progress.h"
#include "app/settings.h"
#include "bodyio/block_copy.h"
#include "bodyio/layer.h"
#include "container/record_io.h"
#include "engine/format_attempt.h"
#include "media/gif_compare.h"
#include "media/gif_tnf.h"

namespace {

constexpr uint8_t gif_type = 5;
constexpr uint8_t gif_flag_base = 0x81;  // stream record, always marked as ours
constexpr uint8_t gif_flag_penalties = 0x02;
constexpr uint8_t gif_flag_block_254 = 0x04;

size_t read_file(void* context, uint8_t* destination, size_t count) {
  spinner_step();  // large animations take a while; the spinner shows the run is alive
  return layer_read(destination, count, static_cast<FILE*>(context));
}

size_t write_file(void* context, const uint8_t* bytes, size_t count) {
  return layer_write(bytes, count, static_cast<FILE*>(context));
}

GifByteSource source_of(FILE* file) { return {&read_file, file}; }
GifByteSink sink_to(FILE* file) { return {&write_file, file}; }

// The file is opened on the first write, so a candidate rejected before it yields data costs no
// file creation.
size_t write_lazily(void* context, const uint8_t* bytes, size_t count) {
  return write_file(static_cast<LazyFile*>(context)->open(), bytes, count);
}

const std::string& tnf_file() { return level().names.working[1]; }
const std::string& rebuilt_file() { return level().names.working[2]; }

void remove_work_files() {
  std::remove(rebuilt_file().c_str());
  std::remove(tnf_file().c_str());
}

// Encodes the TNF data in temporary file 1 into temporary file 2 as `guide` says.
bool reencode_into_rebuilt_file(int block_size, GifGuide& guide) {
  FILE* tnf = open_with_retry(tnf_file(), "rb");
  std::remove(rebuilt_file().c_str());
  FILE* rebuilt = open_with_retry(rebuilt_file(), "wb");
  // The guide decides the encoder's choices, so scan and restore share this function and differ
  // only in what they pass.
  bool ok = gif_reencode(source_of(tnf), sink_to(rebuilt), block_size, guide);
  std::fclose(rebuilt);
  std::fclose(tnf);
  return ok;
}

GifComparison compare_with_input(int64_t start, uint64_t gif_length) {
  const uint64_t rebuilt_size = get_file_size(rebuilt_file());
  FILE* rebuilt = open_with_retry(rebuilt_file(), "rb");
  FILE* input = level().input;
  // Unpacking has moved the shared input file, so it is set back to the start of the GIF.
  std::fseek(input, long(start), SEEK_SET);
  GifComparison result = gif_compare(source_of(input), gif_length, source_of(rebuilt), rebuilt_size);
  std::fclose(rebuilt);
  return result;
}

// The field order is what restore_gif reads: diff, optional penalties, matched length, TNF length,
// TNF data. Penalties have no size field when absent, so their flag bit must agree with what
// follows. With penalties and 254-byte blocks the flag is 0x81 + 0x02 + 0x04 = 0x87.
void write_record(const GifUnpackResult& unpacked, const GifDiffRecord& diff, const GifComparison& match) {
  const bool verbose = settings().Verbose;
  const bool penalties = !match.penalties.empty();
  uint8_t flag = gif_flag_base;
  if (penalties) flag |= gif_flag_penalties;
  if (unpacked.block_size == 254) flag |= gif_flag_block_254;
  write_byte(flag);
  write_byte(gif_type);
  write_vli(diff.size());
  if (diff.size() > 0) {
    if (verbose) std::printf("Diff bytes were used: %i bytes\n", int(diff.size()));
    write_bytes(diff.bytes.data(), diff.size());
  }
  if (penalties) {
    if (verbose) std::printf("Penalty bytes were used: %i bytes\n", int(match.penalties.size()));
    write_vli(match.penalties.size());
    write_bytes(match.penalties.data(), match.penalties.size());
  }
  write_vli(match.matched_length);
  write_vli(unpacked.tnf_length);
  if (!copy_temp_file_to(tnf_file(), level().output, unpacked.tnf_length)) error_exit(4);
}

bool attempt_gif() {
  const bool verbose = settings().Verbose;
  const int64_t start = scan().position;
  if (verbose) {
    std::printf("(%.2f%%) ", verbose_percentage(start));
    std::printf("Possible GIF found at position %" PRIi64 "\n", start);
  }
  FILE* input = level().input;
  std::fseek(input, long(start), SEEK_SET);
  std::remove(tnf_file().c_str());
  LazyFile tnf(tnf_file());
  GifCodeList codes;
  GifUnpackResult unpacked = gif_unpack(source_of(input), GifByteSink{&write_lazily, &tnf}, codes);
  // Creates the file even if unpacking delivered no bytes, because the re-encoding opens it for
  // reading.
  if (unpacked.ok) tnf.open();
  // Closing flushes the data before the file is opened again by name.
  tnf.close();
  if (!unpacked.ok) return false;
  if (verbose) std::printf("Can be decompressed to %" PRIu64 " bytes\n", unpacked.tnf_length);
  counters().count_detected(StreamKind::gif);

  GifDiffRecord diff;
  GifGuide scan_guide{&codes, &diff};
  // A diff record as large as the GIF itself (an encoder that clears after every few codes)
  // would make the container larger than the GIF left alone.
  bool rebuilt = reencode_into_rebuilt_file(unpacked.block_size, scan_guide) && diff.size() < unpacked.gif_length &&
                 diff.size() <= gif_max_diff_bytes;
  // What is checked must be exactly what a restore will run: the replay of the diff record
  // alone. With an empty record the scan side took the greedy path at every step, as the
  // replay will, so its output already is the replay's.
  if (rebuilt && diff.size() > 0) {
    GifDiffRecord replay = GifDiffRecord::for_replay(diff.bytes.data(), diff.size());
    GifGuide replay_guide{nullptr, &replay};
    // Overwrites the first result, so the comparison below looks at the replay's output.
    rebuilt = reencode_into_rebuilt_file(unpacked.block_size, replay_guide);
  }
  if (!rebuilt) {
    if (verbose) std::printf("No matches\n");
    return false;
  }
  GifComparison match = compare_with_input(start, unpacked.gif_length);
  // A partial match is dropped, as the record has to stand for the complete GIF.
  if (match.matched_length < unpacked.gif_length) {
    if (verbose) std::printf("Recompression failed\n");
    return false;
  }
  if (verbose) std::printf("Recompression successful\n");
  // A GIF of exactly the minimal size is left alone too.
  if (match.matched_length <= settings().Minimal_Size) return false;

  counters().count_recompressed(StreamKind::gif);
  begin_stream_record();
  write_record(unpacked, diff, match);
  // Leaves the scan on the GIF's last byte: 1000 bytes starting at 5000 end the attempt at 5999.
  advance_scan(int64_t(unpacked.gif_length) - 1);
  return true;
}

// Copies `length` bytes of the rebuilt GIF to the output, patched by the penalty entries.
bool copy_patched(const std::vector<uint8_t>& penalties, uint64_t length) {
  FILE* rebuilt = open_with_retry(rebuilt_file(), "rb");
  std::vector<uint8_t> block(work_buffer_size);
  size_t next_entry = 0;
  uint64_t done = 0;
  while (done < length) {
    const size_t want = size_t(std::min<uint64_t>(block.size(), length - done));
    // A short read leaves done below length, which turns into false at the end; blocks already
    // written stay in the output.
    if (std::fread(block.data(), 1, want, rebuilt) != want) break;
    // next_entry and done persist across blocks and tell the call where it stands in the penalty
    // list and in the GIF.
    gif_apply_penalties(penalties, next_entry, block.data(), done, want);
    layer_write(block.data(), want, level().output);
    done += want;
  }
  std::fclose(rebuilt);
  return done == length;
}

void store_tnf_data(uint64_t length) {
  std::remove(tnf_file().c_str());
  FILE* tnf = open_with_retry(tnf_file(), "wb");
  const bool complete = copy_between_files(level().input, tnf, length);
  std::fclose(tnf);
  if (!complete) damaged_container("GIF data cut short");
}

}  // namespace

// Cleans up here so that the many early returns of attempt_gif need not; the record has its copy
// of the TNF data by then.
bool try_gif() {
  bool claimed = attempt_gif();
  remove_work_files();
  return claimed;
}

bool restore_gif(uint8_t flag_byte) {
  const bool verbose = settings().Verbose;
  if (verbose) std::printf("Decompressed data - GIF\n");
  const int block_size = (flag_byte & gif_flag_block_254) ? 254 : 255;
  const uint64_t diff_size = read_vli();
  // The same inclusive bound the scan applies, tested before a buffer of that size is read.
  if (diff_size > gif_max_diff_bytes) damaged_container("GIF diff record larger than its bound");
  std::vector<uint8_t> diff_bytes = read_byte_vector(diff_size);
  if (verbose) std::printf("Diff bytes were used: %i bytes\n", int(diff_size));
  std::vector<uint8_t> penalties;
  if (flag_byte & gif_flag_penalties) {
    const uint64_t penalty_size = read_vli();
    if (penalty_size >= gif_max_penalty_bytes) damaged_container("GIF penalty list larger than its bound");
    penalties = read_byte_vector(penalty_size);
  }
  const uint64_t matched_length = read_vli();
  const uint64_t tnf_length = read_vli();
  if (verbose)
    std::printf("Recompressed length: %" PRIu64 " - decompressed length: %" PRIu64 "\n", matched_length,
                tnf_length);
  std::string error;
  // Runs before the rebuild, so a bad list is reported before TNF data is stored or output
  // written.
  if (!gif_penalties_valid(penalties, matched_length, error)) damaged_container(error.c_str());

  // The re-encoder works from the work file, so the container data is copied there first; this
  // also moves the input past the record's data.
  store_tnf_data(tnf_length);
  GifDiffRecord replay = GifDiffRecord::for_replay(diff_bytes.data(), diff_bytes.size());
  GifGuide guide{nullptr, &replay};
  const bool rebuilt = reencode_into_rebuilt_file(block_size, guide);
  // Records without bit 7 come from no version of this program; their rebuild is taken
  // as it is, but a short one still fails below.
  if (!rebuilt && (flag_byte & 0x80)) {
    // Cleanup goes ahead of the fatal error so that the work files are gone whichever way the run
    // ends.
    remove_work_files();
    fatal(1, KeyWait::no, "Error recompressing data!");
  }
  // The size is tested first, so a rebuild that is too short fails before its bytes reach the
  // output. Extra bytes beyond matched_length are not copied.
  const bool complete = get_file_size(rebuilt_file()) >= matched_length && copy_patched(penalties, matched_length);
  remove_work_files();
  if (!complete) fatal(1, KeyWait::no, "Error recompressing data!");
  return true;
}
