#pragma once
// The GIF LZW codec: a reader that parses the GIF structure and decodes image data row by
// row while recording every code it reads, and a writer that encodes rows greedily but
// follows a guide wherever the source encoder decided otherwise. On the scan side the guide
// is the recorded code list and the writer logs each deviation into a diff record; on the
// restore side the diff record alone replays those deviations.
//
// Header output of the writer (signature, descriptors, tables, trailer) goes through the same
// callback as its LZW data; the caller decides what reaches a file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

constexpr int gif_max_code_bits = 12;
constexpr int gif_table_full_code = 4095;
constexpr int gif_flush_request = 4096;
constexpr int gif_no_prefix = 4097;
constexpr int gif_no_code = 4098;

// Returns the number of bytes delivered (read) or accepted (write); fewer means failure.
using GifReadFn = size_t (*)(void* context, uint8_t* destination, size_t count);
using GifWriteFn = size_t (*)(void* context, const uint8_t* bytes, size_t count);

struct GifColorTable {
  int entries = 0;
  int bit_size = 0;
  std::vector<uint8_t> rgb;  // entries * 3 bytes
};

// Fails unless `entries` is a power of two from 2 to 256.
std::optional<GifColorTable> gif_make_color_table(int entries, const uint8_t* rgb);

// Every code the reader met, across all images of one GIF, in file order.
struct GifCodeList {
  std::vector<uint16_t> codes;  // codes never exceed 12 bits; half the memory of a long animation
  size_t read_index = 0;
  // Per image, the bytes its LZW sub-blocks hold, so that the writer can tell when a source
  // put padding after its end code.
  std::vector<uint64_t> image_data_bytes;

  GifCodeList() { codes.reserve(1024); }
  void append(int32_t code) { codes.push_back(uint16_t(code)); }
  int32_t next_code() const { return read_index < codes.size() ? codes[read_index] : -1; }
  void advance() {
    if (read_index < codes.size()) ++read_index;
  }
};

// Early clear and kept full table take 5 bytes, the others 9. A trailing padding entry
// carries the number of zero bytes the source wrote after its end code.
enum class GifDiffKind : uint8_t { early_clear = 0, kept_full_table = 1, early_code = 2, trailing_padding = 3 };

struct GifDiffEntry {
  uint8_t kind = 0;
  uint32_t position = 0;
  uint32_t code = 0;  // the code of an early code, the byte count of trailing padding
};

// Where the source encoder left the greedy path, as a plain run of entries: kind byte,
// 4-byte big-endian code position, and for early codes the 4-byte big-endian code.
struct GifDiffRecord {
  std::vector<uint8_t> bytes;
  size_t position = 0;        // write position when building, read position when replaying
  uint32_t code_counter = 0;  // replay only

  GifDiffRecord() { bytes.reserve(1024); }
  static GifDiffRecord for_replay(const uint8_t* data, size_t size);

  void append(GifDiffKind kind, uint32_t code_position, uint32_t code = 0);
  size_t size() const { return bytes.size(); }
  // Replay side: the entry at the read position, if any. Parsed once per entry, since the
  // writer asks at every pixel.
  const std::optional<GifDiffEntry>& current() const { return current_; }
  bool due(GifDiffKind kind) const {
    return current_ && current_->kind == uint8_t(kind) && current_->position == code_counter;
  }
  void skip();

 private:
  void parse_current();
  std::optional<GifDiffEntry> current_;
};

// Scan side: `codes` set, `diff` gets filled. Restore side: `codes` null, `diff` replayed.
struct GifGuide {
  GifCodeList* codes = nullptr;
  GifDiffRecord* diff = nullptr;
  bool replaying() const { return codes == nullptr; }
};

struct GifImageDescriptor {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::optional<GifColorTable> local_table;
};

