/*
 * Turns PNG image data into deflate records and back. The scan side collects the run of IDAT
 * chunks: a single chunk goes straight to the shared deflate attempt, while several are joined in
 * a working file, tried as one stream and recorded with a table of lengths and CRCs. The restore
 * side must read the fields in the order they were written, as nothing in the record labels them.
 * Scan position and files come from the current recursion level.
 */
#include "formats/png.h"

#include <cstdio>
#include <vector>

#include "adapters/own_file_output_stream_multi_png.h"
#include "adapters/own_file_streams.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/settings.h"
#include "container/deflate_record.h"
#include "container/record_io.h"
#include "bodyio/block_copy.h"
#include "engine/deflate_attempt.h"
#include "engine/deflate_rebuild.h"
#include "engine/format_attempt.h"
#include "formats/png_chunks.h"
#include "recursion/level_state.h"

namespace {

// Image data holds no further streams worth a nested scan.
const DeflateRecordKind png_record{StreamKind::png, 3, "in PNG", true, true, false};
const DeflateRecordKind multi_png_record{StreamKind::png_multi, 4, "in multiPNG", true, true, false};
constexpr int64_t idat_to_deflate = 6;  // "IDAT", CMF, FLG
constexpr uint32_t chunk_framing = 12;  // CRC, length and type between two chunks

// The multi-chunk rebuild holds the whole unpacked stream in memory with a
// 32-bit length; a longer stream could never be restored, so it is not claimed.
constexpr uint64_t multi_png_max_data = 0xFFFFFFFFu;

// The deflate data is contiguous here, so neither joining nor a chunk table is needed.
bool try_single_chunk(const IdatRun& run) {
  advance_scan(idat_to_deflate);
  const unsigned char header[2] = {run.cmf, run.flg};
  return deflate_attempt(png_record, header, 2);
}

// Working file 0 receives the deflate data of all chunks without framing.
void join_chunks(const IdatRun& run, FILE* joined) {
  LevelState& lvl = level();
  fseeko(lvl.input, lvl.scan.position + idat_to_deflate, SEEK_SET);
  for (size_t k = 0; k < run.count(); ++k) {
    // Chunk 0's length still counts CMF and FLG, which the seek above has skipped; a length of 100
    // leaves 98 bytes to copy.
    const uint64_t length = k == 0 ? run.lengths[0] - 2 : run.lengths[k];
    copy_between_files(lvl.input, joined, length);
    fseeko(lvl.input, chunk_framing, SEEK_CUR);
  }
}

void write_be32_field(uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  write_bytes(bytes, 4);
}

uint32_t read_be32_field() {
  uint8_t bytes[4];
  read_bytes(bytes, 4);
  return read_be32(bytes);
}

// Entry 0 has no CRC, and its length is stored with the two zLib bytes included; the restore
// subtracts them. Both sides must agree on this layout.
void write_chunk_table(const IdatRun& run, size_t last_index) {
  write_vli(last_index);
  write_vli(run.lengths[0]);
  for (size_t j = 1; j <= last_index; ++j) {
    write_be32_field(run.crcs[j]);
    write_vli(run.lengths[j]);
  }
}

TrialResult trial_on_joined_chunks(const IdatRun& run) {
  const std::string& joined_name = level().names.working[0];
  remove(joined_name.c_str());
  FILE* joined = open_with_retry(joined_name, "w+b");
  join_chunks(run, joined);
  TrialResult trial = stream_trial(joined);
  fclose(joined);
  return trial;
}

bool try_chunk_run(const IdatRun& run) {
  const TrialResult trial = trial_on_joined_chunks(run);
  // Moved only after the trial, because join_chunks computes its seek from the position of the
  // type field.
  advance_scan(idat_to_deflate);
  if (!report_trial(multi_png_record, trial)) return false;
  if (!trial.success) {
    note_failed_trial(multi_png_record);
    return false;
  }
  if (trial.decompressed_length > multi_png_max_data) {
    // Left unclaimed for intense mode, whose rebuild streams the data.
    if (settings().Verbose) printf("No matches\n");
    return false;
  }
  claim_stream(multi_png_record);
  const unsigned char header[2] = {run.cmf, run.flg};
  // The deflate stream may end before the run does, so the table stops at the chunk that holds its
  // last byte.
  const size_t last_index = idat_last_chunk_index(run, trial.compressed_length);
  write_deflate_record_head(multi_png_record.type, 0, header, 2, true);
  write_chunk_table(run, last_index);
  write_reconstruction_and_lengths(trial.reconstruction, trial.compressed_length, trial.decompressed_length);
  write_trial_data(trial);
  // Framing is not part of compressed_length but does take up input: 20000 bytes ending in chunk 2
  // span 20000 + 2 * 12 = 20024.
  move_to_last_byte(trial.compressed_length + chunk_framing * last_index);
  return true;
}

}  // namespace

bool try_png() {
  const IdatRun run = collect_idat_run(level().input, scan().position);
  if (run.count() == 1) return try_single_chunk(run);
  if (run.count() > 1) return try_chunk_run(run);
  return false;
}

// Feeds the encoder straight from the container, so the unpacked data needs no buffer of its full
// size as in the multi-chunk restore.
bool restore_png(uint8_t flag_byte) {
  const uint64_t header_length = read_deflate_header_bytes(flag_byte, true).size();
  const DeflateRecordTail tail = read_reconstruction_and_lengths();
  print_rebuild_report("PNG", header_length, tail, false, 0);
  OwnFileInputStream in(level().input);
  OwnFileOutputStream out(level().output);
  return tarnflate::reencode(out, tail.reconstruction, in, tail.decompressed_length, spinner_step);
}

bool restore_png_multi(uint8_t flag_byte) {
  const uint64_t header_length = read_deflate_header_bytes(flag_byte, true).size();
  const uint64_t last_index = read_vli();
  // Checked before the vectors are sized from it. A run has at most 65535 chunks, so the highest
  // valid index is 65534.
  if (last_index >= idat_run_max_chunks) damaged_container("PNG chunk table too long");
  const uint64_t first_length = read_vli();
  if (first_length < 2 || first_length > 0xFFFFFFFFu) damaged_container("PNG chunk length");
  std::vector<uint32_t> crcs(last_index + 1, 0), lengths(last_index + 1, 0);
  // The encoder's output starts after CMF and FLG, so chunk 0 has two bytes less to take; the
  // check above keeps the subtraction from wrapping.
  lengths[0] = static_cast<uint32_t>(first_length - 2);
  for (uint64_t j = 1; j <= last_index; ++j) {
    crcs[j] = read_be32_field();
    const uint64_t length = read_vli();
    if (length > 0xFFFFFFFFu) damaged_container("PNG chunk length");
    lengths[j] = static_cast<uint32_t>(length);
  }
  const DeflateRecordTail tail = read_reconstruction_and_lengths();
  print_rebuild_report("PNG multi", header_length, tail, false, 0);
  if (tail.decompressed_length > multi_png_max_data) return false;
  // The whole stream is held in memory, which is why the length limit is tested first; a short
  // read shows up as a smaller vector.
  const std::vector<uint8_t> data = read_byte_vector(tail.decompressed_length);
  if (data.size() != tail.decompressed_length) return false;
  OwnFileOutputStreamMultiPNG out(level().output, static_cast<uint32_t>(last_index + 1), crcs.data(),
                                  lengths.data(), lengths[0]);
  return tarnflate::reencode(out, tail.reconstruction, data, spinner_step);
}
