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
#include "recursion/temp_file_list.h"

namespace {

constexpr uint8_t kFlagTableInserted = 4;

[[noreturn]] void motion_frame_corrupted() {
  remove_listed_temp_files();
  fatal(1, KeyWait::no, "ERROR: Motion JPG stream corrupted\n");
}

// The cut of the inserted table out of an unpacked frame, or the end of the restore.
MotionTableCut checked_cut(int64_t sos, uint64_t unpacked_size, uint64_t length) {
  const MotionTableCut cut = plan_motion_table_cut(sos, unpacked_size, length);
  if (cut.status == MotionTableCut::Status::Short)
    media_restore_failed("tarnjpg", "unpacked frame shorter than recorded");
  if (cut.status != MotionTableCut::Status::Ok) motion_frame_corrupted();
  return cut;
}

void restore_from_memory(const std::vector<uint8_t>& jpeg, uint64_t length, bool table_inserted) {
  FILE* output = level().output;
  if (!table_inserted) {
    if (jpeg.size() < length) media_restore_failed("tarnjpg", "unpacked image shorter than recorded");
    write_from_memory(output, jpeg.data(), length);
    return;
  }
  const int64_t sos = find_sos_pair(jpeg.data(), jpeg.size());
  const MotionTableCut cut = checked_cut(sos, jpeg.size(), length);
  if (!motion_table_precedes(jpeg.data(), uint64_t(sos))) motion_frame_corrupted();
  write_from_memory(output, jpeg.data(), cut.head);
  write_from_memory(output, jpeg.data() + cut.tail_start, cut.tail_length);
}

bool table_precedes_in_file(FILE* file, int64_t sos) {
  std::vector<uint8_t> bytes(kMotionJpegTableSize);
  return sos >= int64_t(kMotionJpegTableSize) && fseeko(file, sos - int64_t(kMotionJpegTableSize), SEEK_SET) == 0 &&
         std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
         motion_table_precedes(bytes.data(), kMotionJpegTableSize);
}

void restore_from_file(const RestoreFiles& files, uint64_t length, bool table_inserted) {
  const uint64_t unpacked_size = get_file_size(files.unpacked);
  FILE* jpeg = open_with_retry(files.unpacked, "rb");
  bool complete = false;
  if (!table_inserted) {
    if (unpacked_size < length) media_restore_failed("tarnjpg", "unpacked image shorter than recorded");
    complete = append_file_range(jpeg, 0, length);
  } else {
    const int64_t sos = find_sos_pair_in_file(jpeg);
    const MotionTableCut cut = checked_cut(sos, unpacked_size, length);
    if (!table_precedes_in_file(jpeg, sos)) motion_frame_corrupted();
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
