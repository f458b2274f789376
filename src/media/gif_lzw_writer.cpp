/*
 * Encodes rows into GIF LZW data greedily, asking the guide at each point where a source encoder
 * could have chosen otherwise. Opening, screen, images with all their rows, and closing have to
 * come in that order. The scan side compares with the recorded codes and logs deviations; the
 * replay side takes them from the diff record, and both count codes identically so that logged
 * positions fall due at the same place. Codes are packed into bytes, bytes into sub-blocks, and
 * these go to the write callback.
 */
#include "media/gif_lzw.h"

#include <algorithm>

namespace {

bool write_exact(GifWriter& writer, const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  // The flag stays set once a write falls short. Inner helpers drop the result, and the public
  // calls report it from the flag when they finish.
  if (writer.write(writer.context, bytes, count) != count) writer.write_failed = true;
  return !writer.write_failed;
}

void put_le16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

void write_sub_block(GifWriter& writer) {
  GifEncoder& e = writer.encoder;
  e.block[0] = uint8_t(e.block_fill);
  write_exact(writer, e.block, size_t(e.block_fill) + 1);
  e.block_fill = 0;
}

void output_byte(GifWriter& writer, uint8_t byte) {
  GifEncoder& e = writer.encoder;
  // A full block goes out only when another byte arrives. The data starts at index 1 because index
  // 0 is kept for the length.
  if (e.block_fill >= writer.block_size) write_sub_block(writer);
  e.block[1 + e.block_fill++] = byte;
  ++e.data_bytes;
}

void flush(GifWriter& writer, uint32_t padding) {
  GifEncoder& e = writer.encoder;
  while (e.accumulator_bits > 0) {
    // Leftover bits go out as a final byte with zeros above them. The count can drop below zero
    // here, hence the reset after the loop.
    output_byte(writer, uint8_t(e.accumulator));
    e.accumulator >>= 8;
    e.accumulator_bits -= 8;
  }
  e.accumulator = 0;
  e.accumulator_bits = 0;
  // Padding takes the same path as code bytes, so it fills up the current sub-block and stays
  // ahead of the terminator.
  for (uint32_t k = 0; k < padding; ++k) output_byte(writer, 0);
  if (e.block_fill > 0) write_sub_block(writer);
  const uint8_t terminator = 0;
  write_exact(writer, &terminator, 1);
}

void emit(GifWriter& writer, int code) {
  GifEncoder& e = writer.encoder;
  if (code == gif_flush_request) {
    flush(writer, 0);
  } else {
    e.accumulator |= uint32_t(code) << e.accumulator_bits;
    e.accumulator_bits += e.running_bits;
    while (e.accumulator_bits >= 8) {
      output_byte(writer, uint8_t(e.accumulator));
      e.accumulator >>= 8;
      e.accumulator_bits -= 8;
    }
  }
  // The width changes after the code has gone out, so the code itself still has the old one. At
  // code size 8, the code written while the counter is 512 has 9 bits and the next has 10. The
  // counter never passes 4095, so the width stays at 12 bits or less.
  if (e.running_code >= e.max_code && code <= 4095) {
    ++e.running_bits;
    e.max_code = 1 << e.running_bits;
  }
}

void reset_table(GifWriter& writer) {
  GifEncoder& e = writer.encoder;
  e.running_code = e.end_code + 1;
  e.running_bits = e.bits + 1;
  e.max_code = 1 << e.running_bits;
  writer.table.clear();
}

void emit_clear(GifWriter& writer) {
  // The clear code must go out before the reset, because a decoder still reads it at the current
  // width.
  emit(writer, writer.encoder.clear_code);
  reset_table(writer);
}

void advance_guide(GifGuide& guide) {
  if (guide.replaying())
    ++guide.diff->code_counter;
  else
    guide.codes->advance();
}

uint32_t read_position(const GifGuide& guide) { return uint32_t(guide.codes->read_index); }

// The source cleared its table while ours still had room.
void follow_early_clear(GifWriter& writer, GifGuide& guide) {
  const int clear = writer.encoder.clear_code;
  if (guide.replaying()) {
    if (!guide.diff->due(GifDiffKind::early_clear)) return;
    guide.diff->skip();
    ++guide.diff->code_counter;
  } else {
    if (guide.codes->next_code() != clear) return;
    // The position is that of the clear itself, so it is logged before the list advances; replay
    // likewise tests the entry before it counts the code.
    guide.diff->append(GifDiffKind::early_clear, read_position(guide));
    guide.codes->advance();
  }
  emit_clear(writer);
}

// The source emitted its prefix although the string could still grow.
bool source_stops_early(const GifGuide& guide, int prefix) {
  // On the scan side this is also true for an ordinary greedy stop, where the string could not
  // grow. The caller tells the two apart by whether the lookup found a longer string.
  if (!guide.replaying()) return guide.codes->next_code() == prefix;
  auto entry = guide.diff->current();
  return entry && entry->kind == uint8_t(GifDiffKind::early_code) &&
         entry->position == guide.diff->code_counter && entry->code == uint32_t(prefix);
}

void emit_prefix(GifWriter& writer, GifGuide& guide, int prefix, bool was_early) {
  if (guide.replaying()) {
    if (was_early) guide.diff->skip();
    ++guide.diff->code_counter;
  } else {
    if (was_early) guide.diff->append(GifDiffKind::early_code, read_position(guide), uint32_t(prefix));
    guide.codes->advance();
  }
  emit(writer, prefix);
}

// True when the source keeps using its full table instead of clearing it now.
bool source_keeps_full_table(GifGuide& guide, int clear) {
  if (guide.replaying()) {
    if (guide.diff->due(GifDiffKind::kept_full_table)) {
      guide.diff->skip();
      return true;
    }
    // Clearing a full table is the default and needs no entry, but its clear code still takes a
    // position. Keeping the table writes no code, so the counter stays put in that case.
    ++guide.diff->code_counter;
    return false;
  }
  if (guide.codes->next_code() != clear) {
    // Asked again for each new string while the table is full, so a source that keeps it long adds
    // one entry each time.
    guide.diff->append(GifDiffKind::kept_full_table, read_position(guide));
    return true;
  }
  guide.codes->advance();
  return false;
}

// Some encoders write zero bytes after the end code (a padding bit that spills into a byte
// of its own, for instance); the scan side learns their count from the source's data size.
uint32_t trailing_padding(const GifWriter& writer, GifGuide& guide) {
  const GifEncoder& e = writer.encoder;
  if (guide.replaying()) {
    if (!guide.diff->due(GifDiffKind::trailing_padding)) return 0;
    uint32_t count = guide.diff->current()->code;
    guide.diff->skip();
    // The same limit as on the scan side, so a damaged count cannot make the output grow without
    // bound.
    return std::min<uint32_t>(count, 255);
  }
  const auto& sizes = guide.codes->image_data_bytes;
  // The image count was raised when this image began, so it is the one-based index of the image's
  // size in the list.
  if (writer.images_put == 0 || writer.images_put > sizes.size()) return 0;
  // Pending bits are rounded up to the byte that flushing will make of them. With 100 bytes out
  // and 3 bits pending this is 101; a source size of 102 then means one byte of padding.
  const uint64_t ours = e.data_bytes + uint64_t(e.accumulator_bits + 7) / 8;
  const uint64_t theirs = sizes[writer.images_put - 1];
  if (theirs <= ours || theirs - ours > 255) return 0;
  const auto count = uint32_t(theirs - ours);
  guide.diff->append(GifDiffKind::trailing_padding, read_position(guide), count);
  return count;
}

void encode_row(GifWriter& writer, const uint8_t* row, uint32_t length, GifGuide& guide) {
  GifEncoder& e = writer.encoder;
  uint32_t i = 0;
  // Only an image's first pixel finds no prefix. Otherwise the prefix carries over from the row
  // before, since strings run across row ends.
  if (e.prefix == gif_no_prefix) {
    if (length == 0) return;
    e.prefix = row[0];
    i = 1;
  }
  for (; i < length; ++i) {
    const int pixel = row[i];
    // The clear has to come before the lookup, which must not find strings from the table the
    // source has just dropped.
    follow_early_clear(writer, guide);
    const int extended = writer.table.lookup(e.prefix, pixel);
    const bool early = source_stops_early(guide, e.prefix);
    // Greedy growth: at code size 2, pixels 1, 1, 1 first emit code 1 and define (1, 1) as 6. The
    // third pixel then finds 6, which becomes the prefix and is emitted when the image ends.
    if (extended >= 0 && !early) {
      e.prefix = extended;
      continue;
    }
    // Getting here with a longer string available means the source stopped early, and only that
    // case belongs in the diff record.
    emit_prefix(writer, guide, e.prefix, extended >= 0);
    const int old_prefix = e.prefix;
    e.prefix = pixel;
    // Codes up to 4094 are handed out here; from 4095 on, the guide decides between keeping the
    // table and clearing it.
    if (e.running_code < gif_table_full_code) {
      writer.table.set(old_prefix, pixel, e.running_code++);
    } else if (source_keeps_full_table(guide, e.clear_code)) {
      writer.table.set(old_prefix, pixel, e.running_code);
    } else {
      emit_clear(writer);
    }
  }
}

bool write_color_table(GifWriter& writer, const GifColorTable& table) {
  return write_exact(writer, table.rgb.data(), table.rgb.size());
}

}  // namespace

