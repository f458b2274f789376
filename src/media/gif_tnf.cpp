/*
 * Turns a GIF into a stream whose images are plain pixel rows, and turns such a stream back into a
 * GIF. Both directions loop over the records in the same way: bytes outside image data collect in
 * a TappedSource's gap, which is flushed just before each image's data and once more after the
 * trailer. Tapping is off while pixels pass through a GifScreen, where rows can be filled in one
 * order and taken out in another. This relies on the reader never fetching bytes ahead of what it
 * parses, or gap and image bytes would mix.
 */
#include "media/gif_tnf.h"

#include <cstring>

// Neither coordinate is checked here, so callers must first test the image with fits(). An empty
// vector marks a row not touched yet.
uint8_t* GifScreen::row(uint32_t y, uint32_t x) {
  if (y >= rows_.size()) rows_.resize(y + 1);
  std::vector<uint8_t>& r = rows_[y];
  if (r.empty()) r.assign(width_, background_);
  return r.data() + x;
}

std::vector<uint32_t> gif_coding_order(uint32_t height, bool interlaced) {
  std::vector<uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // With height 10 the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9: each row exactly once.
  static constexpr uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  return order;
}

namespace {

// Reads from the wrapped source and keeps every byte that is not image data, so that the
// bytes between images ("gaps") are copied exactly as read, without seeking back.
struct TappedSource {
  GifByteSource source;
  bool tapping = true;
  std::vector<uint8_t> gap;
  uint64_t position = 0;
  int first_untapped_byte = -1;  // first byte read once tapping stopped

  static size_t read(void* context, uint8_t* destination, size_t count) {
    auto& self = *static_cast<TappedSource*>(context);
    size_t got = self.source.read(self.source.context, destination, count);
    self.position += got;
    // A read of zero bytes leaves first_untapped_byte at -1, so only a byte really delivered is
    // recorded.
    if (self.tapping)
      self.gap.insert(self.gap.end(), destination, destination + got);
    else if (self.first_untapped_byte < 0 && got > 0)
      self.first_untapped_byte = destination[0];
    return got;
  }
};

struct CountingSink {
  GifByteSink sink;
  uint64_t written = 0;
  bool put(const uint8_t* bytes, size_t count) {
    if (count == 0) return true;
    // A short write counts as failure and leaves `written` unchanged, so the total covers complete
    // puts only.
    if (sink.write(sink.context, bytes, count) != count) return false;
    written += count;
    return true;
  }
};

// Writes the gap collected so far; the first gap of a stream carries the signature, whose
// first two letters are swapped for `first_letters`.
bool flush_gap(TappedSource& tap, CountingSink& out, bool first, const char* first_letters) {
  // Needs at least two bytes in the gap; open_stream has compared three signature bytes by then.
  // Later gaps pass a null `first_letters`, which is never read.
  if (first) std::memcpy(tap.gap.data(), first_letters, 2);
  bool ok = out.put(tap.gap.data(), tap.gap.size());
  tap.gap.clear();
  return ok;
}

bool skip_extension(GifReader& reader) {
  uint8_t code = 0, block[255];
  if (!gif_read_bytes(reader, &code, 1)) return false;
  int length = 0;
  // The zero-length block ends the extension. Nothing is stored here because the tap has already
  // put these bytes into the gap.
  do {
    if (!gif_read_block(reader, block, length)) return false;
  } while (length != 0);
  return true;
}

bool open_stream(GifReader& reader, TappedSource& tap, const char* letters) {
  return gif_open_read(reader, &TappedSource::read, &tap) && std::memcmp(reader.signature, letters, 3) == 0 &&
         gif_read_screen(reader);
}

bool decode_image(GifReader& reader, GifScreen& screen, CountingSink& tnf, GifCodeList& codes) {
  const GifImageDescriptor& image = reader.image;
  // Rows arrive in coding order but land at their display position: in an interlaced image of
  // height 10 the second decoded row goes to y = 8. Writing therefore waits for a second loop,
  // after the whole image is decoded.
  for (uint32_t y : gif_coding_order(image.height, image.interlaced))
    if (!gif_read_line(reader, screen.row(image.top + y, image.left), image.width, codes)) return false;
  for (uint32_t y = 0; y < image.height; ++y)
    if (!tnf.put(screen.row(image.top + y, image.left), image.width)) return false;
  return true;
}

}  // namespace

