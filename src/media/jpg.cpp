/*
 * Tries to pack a JPEG found at the scan position. try_jpg measures the candidate, handle_jpg
 * picks the memory or the file route by size, and both routes run the converter once and, if it
 * reports a missing Huffman table, a second time with the Motion JPEG table inserted. The last
 * conversion, good or failed, goes to finish_media_attempt, which writes the record or reports no
 * match.
 */
#include "media/jpg.h"

#include <tarnjpg/tarnjpg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/progress.h"
#include "app/settings.h"
#include "media/jpg_measure.h"
#include "media/jpg_motion.h"
#include "media/jpg_mp3_kit.h"
#include "recursion/level_state.h"

namespace {

constexpr uint8_t kJpgType = 6;
constexpr uint8_t kFlagTableInserted = 4;

KitConversion convert_memory(const uint8_t* data, size_t size) {
  return kit_convert_memory<tarnjpg::Converter, tarnjpg::Kind>(data, size);
}

KitConversion convert_files(const std::string& source, const std::string& destination) {
  return kit_convert_files<tarnjpg::Converter, tarnjpg::Kind>(source, destination);
}

bool verbose() { return settings().Verbose; }

// A frame whose scans use tables it never defines is taken for a Motion JPEG frame.
bool worth_motion_table(const KitConversion& first) {
  // The decision rests on the wording of the converter's message, so a changed text would silently
  // turn the second try off.
  if (first.ok || !settings().MJPEG_recompression || !first.message_starts_with("huffman table missing")) return false;
  if (verbose()) std::printf("huffman table missing, trying to use Motion JPEG DHT\n");
  return true;
}

struct PackedJpg {
  KitConversion conversion;
  bool table_inserted = false;
};

PackedJpg pack_in_memory(int64_t start, uint64_t length) {
  PackedJpg packed;
  // The extra 420 bytes let insert_motion_table shift the tail within this buffer; the first
  // conversion is given only `length` bytes.
  std::vector<uint8_t> buffer(length + kMotionJpegTableSize);
  if (!read_input_range(start, length, buffer.data())) return packed;
  packed.conversion = convert_memory(buffer.data(), length);
  if (worth_motion_table(packed.conversion) && insert_motion_table(buffer.data(), length) >= 0) {
    packed.conversion = convert_memory(buffer.data(), length + kMotionJpegTableSize);
    // Set only when the second try worked, since the flag tells the restore side that a table has
    // to be cut out again.
    packed.table_inserted = packed.conversion.ok;
  }
  return packed;
}

// Writes the frame from `source` into `name` with the table before its first FF DA
// pair at `sos`.
bool write_frame_with_table(const std::string& source, uint64_t length, uint64_t sos, const std::string& name) {
  FILE* from = open_with_retry(source, "rb");
  FILE* to = open_with_retry(name, "wb");
  std::vector<uint8_t> buffer(65536);
  bool complete = true;
  uint64_t done = 0;
  // Once a read or write fails, `complete` stays false and later calls copy nothing. For length
  // 100000 and sos 600 it copies 600 bytes, then after the table 99400 in chunks of 65536 and
  // 33864, giving a file of 100420 bytes.
  auto copy = [&](uint64_t count) {
    while (complete && count > 0) {
      const size_t want = count < buffer.size() ? size_t(count) : buffer.size();
      complete = std::fread(buffer.data(), 1, want, from) == want && std::fwrite(buffer.data(), 1, want, to) == want;
      count -= want;
      done += want;
    }
  };
  copy(sos);
  complete = complete && std::fwrite(kMotionJpegTable.data(), 1, kMotionJpegTableSize, to) == kMotionJpegTableSize;
  copy(length - done);
  std::fclose(from);
  // Buffered bytes may reach the disk only at close, so a failing close also makes the frame
  // incomplete.
  if (std::fclose(to) != 0) complete = false;
  return complete;
}

PackedJpg pack_in_files(int64_t start, uint64_t length) {
  PackedJpg packed;
  // Working file 0 holds the frame, 1 the packed result and 3 the frame with the table. File 0
  // stays until finish_media_attempt removes it.
  const auto& names = level().names.working;
  if (!copy_input_range_to_file(start, length, names[0])) return packed;
  recreate_empty_file(names[1]);
  packed.conversion = convert_files(names[0], names[1]);
  if (worth_motion_table(packed.conversion)) {
    FILE* frame = open_with_retry(names[0], "rb");
    const int64_t sos = find_sos_pair_in_file(frame);
    std::fclose(frame);
    if (sos >= 0 && write_frame_with_table(names[0], length, uint64_t(sos), names[3])) {
      packed.conversion = convert_files(names[3], names[1]);
      packed.table_inserted = packed.conversion.ok;
    }
    // Also runs when no pair was found or the write failed, so a partial file 3 is not left
    // behind.
    std::remove(names[3].c_str());
  }
  return packed;
}

bool handle_jpg(int64_t start, const JpgMeasurement& image) {
  const uint64_t length = uint64_t(image.length);
  if (verbose()) {
    std::printf("(%.2f%%) ", verbose_percentage(start));
    std::printf(image.progressive ? "Possible JPG (progressive) found at position "
                                  : "Possible JPG found at position ");
    std::printf("%lld, length %lld\n", static_cast<long long>(start), static_cast<long long>(length));
  }
  // Returns before finish_media_attempt, so a skipped image is not counted as detected.
  if (!image.progressive && settings().JPG_progressive_only) {
    if (verbose()) std::printf("Skipping (only progressive JPGs mode set)\n");
    return false;
  }
  // Leaves room for the table in the memory limit: the largest frame handled in memory is 67108864
  // - 420 = 67108444 bytes.
  const bool in_memory = length + kMotionJpegTableSize <= kMediaMemoryLimit;
  const PackedJpg packed = in_memory ? pack_in_memory(start, length) : pack_in_files(start, length);
  // The flag byte is 1, or 5 with the table inserted. The length is that of the frame in the
  // input, without the table.
  MediaAttempt attempt{image.progressive ? StreamKind::jpg_progressive : StreamKind::jpg,
                       "tarnjpg",
                       uint8_t(1 + (packed.table_inserted ? kFlagTableInserted : 0)),
                       kJpgType,
                       length,
                       in_memory};
  return finish_media_attempt(attempt, packed.conversion);
}

}  // namespace

bool try_jpg() {
  LevelState& lvl = level();
  const int64_t start = lvl.scan.position;
  // The memo lives in the level, so successive starts in the same input share what was learnt
  // about its entropy data.
  const JpgMeasurement image = measure_jpg(lvl.input, start, lvl.jpg_memo);
  return image.found && handle_jpg(start, image);
}