bool gif_open_write(GifWriter& writer, GifWriteFn write, void* context, int block_size) {
  writer.write = write;
  writer.context = context;
  // Any size other than 254 falls back to 255, the most a length byte can express.
  writer.block_size = block_size == 254 ? 254 : 255;
  writer.writable = true;
  writer.screen_written = writer.image_in_progress = writer.write_failed = false;
  writer.global_table.reset();
  return true;
}

bool gif_put_screen(GifWriter& writer, uint16_t width, uint16_t height, int color_resolution,
                    uint8_t background, uint8_t aspect, const std::optional<GifColorTable>& global_table) {
  if (!writer.writable || writer.screen_written) return false;
  uint8_t d[13] = {'G', 'I', 'F', '8', '7', 'a'};
  put_le16(d + 6, width);
  put_le16(d + 8, height);
  uint8_t packed = uint8_t(((color_resolution - 1) & 7) << 4);
  if (global_table) packed |= uint8_t(0x80 | (global_table->bit_size - 1));
  d[10] = packed;
  d[11] = background;
  d[12] = aspect;
  writer.screen_width = width;
  writer.screen_height = height;
  writer.global_table = global_table;
  writer.screen_written = true;
  return write_exact(writer, d, sizeof d) && (!global_table || write_color_table(writer, *global_table));
}

