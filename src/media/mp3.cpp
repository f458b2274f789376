/*
 * Finds MP3 runs in the input, packs them through tarnmp3 and rebuilds them on restore. try_mp3
 * tests the header bytes at the scan position, measures the run with walk_mp3_frames and hands a
 * supported one to handle_mp3, which converts it in memory or through working files and passes the
 * outcome to finish_media_attempt. A failed conversion goes through mp3_after_kit_failure, which
 * may shorten the run and convert once more. restore_mp3 makes the same memory or file choice from
 * the recorded length.
 */
#include "media/mp3.h"

#include <tarnmp3/tarnmp3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/settings.h"
#include "bodyio/block_copy.h"
#include "container/record_io.h"
#include "engine/format_attempt.h"
#include "media/jpg_mp3_kit.h"
#include "media/mp3_kit_failure.h"
#include "media/mp3_walk.h"
#include "recursion/level_state.h"

namespace {

constexpr uint8_t kMp3Type = 10;
// Packed data that unpacks to another length than recorded is not this record's.
constexpr const char* kWrongLength = "unpacked run does not match the recorded length";

bool verbose() { return settings().Verbose; }

Mp3PackedRun pack_in_memory(int64_t start, uint64_t length) {
  Mp3PackedRun run;
  run.length = length;
  std::vector<uint8_t> buffer(length);
  if (!read_input_range(start, length, buffer.data())) return run;
  // Converts a prefix of the bytes already read, so a retry with a shorter length needs no second
  // read of the input.
  auto convert = [&buffer](uint64_t bytes) {
    return kit_convert_memory<tarnmp3::Converter, tarnmp3::Kind>(buffer.data(), size_t(bytes));
  };
  run.conversion = convert(length);
  if (!run.conversion.ok) mp3_after_kit_failure(start, run, level().mp3_memory, convert);
  return run;
}

Mp3PackedRun pack_in_files(int64_t start, uint64_t length) {
  Mp3PackedRun run;
  run.length = length;
  const auto& names = level().names.working;
  if (!copy_input_range_to_file(start, length, names[0])) return run;
  auto convert = [&names](uint64_t bytes) {
    // Cuts the copy of the run down to the wanted length. A retry length is smaller than the run,
    // so the cut can work on the same file without copying the input again.
    if (!set_file_size(names[0], bytes)) return KitConversion{};
    // Output left by a failed first conversion must not stay in front of or behind that of the
    // retry.
    recreate_empty_file(names[1]);
    return kit_convert_files<tarnmp3::Converter, tarnmp3::Kind>(names[0], names[1]);
  };
  run.conversion = convert(length);
  if (!run.conversion.ok) mp3_after_kit_failure(start, run, level().mp3_memory, convert);
  return run;
}

bool handle_mp3(int64_t start, uint64_t length) {
  if (verbose()) {
    std::printf("(%.2f%%) ", verbose_percentage(start));
    std::printf("Possible MP3 found at position %lld, length %llu\n", static_cast<long long>(start),
                static_cast<unsigned long long>(length));
  }
  // Decided once from the measured length. A retry may bring run.length under the limit, but the
  // converted data is still in the working files, so the attempt must keep this value.
  const bool in_memory = length <= kMediaMemoryLimit;
  const Mp3PackedRun run = in_memory ? pack_in_memory(start, length) : pack_in_files(start, length);
  const MediaAttempt attempt{StreamKind::mp3, "tarnmp3", 1, kMp3Type, run.length, in_memory};
  return finish_media_attempt(attempt, run.conversion);
}

void report_unsupported(int64_t start, const Mp3Walk& walk) {
  if (!verbose()) return;
  std::printf("(%.2f%%) ", verbose_percentage(start));
  std::printf("Unsupported MP3 type found at position %lld, length %lld\n", static_cast<long long>(start),
              static_cast<long long>(walk.length));
  std::printf("Type: %s\n", mp3_type_name(walk.type));
}

}  // namespace

bool try_mp3() {
  LevelState& lvl = level();
  const int64_t start = lvl.scan.position;
  // Works on bytes already in the window, so most positions are dismissed without a seek in the
  // input.
  if (!mp3_walk_can_start(window_here(), start, lvl.mp3_memory)) return false;
  const Mp3Walk walk = walk_mp3_frames(lvl.input, start, lvl.mp3_memory);
  if (walk.outcome == Mp3Walk::Outcome::Unsupported) report_unsupported(start, walk);
  // An unsupported run is reported but still gives false, like a position with no run at all.
  return walk.outcome == Mp3Walk::Outcome::Supported && handle_mp3(start, uint64_t(walk.length));
}

bool restore_mp3(uint8_t) {
  if (verbose()) std::printf("Decompressed data - MP3\n");
  const uint64_t length = read_vli();
  const uint64_t packed_length = read_vli();
  if (verbose())
    std::printf("Recompressed length: %llu - decompressed length: %llu\n", static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(packed_length));
  const bool in_memory = length <= kMediaMemoryLimit;
  RestoreFiles files;
  const KitConversion result =
      unpack_record<tarnmp3::Converter, tarnmp3::Kind>(packed_length, in_memory, "tarnmp3", files);
  if (in_memory) {
    if (result.output.size() != length) media_restore_failed("tarnmp3", kWrongLength);
    write_from_memory(level().output, result.output.data(), length);
    return true;
  }
  // Compared before the copy, so none of a run with the wrong size gets into the output.
  if (get_file_size(files.unpacked) != length) media_restore_failed("tarnmp3", kWrongLength);
  FILE* run = open_with_retry(files.unpacked, "rb");
  const bool complete = append_file_range(run, 0, length);
  std::fclose(run);
  if (!complete) error_exit(4);
  remove_restore_files(files);
  return true;
}
