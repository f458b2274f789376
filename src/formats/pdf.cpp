/*
 * Turns deflate streams in PDF files into records of unpacked data and rebuilds them on restore.
 * try_pdf finds the stream and its header, then pdf_stream_step runs a trial decompression and, if
 * the result can be claimed, writes the record head and the data. Data that fits the image size in
 * the PDF dictionary gets a BMP header, and its rows are padded where needed. Two bits of the flag
 * byte record this choice, and restore_pdf uses them to take header and padding out again before
 * it re-encodes the data.
 */
#include "formats/pdf.h"

#include <cstdio>
#include <vector>

#include "adapters/own_file_streams.h"
#include "app/files.h"
#include "app/errors.h"
#include "app/progress.h"
#include "app/settings.h"
#include "bodyio/layer.h"
#include "container/deflate_record.h"
#include "container/record_io.h"
#include "engine/deflate_attempt.h"
#include "engine/deflate_rebuild.h"
#include "engine/format_attempt.h"
#include "engine/look_ahead.h"
#include "formats/pdf_bmp.h"
#include "formats/pdf_dictionary.h"
#include "recursion/level_state.h"

namespace {

// The BMP flags are bits 6 and 7 of the flag byte. restore_pdf shifts them down to 1 for 8-bit and
// 2 for 24-bit images, and refuses 3.
constexpr uint8_t flag_bmp_gray8 = 64;
constexpr uint8_t flag_bmp_rgb24 = 128;
constexpr size_t dictionary_text_length = 4096;
// The rebuild holds the unpacked stream in memory with a 32-bit length; a
// longer stream could never be restored, so it is not claimed.
constexpr uint64_t pdf_max_data = 0xFFFFFFFFu;

DeflateRecordKind pdf_record(StreamKind kind) { return {kind, 0, "in PDF", false, true, false}; }

StreamKind kind_for_mode(PdfBmpMode mode) {
  switch (mode) {
    case PdfBmpMode::gray8: return StreamKind::pdf_image_8bit;
    case PdfBmpMode::rgb24: return StreamKind::pdf_image_24bit;
    default: return StreamKind::pdf;
  }
}

// The dictionary text before "stream", read from the input itself because
// it lies behind the scan position.
PdfImageSize read_image_size(int64_t keyword_position) {
  // Near the start of the input the text is shorter: a keyword at 1000 gives 1000 bytes from
  // offset 0, one at 10000 gives 4096 bytes from 5904.
  const int64_t start = keyword_position > int64_t(dictionary_text_length)
                            ? keyword_position - int64_t(dictionary_text_length)
                            : 0;
  std::vector<unsigned char> text(static_cast<size_t>(keyword_position - start));
  FILE* input = level().input;
  // Moves the level's input handle and does not put it back; try_pdf has taken its look-ahead copy
  // before this.
  fseeko(input, start, SEEK_SET);
  // After a short read only the bytes that arrived are parsed.
  text.resize(fread(text.data(), 1, text.size(), input));
  return parse_pdf_image_size(text.data(), text.size());
}

void print_bmp_decision(PdfBmpMode mode) {
  if (!settings().Verbose) return;
  if (mode == PdfBmpMode::gray8) printf("Image size did match (8 bit)\n");
  if (mode == PdfBmpMode::rgb24) printf("Image size did match (24 bit)\n");
  if (mode == PdfBmpMode::none) printf("Image size didn't match with stream size\n");
}

// Rows of the decompressed data, each padded to a multiple of four bytes.
void write_padded_rows(const TrialResult& trial, uint64_t row_length) {
  const uint64_t padding = bmp_row_padding(row_length);
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  LevelState& lvl = level();
  FILE* spilled = nullptr;
  std::vector<uint8_t> row;
  // A trial result too large for memory lies in a working file, and only then is a row buffer
  // needed.
  if (!trial.in_memory) {
    spilled = fopen(lvl.names.working[1].c_str(), "rb");
    if (spilled == nullptr) error_exit(4);
    row.resize(row_length);
  }
  for (uint64_t done = 0; done < trial.decompressed_length; done += row_length) {
    if (spilled != nullptr) {
      if (fread(row.data(), 1, row_length, spilled) != row_length) error_exit(4);
      write_bytes(row.data(), row_length);
    } else {
      write_bytes(lvl.decompression_buffer.get() + done, row_length);
    }
    write_bytes(zeros, padding);
  }
  if (spilled != nullptr) fclose(spilled);
}

// The BMP header comes first because restore_pdf needs its width to work out the rows. Rows
// without padding need no splitting, so the data is then written as it is.
void write_bmp_data(const TrialResult& trial, PdfBmpMode mode, const PdfImageSize& size) {
  const std::vector<uint8_t> header =
      build_bmp_header(mode, static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
  write_bytes(header.data(), header.size());
  const uint64_t row_length = bmp_row_length(mode, size.width);
  if (bmp_row_padding(row_length) == 0) {
    write_trial_data(trial);
  } else {
    write_padded_rows(trial, row_length);
  }
}

bool pdf_stream_step(const std::vector<unsigned char>& header, const PdfImageSize& size) {
  const TrialResult trial = stream_trial(level().input);
  const bool image_keys = size.bits_per_component == 8;
  // A failed trial has no usable length to compare with the image size, so it never selects a BMP
  // mode.
  const PdfBmpMode mode = trial.success ? choose_pdf_bmp_mode(size, trial.decompressed_length) : PdfBmpMode::none;
  const bool claimable = trial.success && trial.decompressed_length <= pdf_max_data;
  // A candidate with 8-bit image keys counts as an image until its size
  // decides otherwise.
  const StreamKind kind = claimable ? kind_for_mode(mode) : image_keys ? StreamKind::pdf_image_8bit : StreamKind::pdf;
  const DeflateRecordKind record = pdf_record(kind);
  if (!report_trial(record, trial)) return false;
  if (!trial.success) {
    note_failed_trial(record);
    return false;
  }
  if (!claimable) {
    // Left unclaimed for intense mode, whose rebuild streams the data.
    if (settings().Verbose) printf("No matches\n");
    return false;
  }
  if (image_keys) print_bmp_decision(mode);
  // The refusals all lie above this line. From here on the record is written in the order
  // restore_pdf reads it: head, BMP header if there is one, data.
  claim_stream(record);
  const uint8_t bmp_flag = mode == PdfBmpMode::gray8 ? flag_bmp_gray8 : mode == PdfBmpMode::rgb24 ? flag_bmp_rgb24 : 0;
  write_trial_head(record, bmp_flag, header.data(), header.size(), trial);
  if (mode == PdfBmpMode::none) {
    write_trial_data(trial);
  } else {
    write_bmp_data(trial, mode, size);
  }
  move_to_last_byte(trial.compressed_length);
  return true;
}

}  // namespace

bool try_pdf() {
  const std::vector<unsigned char> b = look_ahead(pdf_look_ahead);
  const int keyword = find_pdf_stream_keyword(b.data());
  if (keyword < 0) return false;
  const ScanState& s = scan();
  PdfImageSize size;
  if (settings().PDF_BMP_Mode) {
    // `keyword` counts from the scan position, so the sum is its place in the input. With
    // PDF_BMP_Mode off, `size` keeps its default values.
    size = read_image_size(s.position + keyword);
    if (settings().Verbose && size.complete()) {
      printf("Possible image in PDF found: %lli * %lli, %lli bit\n", static_cast<long long>(size.width),
             static_cast<long long>(size.height), static_cast<long long>(size.bits_per_component));
    }
  }
  const PdfStreamStart start = locate_pdf_deflate_data(b.data(), keyword);
  if (!start.found()) return false;
  // The filter name is implied by the record type.
  const std::vector<unsigned char> header(b.begin() + pdf_filter_name_length, b.begin() + start.header_length);
  // Moves past the filter name as well, although `header` leaves it out. The trial is given no
  // offset, so this must happen before pdf_stream_step.
  advance_scan(start.header_length);
  return pdf_stream_step(header, size);
}

// The reads consume the record in sequence, so their order must match the one pdf_stream_step
// writes.
bool restore_pdf(uint8_t flag_byte) {
  const uint64_t header_length = read_deflate_header_bytes(flag_byte, false).size();
  const DeflateRecordTail tail = read_reconstruction_and_lengths();
  print_rebuild_report("PDF", header_length, tail, false, 0);
  const unsigned bmp = (flag_byte >> 6) & 3;
  if (bmp == 3) return false;
  // Without row padding the data is read as a single row of full length, so one call below serves
  // both layouts.
  uint64_t row_length = tail.decompressed_length;
  uint64_t padding = 0;
  if (bmp != 0) {
    const PdfBmpMode mode = bmp == 1 ? PdfBmpMode::gray8 : PdfBmpMode::rgb24;
    if (settings().Verbose) printf(bmp == 1 ? "Skipping BMP header (8-Bit)\n" : "Skipping BMP header (24-Bit)\n");
    // Has to be read even when the rows turn out to be unpadded, because the data starts only
    // after it.
    const std::vector<uint8_t> bmp_header = read_byte_vector(bmp_header_size(mode));
    // The row length is not stored separately but follows from the width in the BMP header. A row
    // of 15 bytes, for example, is followed by 1 padding byte.
    const uint64_t r = bmp_row_length(mode, bmp_header_width(bmp_header.data()));
    if (bmp_row_padding(r) != 0) {
      row_length = r;
      padding = bmp_row_padding(r);
    }
  }
  // The length comes from the record, so it is checked before that much data is loaded into
  // memory.
  if (tail.decompressed_length > pdf_max_data) return false;
  std::vector<uint8_t> data;
  FILE* input = level().input;
  auto read = [input](unsigned char* into, size_t n) { return layer_read(into, n, input); };
  if (!read_padded_rows(read, tail.decompressed_length, row_length, padding, data)) return false;
  OwnFileOutputStream out(level().output);
  // `data` now holds the rows without their padding, which is the content the original deflate
  // stream had.
  return tarnflate::reencode(out, tail.reconstruction, data, spinner_step);
}