bool gif_put_image(GifWriter& writer, const GifImageDescriptor& image, GifGuide& guide, int code_size) {
  const GifColorTable* table = image.local_table ? &*image.local_table
                               : writer.global_table ? &*writer.global_table
                                                     : nullptr;
  // Codes start one bit wider than the code size, so 11 is the largest size that fits the 12-bit
  // limit. An image without a local table needs the global one, from which the descriptor's size
  // bits and the default code size are taken.
  if (!writer.writable || !table || code_size < 0 || code_size > gif_max_code_bits - 1) return false;
  writer.image = image;
  uint8_t d[10] = {0x2C};
  put_le16(d + 1, image.left);
  put_le16(d + 3, image.top);
  put_le16(d + 5, image.width);
  put_le16(d + 7, image.height);
  uint8_t packed = uint8_t(table->bit_size - 1);
  if (image.local_table) packed |= 0x80;
  if (image.interlaced) packed |= 0x40;
  d[9] = packed;

  GifEncoder& e = writer.encoder;
  // Starting afresh also zeroes the byte count, which must cover this image alone to be comparable
  // with the source's size.
  e = GifEncoder{};
  // A two-colour table has bit size 1 but still gets code size 2.
  e.bits = code_size > 0 ? code_size : std::max(2, table->bit_size);
  const uint8_t code_size_byte = uint8_t(e.bits);
  if (!write_exact(writer, d, sizeof d) ||
      (image.local_table && !write_color_table(writer, *image.local_table)) ||
      !write_exact(writer, &code_size_byte, 1))
    return false;
  e.clear_code = 1 << e.bits;
  e.end_code = e.clear_code + 1;
  e.running_code = e.end_code + 1;
  e.running_bits = e.bits + 1;
  e.max_code = 1 << e.running_bits;
  e.prefix = gif_no_prefix;
  e.pixels_left = uint32_t(image.width) * image.height;
  writer.table.clear();
  writer.image_in_progress = true;
  ++writer.images_put;
  // The opening clear code is counted in the guide without being compared, which keeps both sides
  // in step from the first pixel on.
  advance_guide(guide);
  emit(writer, e.clear_code);
  return !writer.write_failed;
}

bool gif_put_line(GifWriter& writer, uint8_t* row, uint32_t length, GifGuide& guide) {
  GifEncoder& e = writer.encoder;
  if (!writer.image_in_progress) return false;
  if (length == 0) length = writer.image.width;
  if (e.pixels_left < length) return false;
  e.pixels_left -= length;
  // Pixels must stay below the clear code, or they would be taken for control or string codes: at
  // code size 2 the mask is 3, and from 8 up it is 255. The caller's row is changed in place.
  const uint8_t mask = uint8_t((1u << std::min(e.bits, 8)) - 1);
  for (uint32_t k = 0; k < length; ++k) row[k] &= mask;
  encode_row(writer, row, length, guide);
  if (e.pixels_left == 0) {
    // The last prefix is still waiting and counts as a code, so the guide moves on before a
    // padding entry is logged or looked up. The end code takes no position on either side.
    advance_guide(guide);
    emit(writer, e.prefix);
    emit(writer, e.end_code);
    // The padding is worked out before flushing starts, while the end code's leftover bits are
    // still pending and counted.
    flush(writer, trailing_padding(writer, guide));
    writer.image_in_progress = false;
  }
  return !writer.write_failed;
}

bool gif_close_write(GifWriter& writer) {
  const uint8_t trailer = 0x3B;
  bool ok = writer.writable && write_exact(writer, &trailer, 1);
  writer.writable = false;
  writer.global_table.reset();
  return ok;
}
