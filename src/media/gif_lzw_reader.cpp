/*
 * Parses GIF structure through a read callback and decodes LZW image data one row at a time. After
 * opening, the screen comes first, then the record type before each record; an image's header sets
 * up the decoder that the row calls draw on. Decoder state outlives a row, since a string of
 * pixels can cross a row end and codes cross sub-block borders. Every code fetched goes into the
 * caller's list, and the last row also consumes the rest of the image's sub-blocks.
 */
#include "media/gif_lzw.h"

#include <algorithm>
#include <cstring>

namespace {

bool read_exact(GifReader& reader, uint8_t* destination, size_t count) {
  return count == 0 || reader.read(reader.context, destination, count) == count;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

bool read_color_table(GifReader& reader, uint8_t packed, std::optional<GifColorTable>& table) {
  // The low three bits hold the exponent less one: 0 means 2 entries, 7 means 256, which is the
  // most the local buffer has to take.
  int entries = 1 << ((packed & 7) + 1);
  uint8_t rgb[256 * 3];
  if (!read_exact(reader, rgb, size_t(entries) * 3)) return false;
  table = gif_make_color_table(entries, rgb);
  return table.has_value();
}

void reset_decoder_table(GifDecoder& d) {
  // This value marks a slot as undefined; row decoding tests for it to tell a known string from
  // one that is still to be defined.
  std::fill(std::begin(d.prefix), std::end(d.prefix), uint16_t(gif_no_code));
  d.running_code = d.end_code + 1;
  d.running_bits = d.bits + 1;
  d.max_code = 1 << d.running_bits;
  d.last_code = gif_no_code;
}

void set_up_decoder(GifDecoder& d, int code_size) {
  d.bits = code_size;
  if (code_size > gif_max_code_bits - 1) {
    // No valid code width exists; the first fetch fails on running bits alone.
    d.clear_code = 1 << gif_max_code_bits;
    d.end_code = d.clear_code + 1;
    d.running_bits = code_size + 1;
    d.max_code = 1 << gif_max_code_bits;
    d.last_code = gif_no_code;
  } else {
    d.clear_code = 1 << code_size;
    d.end_code = d.clear_code + 1;
    reset_decoder_table(d);
  }
  d.running_code = d.clear_code + 2;
  d.stack_fill = 0;
  d.accumulator = 0;
  d.accumulator_bits = 0;
  d.block_left = 0;
  d.block_index = 0;
  d.data_bytes = 0;
}

bool fetch_code(GifReader& reader, int& code) {
  GifDecoder& d = *reader.decoder;
  if (d.running_bits > gif_max_code_bits) return false;
  // Codes are packed from the lowest bit up. At most 11 bits are pending when a byte is added, so
  // the accumulator never holds more than 19 bits.
  while (d.accumulator_bits < d.running_bits) {
    if (d.block_left == 0) {
      uint8_t length = 0;
      if (!read_exact(reader, &length, 1) || length == 0) return false;
      if (!read_exact(reader, d.block, length)) return false;
      d.block_left = length;
      d.block_index = 0;
      d.data_bytes += length;
    }
    d.accumulator |= uint32_t(d.block[d.block_index++]) << d.accumulator_bits;
    --d.block_left;
    d.accumulator_bits += 8;
  }
  code = int(d.accumulator & ((1u << d.running_bits) - 1));
  d.accumulator >>= d.running_bits;
  d.accumulator_bits -= d.running_bits;
  // The counter moves with each code, including the first after a clear, which defines no string.
  // The slot to fill is therefore two below it: at code size 8 it starts at 258, and the second
  // code brings it to 260 and fills slot 258. Stopping at 4097 keeps that slot within the
  // 4096-entry arrays.
  if (d.running_code < gif_no_prefix) {
    ++d.running_code;
    // The width must grow at the same code as in the writer. At code size 8, the 255th code after
    // a clear moves the counter to 513, past 512, and the next code is read with 10 bits.
    if (d.running_code > d.max_code && d.running_bits < gif_max_code_bits) {
      d.max_code <<= 1;
      ++d.running_bits;
    }
  }
  return true;
}

int first_pixel(const GifDecoder& d, int code) {
  // The step limit ends the walk even if damaged data has linked the prefixes into a loop.
  for (int steps = 0; code > d.clear_code && code <= 4095 && steps < 4096; ++steps) code = d.prefix[code];
  return code & 0xFF;
}

// Pushes the string of `code` so that its first pixel ends on top of the stack.
bool push_string(GifDecoder& d, int code) {
  int links = 0;
  while (code > d.clear_code && code <= 4095) {
    // Both bounds turn a looping or overlong chain into a failure before the stack overflows.
    if (++links >= 4094 || d.stack_fill >= int(sizeof d.stack)) return false;
    d.stack[d.stack_fill++] = d.suffix[code];
    code = d.prefix[code];
  }
  if (code > 4095 || d.stack_fill >= int(sizeof d.stack)) return false;
  d.stack[d.stack_fill++] = uint8_t(code);
  return true;
}

void pop_into(GifDecoder& d, uint8_t* row, uint32_t& i, uint32_t length) {
  while (d.stack_fill > 0 && i < length) row[i++] = d.stack[--d.stack_fill];
}

bool decode_row(GifReader& reader, uint8_t* row, uint32_t length, GifCodeList& codes) {
  GifDecoder& d = *reader.decoder;
  uint32_t i = 0;
  // Pixels left over from the previous row's last string come first. If a row has room for 3
  // pixels of a 5-pixel string, the other 2 wait on the stack for this call.
  pop_into(d, row, i, length);
  while (i < length) {
    int code = 0;
    if (!fetch_code(reader, code)) return false;
    // Clear and end codes are recorded too, since the writer's guide counts positions over all
    // codes.
    codes.append(code);
    if (code == d.end_code) {
      // Some encoders stop one pixel short; that pixel keeps what the screen held.
      return i + 1 == length && d.pixels_left == 0;
    }
    if (code == d.clear_code) {
      reset_decoder_table(d);
      continue;
    }
    int first_of_code = code;  // the first pixel of the code's string
    if (code < d.clear_code) {
      row[i++] = uint8_t(code);
    } else {
      int string_code = code;
      if (d.prefix[code] == gif_no_code) {
        // A code may name the very string it is about to define: the last string plus that
        // string's own first pixel. At code size 2, the codes 4, 1, 6 reach this with slot 6 still
        // empty; the first pixel, 1, is pushed below the string of code 1, giving pixels 1, 1. Any
        // other undefined code is an error.
        if (code != d.running_code - 2 || d.stack_fill >= int(sizeof d.stack)) return false;
        int first = first_pixel(d, d.last_code);
        d.stack[d.stack_fill++] = uint8_t(first);
        d.suffix[d.running_code - 2] = uint8_t(first);
        string_code = d.last_code;
      }
      if (!push_string(d, string_code)) return false;
      // The walk ended on the string's first pixel, now on top of the stack.
      first_of_code = d.stack[d.stack_fill - 1];
      pop_into(d, row, i, length);
    }
    // The first code after a clear has no predecessor, so it defines nothing. Each later one
    // defines the previous string plus the first pixel of its own.
    if (d.last_code != gif_no_code) {
      int slot = d.running_code - 2;
      d.prefix[slot] = uint16_t(d.last_code);
      d.suffix[slot] = uint8_t(code == slot ? first_pixel(d, d.last_code) : first_of_code);
    }
    d.last_code = code;
  }
  return true;
}

bool skip_remaining_blocks(GifReader& reader) {
  uint8_t block[255];
  int length = 0;
  do {
    if (!gif_read_block(reader, block, length)) return false;
    // Counting these bytes too makes the image's total include whatever follows the end code,
    // which the writer needs to work out padding.
    reader.decoder->data_bytes += uint64_t(length);
  } while (length != 0);
  return true;
}

}  // namespace

bool gif_open_read(GifReader& reader, GifReadFn read, void* context) {
  reader = GifReader{};
  reader.read = read;
  reader.context = context;
  return read_exact(reader, reader.signature, 6);
}

bool gif_read_screen(GifReader& reader) {
  uint8_t d[7];
  if (!read_exact(reader, d, 7)) return false;
  reader.screen_width = le16(d);
  reader.screen_height = le16(d + 2);
  // Kept as 1 to 8; the writer takes the one off again when it packs the byte.
  reader.color_resolution = ((d[4] >> 4) & 7) + 1;
  reader.background = d[5];
  reader.aspect = d[6];
  reader.global_table.reset();
  return (d[4] & 0x80) == 0 || read_color_table(reader, d[4], reader.global_table);
}

bool gif_read_record_type(GifReader& reader, GifRecordType& type) {
  uint8_t byte = 0;
  if (!read_exact(reader, &byte, 1)) return false;
  switch (byte) {
    case 0x2C: type = GifRecordType::image; return true;
    case 0x21: type = GifRecordType::extension; return true;
    case 0x3B: type = GifRecordType::trailer; return true;
    default: return false;
  }
}

bool gif_read_image(GifReader& reader) {
  uint8_t d[9];
  if (!read_exact(reader, d, 9)) return false;
  GifImageDescriptor& image = reader.image;
  image.left = le16(d);
  image.top = le16(d + 2);
  image.width = le16(d + 4);
  image.height = le16(d + 6);
  image.interlaced = (d[8] & 0x40) != 0;
  image.local_table.reset();
  if ((d[8] & 0x80) && !read_color_table(reader, d[8], image.local_table)) return false;
  reader.images.push_back(image);
  if (!read_exact(reader, &reader.code_size_byte, 1)) return false;
  if (!reader.decoder) reader.decoder = std::make_unique<GifDecoder>();
  // An unusable code size is not refused here but shows up as a failure at the first code fetched.
  set_up_decoder(*reader.decoder, reader.code_size_byte);
  // Two 16-bit factors cannot overflow here: 65535 * 65535 is still below 2^32.
  reader.decoder->pixels_left = uint32_t(image.width) * image.height;
  return true;
}

bool gif_read_block(GifReader& reader, uint8_t* block, int& length) {
  uint8_t byte = 0;
  if (!read_exact(reader, &byte, 1)) return false;
  length = byte;
  // The caller's buffer needs room for 255 bytes, the largest length one byte can give.
  return read_exact(reader, block, byte);
}

bool gif_read_bytes(GifReader& reader, uint8_t* destination, size_t count) {
  return read_exact(reader, destination, count);
}

bool gif_read_line(GifReader& reader, uint8_t* row, uint32_t length, GifCodeList& codes) {
  if (!reader.decoder) return false;
  GifDecoder& d = *reader.decoder;
  if (length == 0) length = reader.image.width;
  if (d.pixels_left < length) return false;
  // Taken off before decoding, so that zero tells the row decoder it is on the image's last row.
  d.pixels_left -= length;
  // Rewinds the guide to the first code. Reading has to be finished before a writer follows the
  // list, or the writer would lose its place.
  codes.read_index = 0;
  // Decoding starts from the caller's pixels, so those a short stream never delivers keep their
  // old values when the row is copied back, even on failure.
  reader.scratch_row.assign(row, row + length);
  bool ok = decode_row(reader, reader.scratch_row.data(), length, codes);
  if (length > 0) std::memcpy(row, reader.scratch_row.data(), length);
  if (ok && d.pixels_left == 0) {
    ok = skip_remaining_blocks(reader);
    codes.image_data_bytes.push_back(d.data_bytes);
  }
  return ok;
}

void gif_close_read(GifReader& reader) { reader = GifReader{}; }