GifUnpackResult gif_unpack(GifByteSource gif, GifByteSink tnf_sink, GifCodeList& codes) {
  GifUnpackResult result;
  TappedSource tap;
  tap.source = gif;
  CountingSink tnf{tnf_sink};
  GifReader reader;
  // Every early return leaves `ok` false, though part of the TNF data may already have been
  // written.
  if (!open_stream(reader, tap, "GIF")) return result;
  GifScreen screen(reader.screen_width, reader.screen_height, reader.background);
  bool any_image = false;
  for (;;) {
    GifRecordType type;
    if (!gif_read_record_type(reader, type)) return result;
    if (type == GifRecordType::trailer) break;
    if (type == GifRecordType::extension) {
      if (!skip_extension(reader)) return result;
      continue;
    }
    if (reader.screen_width == 0 || reader.screen_height == 0 || !gif_read_image(reader)) return result;
    const GifImageDescriptor& image = reader.image;
    // An image without pixels has no rows to carry its data; such streams are left alone.
    if (!screen.fits(image) || image.width == 0 || image.height == 0) return result;
    // Must come after gif_read_image, so that the image's descriptor is in the gap, and before
    // tapping stops, so that the gap precedes the pixel rows.
    if (!flush_gap(tap, tnf, !any_image, "TN")) return result;
    any_image = true;
    tap.tapping = false;
    tap.first_untapped_byte = -1;
    if (!decode_image(reader, screen, tnf, codes)) return result;
    // The first byte of the image data is the length of its first sub-block. 254 there switches
    // the whole stream to that size; any other value, such as a short block in a tiny image,
    // leaves the setting as it was.
    if (tap.first_untapped_byte == 0xFE) result.block_size = 254;
    tap.tapping = true;
  }
  // A trailer before any image leaves nothing to unpack.
  if (!any_image || !flush_gap(tap, tnf, false, nullptr)) return result;
  codes.read_index = 0;
  result.ok = true;
  // The position counts tapped and untapped bytes alike, so it spans the GIF from signature
  // through trailer.
  result.gif_length = tap.position;
  result.tnf_length = tnf.written;
  return result;
}

namespace {

// The writer's output reaches the GIF only while an image's rows are encoded; its own
// descriptors and tables are dropped because the TNF data carries the originals.
struct SwitchedSink {
  CountingSink* out = nullptr;
  bool on = false;
  static size_t write(void* context, const uint8_t* bytes, size_t count) {
    auto& self = *static_cast<SwitchedSink*>(context);
    // Claims success for dropped bytes, so the writer carries on as if they had been written.
    if (!self.on) return count;
    return self.out->put(bytes, count) ? count : 0;
  }
};

bool encode_image(GifReader& reader, GifWriter& writer, SwitchedSink& switched, GifScreen& screen,
                  GifGuide& guide) {
  const GifImageDescriptor& image = reader.image;
  for (uint32_t y = 0; y < image.height; ++y)
    if (!gif_read_bytes(reader, screen.row(image.top + y, image.left), image.width)) return false;
  // Called while the switch is still off: the writer learns the image's layout, but the descriptor
  // it emits is dropped, as flush_gap has already written the original one.
  if (!gif_put_image(writer, image, guide, reader.code_size_byte)) return false;
  switched.on = true;
  bool ok = true;
  for (uint32_t y : gif_coding_order(image.height, image.interlaced))
    if (!(ok = gif_put_line(writer, screen.row(image.top + y, image.left), image.width, guide))) break;
  // Whatever belongs to the image data has to leave the writer during the row loop; later output
  // is dropped.
  switched.on = false;
  return ok;
}

}  // namespace

bool gif_reencode(GifByteSource tnf, GifByteSink gif_sink, int block_size, GifGuide& guide) {
  TappedSource tap;
  tap.source = tnf;
  CountingSink gif{gif_sink};
  SwitchedSink switched{&gif};
  GifReader reader;
  if (!open_stream(reader, tap, "TNF")) return false;
  if (reader.screen_width == 0 || reader.screen_height == 0) return false;
  GifWriter writer;
  // The writer gets its header calls in the usual order, but with the switch off none of those
  // bytes reach the GIF.
  if (!gif_open_write(writer, &SwitchedSink::write, &switched, block_size) ||
      !gif_put_screen(writer, reader.screen_width, reader.screen_height, reader.color_resolution,
                      reader.background, reader.aspect, reader.global_table))
    return false;
  GifScreen screen(reader.screen_width, reader.screen_height, reader.background);
  bool first = true;
  for (;;) {
    GifRecordType type;
    if (!gif_read_record_type(reader, type)) return false;
    if (type == GifRecordType::trailer) break;
    if (type == GifRecordType::extension) {
      if (!skip_extension(reader)) return false;
      continue;
    }
    // The fit test has to precede encode_image, which writes into screen rows unchecked. "GI" over
    // the first two letters turns TNF89a back into GIF89a.
    if (!gif_read_image(reader) || !screen.fits(reader.image) || !flush_gap(tap, gif, first, "GI")) return false;
    first = false;
    tap.tapping = false;
    if (!encode_image(reader, writer, switched, screen, guide)) return false;
    tap.tapping = true;
  }
  return flush_gap(tap, gif, false, nullptr);
}
