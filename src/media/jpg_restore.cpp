/*
 * Rebuilds the JPG bytes of one record and appends them to the current level's output. restore_jpg
 * reads the two lengths, lets unpack_record convert the packed data and picks memory or temporary
 * files by the recorded length. Both routes do the same work: without an inserted table the result
 * must match the length exactly and is copied whole; with one, the table is found before the first
 * FF DA pair and the parts around it are copied. Size and table are checked before the first image
 * byte is written.
 */
#include <tarnjpg/tarnjpg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/files.h"
#include "app/settings.h"
#include "bodyio/block_copy.h"
#include "container/record_io.h"
#include "media/jpg.h"
#include "media/jpg_motion.h"
#include "media/jpg_mp3_kit.h"
#include "recursion/level_state.h"

namespace {

constexpr uint8_t kFlagTableInserted = 4;

[[noreturn]] void motion_frame_corrupted() {
  fatal(1, KeyWait::no, "ERROR: Motion JPG stream corrupted\n");
}

// The cut of the inserted table out of an unpacked frame, or the end of the restore.
// `table_found` tells whether the table sits right before the first FF DA pair.
MotionTableCut checked_cut(int64_t sos, bool table_found, uint64_t unpacked_size, uint64_t length) {
  if (!table_found) motion_frame_corrupted();
  const MotionTableCut cut = plan_motion_table_cut(sos, unpacked_size, length);
  if (cut.status == MotionTableCut::Status::WrongSize)
    media_restore_failed("tarnjpg", "unpacked frame does not match the recorded length");
  // WrongSize has its own message above; every other status but Ok ends here, so callers may use
  // the returned cut without testing its status.
  if (cut.status != MotionTableCut::Status::Ok) motion_frame_corrupted();
  return cut;
}

// Packed data that unpacks to another length than recorded is not this record's.
void check_image_size(uint64_t unpacked_size, uint64_t length) {
  if (unpacked_size != length) media_restore_failed("tarnjpg", "unpacked image does not match the recorded length");
}

void restore_from_memory(const std::vector<uint8_t>& jpeg, uint64_t length, bool table_inserted) {
  FILE* output = level().output;
  if (!table_inserted) {
    check_image_size(jpeg.size(), length);
    write_from_memory(output, jpeg.data(), length);
    return;
  }
  const int64_t sos = find_sos_pair(jpeg.data(), jpeg.size());
  // The sign test must come first: a negative sos cast to uint64_t would become a huge offset.
  const bool table_found = sos >= 0 && motion_table_precedes(jpeg.data(), uint64_t(sos));
  const MotionTableCut cut = checked_cut(sos, table_found, jpeg.size(), length);
  write_from_memory(output, jpeg.data(), cut.head);
  // Bytes between the two parts are dropped: a head of 100 and a tail_start of 150 leave out bytes
  // 100 to 149.
  write_from_memory(output, jpeg.data() + cut.tail_start, cut.tail_length);
}

bool table_precedes_in_file(FILE* file, int64_t sos) {
  std::vector<uint8_t> bytes(kMotionJpegTableSize);
  // The first test also turns down a negative sos, so the seek offset cannot fall below 0. A short
  // read counts as no table.
  return sos >= int64_t(kMotionJpegTableSize) && fseeko(file, sos - int64_t(kMotionJpegTableSize), SEEK_SET) == 0 &&
         std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
         motion_table_precedes(bytes.data(), kMotionJpegTableSize);
}

void restore_from_file(const RestoreFiles& files, uint64_t length, bool table_inserted) {
  const uint64_t unpacked_size = get_file_size(files.unpacked);
  FILE* jpeg = open_with_retry(files.unpacked, "rb");
  bool complete = false;
  if (!table_inserted) {
    check_image_size(unpacked_size, length);
    complete = append_file_range(jpeg, 0, length);
  } else {
    const int64_t sos = find_sos_pair_in_file(jpeg);
    const MotionTableCut cut = checked_cut(sos, table_precedes_in_file(jpeg, sos), unpacked_size, length);
    complete = append_file_range(jpeg, 0, cut.head) && append_file_range(jpeg, cut.tail_start, cut.tail_length);
  }
  std::fclose(jpeg);
  if (!complete) error_exit(4);
  remove_restore_files(files);
}

}  // namespace

bool restore_jpg(uint8_t flag_byte) {
  if (settings().Verbose) std::printf("Decompressed data - JPG\n");
  const uint64_t length = read_vli();
  const uint64_t packed_length = read_vli();
  if (settings().Verbose)
    std::printf("Recompressed length: %llu - decompressed length: %llu\n", static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(packed_length));
  // A flag byte of 5 (binary 101) has the bit set, a flag byte of 1 does not.
  const bool table_inserted = (flag_byte & kFlagTableInserted) != 0;
  const bool in_memory = length <= kMediaMemoryLimit;
  RestoreFiles files;
  const KitConversion result =
      unpack_record<tarnjpg::Converter, tarnjpg::Kind>(packed_length, in_memory, "tarnjpg", files);
  if (in_memory)
    restore_from_memory(result.output, length, table_inserted);
  else
    restore_from_file(files, length, table_inserted);
  return true;
}
