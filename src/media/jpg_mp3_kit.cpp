/*
 * Moves stream bytes for the media handlers and closes their attempts. On the scan side, input
 * ranges are fetched into memory or working files, and finish_media_attempt turns a conversion
 * into counters, messages and a container record. On the restore side, packed bytes come from the
 * level's input and rebuilt ranges go to its output. Working files are shared by number, so each
 * step relies on the previous one having closed its file.
 */
#include "media/jpg_mp3_kit.h"

#include "app/errors.h"
#include "app/files.h"
#include "app/settings.h"
#include "bodyio/block_copy.h"
#include "container/record_io.h"
#include "engine/format_attempt.h"
#include "recursion/level_state.h"

bool read_input_range(int64_t start, uint64_t length, uint8_t* buffer) {
  FILE* input = level().input;
  return fseeko(input, start, SEEK_SET) == 0 && read_to_memory(input, buffer, length);
}

bool copy_input_range_to_file(int64_t start, uint64_t length, const std::string& name) {
  FILE* input = level().input;
  if (fseeko(input, start, SEEK_SET) != 0) return false;
  FILE* file = open_with_retry(name, "wb");
  // The file is closed whether or not the copy succeeds; on a short input it stays behind, partly
  // filled.
  const bool complete = copy_between_files(input, file, length);
  std::fclose(file);
  return complete;
}

void recreate_empty_file(const std::string& name) {
  std::remove(name.c_str());
  std::fclose(open_with_retry(name, "wb"));
}

namespace {

void write_media_record(const MediaAttempt& attempt, const KitConversion& result, uint64_t packed_length,
                        const std::string& packed_file) {
  begin_stream_record();
  write_byte(attempt.flag);
  write_byte(attempt.type);
  write_vli(attempt.stream_length);
  write_vli(packed_length);
  if (attempt.in_memory) {
    write_bytes(result.output.data(), packed_length);
  } else if (!copy_temp_file_to(packed_file, level().output, packed_length)) {
    // The record's header is already in the container at this point, so the attempt can no longer
    // be turned down by returning false.
    error_exit(4);
  }
  // A stream of 500 bytes found at 1000 moves the scan by 499, to its last byte at 1499.
  advance_scan(int64_t(attempt.stream_length) - 1);
}

}  // namespace

bool finish_media_attempt(const MediaAttempt& attempt, const KitConversion& result) {
  const bool verbose = settings().Verbose;
  counters().count_detected(attempt.kind);
  if (!result.ok && verbose) std::printf("%s error: %s\n", attempt.kit_name, result.message);
  const auto& names = level().names.working;
  // Removed before the outcome is looked at, so the input copy goes on success and failure alike.
  if (!attempt.in_memory) std::remove(names[0].c_str());
  uint64_t packed_length = 0;
  if (result.ok) packed_length = attempt.in_memory ? result.output.size() : get_file_size(names[1]);
  // Covers a failed conversion and also one that reported success but produced no bytes; neither
  // gets a record.
  if (packed_length == 0) {
    if (verbose) std::printf("No matches\n");
    return false;
  }
  counters().count_recompressed(attempt.kind);
  if (verbose)
    std::printf("Best match: %llu bytes, recompressed to %llu bytes\n",
                static_cast<unsigned long long>(attempt.stream_length), static_cast<unsigned long long>(packed_length));
  write_media_record(attempt, result, packed_length, names[1]);
  return true;
}

void media_restore_failed(const char* kit_name, const char* message) {
  if (settings().Verbose) std::printf("%s error: %s\n", kit_name, message);
  fatal(1, KeyWait::no, "Error recompressing data!");
}

std::vector<uint8_t> read_packed_bytes(uint64_t length) { return read_byte_vector(length); }

RestoreFiles prepare_restore_files(uint64_t packed_length) {
  const auto& names = level().names.working;
  RestoreFiles files{names[1], names[2]};
  std::remove(files.packed.c_str());
  FILE* file = open_with_retry(files.packed, "wb");
  const bool complete = copy_between_files(level().input, file, packed_length);
  std::fclose(file);
  // Checked only after the close, so the handle is released before the error is raised.
  if (!complete) damaged_container("stream data ends early");
  // Clears any leftover of an earlier stream, so that what is found under this name later comes
  // from this restore.
  std::remove(files.unpacked.c_str());
  return files;
}

void remove_restore_files(const RestoreFiles& files) {
  std::remove(files.unpacked.c_str());
  std::remove(files.packed.c_str());
}

bool append_file_range(FILE* file, uint64_t offset, uint64_t length) {
  // Moves the position of `file` only; the bytes land wherever the output currently stands.
  return fseeko(file, int64_t(offset), SEEK_SET) == 0 && copy_between_files(file, level().output, length);
}