struct GifDecoder {
  int bits = 0;
  int clear_code = 0, end_code = 0;
  int running_code = 0, running_bits = 0, max_code = 0;
  int last_code = gif_no_code;
  uint32_t accumulator = 0;
  int accumulator_bits = 0;
  uint32_t pixels_left = 0;
  int block_left = 0, block_index = 0;
  uint8_t block[255] = {};
  uint64_t data_bytes = 0;  // LZW sub-block bytes of the image read so far
  int stack_fill = 0;
  uint8_t stack[4096] = {};
  uint8_t suffix[4096] = {};
  uint16_t prefix[4096] = {};
};

struct GifReader {
  GifReadFn read = nullptr;
  void* context = nullptr;
  uint8_t signature[6] = {};
  uint16_t screen_width = 0, screen_height = 0;
  int color_resolution = 0;
  uint8_t background = 0, aspect = 0;
  std::optional<GifColorTable> global_table;
  GifImageDescriptor image;
  std::vector<GifImageDescriptor> images;
  uint8_t code_size_byte = 0;
  std::unique_ptr<GifDecoder> decoder;
  std::vector<uint8_t> scratch_row;
};

enum class GifRecordType { image, extension, trailer };

bool gif_open_read(GifReader& reader, GifReadFn read, void* context);
bool gif_read_screen(GifReader& reader);
bool gif_read_record_type(GifReader& reader, GifRecordType& type);
bool gif_read_image(GifReader& reader);
// A zero length returns no block (`length` 0).
bool gif_read_block(GifReader& reader, uint8_t* block, int& length);
// Raw bytes straight from the callback, for data the codec does not interpret.
bool gif_read_bytes(GifReader& reader, uint8_t* destination, size_t count);
bool gif_read_line(GifReader& reader, uint8_t* row, uint32_t length, GifCodeList& codes);
void gif_close_read(GifReader& reader);

struct GifEncoder {
  int bits = 0;
  int clear_code = 0, end_code = 0;
  int running_code = 0, running_bits = 0, max_code = 0;
  int prefix = gif_no_prefix;
  uint32_t accumulator = 0;
  int accumulator_bits = 0;
  uint32_t pixels_left = 0;
  uint64_t data_bytes = 0;  // LZW bytes of the image output so far
  int block_fill = 0;
  uint8_t block[256] = {};  // length byte slot, then the data
};

// Direct prefix*256+pixel map. Entries carry the epoch they were set in, so a clear is a
// counter step instead of a 4 MiB fill.
struct GifStringTable {
  std::unique_ptr<uint32_t[]> slots;
  uint32_t epoch = 1;

  GifStringTable();
  void clear();
  int lookup(int prefix, int pixel) const {
    uint32_t v = slots[(uint32_t(prefix) << 8) | uint32_t(pixel)];
    return (v >> 12) == epoch ? int(v & 0xFFF) : -1;
  }
  void set(int prefix, int pixel, int code) {
    slots[(uint32_t(prefix) << 8) | uint32_t(pixel)] = (epoch << 12) | uint32_t(code);
  }
};

struct GifWriter {
  GifWriteFn write = nullptr;
  void* context = nullptr;
  int block_size = 255;
  bool writable = false, screen_written = false, image_in_progress = false, write_failed = false;
  uint16_t screen_width = 0, screen_height = 0;
  std::optional<GifColorTable> global_table;
  GifImageDescriptor image;
  GifEncoder encoder;
  GifStringTable table;
  size_t images_put = 0;
};

bool gif_open_write(GifWriter& writer, GifWriteFn write, void* context, int block_size);
bool gif_put_screen(GifWriter& writer, uint16_t width, uint16_t height, int color_resolution,
                    uint8_t background, uint8_t aspect, const std::optional<GifColorTable>& global_table);
// `code_size` 0 takes the code size from the colour table (at least 2); otherwise the given
// LZW minimum code size (1 to 11) is used, so that sources that pick their own size still
// reproduce.
bool gif_put_image(GifWriter& writer, const GifImageDescriptor& image, GifGuide& guide, int code_size = 0);
bool gif_put_line(GifWriter& writer, uint8_t* row, uint32_t length, GifGuide& guide);
bool gif_close_write(GifWriter& writer);
