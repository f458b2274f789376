/*
 * Puts a compressor or decompressor between the program and the container body, choosing per call
 * by level mode, body method and file handle. Writes are encoded on the calling thread into a
 * staging buffer and go from there to the file. Reads are served by a read-ahead thread that runs
 * one of the two piece decoders and queues their output. Method 1 is bzip2, method 2 is xz, and 0
 * leaves the bytes alone. Each direction needs its init call before the first body byte and its
 * finish or end call while the file is still open.
 */
#include "bodyio/layer.h"

#include <bzlib.h>
#include <lzma.h>

#include <memory>
#include <thread>

#include "app/errors.h"
#include "app/progress.h"
#include "app/settings.h"
#include "bodyio/read_ahead.h"
#include "bodyio/xz_codec.h"
#include "recursion/level_state.h"

namespace {

// Size of the buffers holding compressed bytes, one for each direction.
constexpr size_t staging_size = 262144;
constexpr uint64_t one_mib = 1048576;
constexpr uint64_t default_memory_limit = 1073741824;  // 1 GiB

// One encoder and one decoder per process: only the top level's container
// body is ever compressed.
struct BodyCodec {
  lzma_stream xz_out = LZMA_STREAM_INIT;
  // Between read_ahead.start() and stop() the decoding thread uses the input streams and
  // in_staging without a lock, so other code must leave them alone until stop() has returned.
  lzma_stream xz_in = LZMA_STREAM_INIT;
  bz_stream bz_out{};
  bz_stream bz_in{};
  std::unique_ptr<uint8_t[]> out_staging;
  std::unique_ptr<uint8_t[]> in_staging;
  LzmaStatistics statistics;
  // Last, so that at exit its thread stops before the state it decodes goes.
  BodyReadAhead read_ahead;
};
BodyCodec codec;

// The handle itself is compared, so temporary files written during the same scan stay
// uncompressed.
bool compresses(FILE* file) {
  const LevelState& lvl = level();
  return lvl.mode == RunMode::tarnelize && lvl.body_method != 0 && file == lvl.output;
}

bool decompresses(FILE* file) {
  const LevelState& lvl = level();
  return lvl.mode == RunMode::restore && lvl.body_method != 0 && file == lvl.input;
}

void write_to_file(const void* data, size_t length, FILE* file) {
  // An encoder often takes input without giving any output yet, so empty writes are normal here.
  if (length == 0) return;
  if (std::fwrite(data, 1, length, file) != length || std::ferror(file)) error_exit(3);
}

const char* lzma_write_error_text(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "Memory allocation failed";
    case LZMA_DATA_ERROR: return "File size limits exceeded";
    default: return "Unknown error, possibly a bug";
  }
}

const char* lzma_read_error_text(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "Memory allocation failed";
    case LZMA_FORMAT_ERROR: return "Wrong file format";
    case LZMA_OPTIONS_ERROR: return "Unsupported compression options";
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR: return "Compressed file is corrupt";
    default: return "Unknown error, possibly a bug";
  }
}

// Feeds one buffer to the encoder and writes whatever comes out. Each pass offers the whole
// staging buffer again, so output of any size is drained in steps of at most 262144 bytes.
void xz_write(const uint8_t* data, size_t length, FILE* file, bool finish, bool statistics) {
  lzma_stream& s = codec.xz_out;
  s.next_in = data;
  s.avail_in = length;
  const lzma_action action = finish ? LZMA_FINISH : LZMA_RUN;
  for (;;) {
    if (!settings().Verbose) spinner_step();
    s.next_out = codec.out_staging.get();
    s.avail_out = staging_size;
    const lzma_ret ret = lzma_code(&s, action);
    write_to_file(codec.out_staging.get(), staging_size - s.avail_out, file);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END)
      fatal(1, KeyWait::yes, "ERROR: liblzma error: %s (error code %u)\n", lzma_write_error_text(ret),
            unsigned(ret));
    if (statistics && !settings().Verbose) update_lzma_statistics();
    // A plain write is done once the input is taken; the encoder may keep data back and release it
    // in later calls. A finishing write must go on until LZMA_STREAM_END, or the end of the xz
    // stream would be missing from the file.
    if (s.avail_in > 0) continue;
    if (finish && ret != LZMA_STREAM_END) continue;
    return;
  }
}

// The length must fit bzlib's 32-bit avail_in; layer_write cuts larger buffers up beforehand.
void bz_write(const uint8_t* data, size_t length, FILE* file, bool finish) {
  if (!settings().Verbose) spinner_step();
  bz_stream& s = codec.bz_out;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  s.avail_in = unsigned(length);
  const int action = finish ? BZ_FINISH : BZ_RUN;
  for (;;) {
    s.next_out = reinterpret_cast<char*>(codec.out_staging.get());
    s.avail_out = staging_size;
    const int ret = BZ2_bzCompress(&s, action);
    // Only negative values are errors; bzlib reports its progress states, such as BZ_RUN_OK, as
    // positive numbers.
    if (ret < 0) fatal(1, KeyWait::no, "ERROR: bZip2 compression failed - return value %i\n", ret);
    write_to_file(codec.out_staging.get(), staging_size - s.avail_out, file);
    // BZ_RUN with no input left would be refused, so stop once it is all taken
    // (pending output goes out with the next call); finishing runs to the end.
    if (finish ? ret == BZ_STREAM_END : s.avail_in == 0) return;
  }
}

// A short or empty read is not a failure in itself: only ferror sets `failed`, so 0 bytes with
// `failed` false means end of file.
size_t refill_input(FILE* file, bool& failed) {
  const size_t got = std::fread(codec.in_staging.get(), 1, staging_size, file);
  failed = std::ferror(file) != 0;
  return got;
}

// The body decoders run on the read-ahead thread: each call fills one piece
// and says how the body goes on. The output of a decoder call that failed is
// not handed on, as it never was when the decoder ran on demand.
BodyPiece xz_decode_piece(FILE* file, uint8_t* into, size_t capacity) {
  lzma_stream& s = codec.xz_in;
  s.next_out = into;
  s.avail_out = capacity;
  for (;;) {
    // At end of file the decoder is called without new input. If the body is cut off, it can make
    // no more progress and returns LZMA_BUF_ERROR, which is reported as a corrupt file.
    if (s.avail_in == 0 && !std::feof(file)) {
      bool failed = false;
      s.next_in = codec.in_staging.get();
      s.avail_in = refill_input(file, failed);
      if (failed) return {capacity - s.avail_out, BodyEnding::read_error, 0};
    }
    const size_t before = capacity - s.avail_out;
    const lzma_ret ret = lzma_code(&s, LZMA_RUN);
    // Tested before the full-buffer case, so a stream that ends just as the piece fills up is
    // still reported as ended.
    if (ret == LZMA_STREAM_END) return {capacity - s.avail_out, BodyEnding::stream_end, 0};
    // Passes that succeeded still count: if 100000 bytes were decoded and the next call fails, the
    // piece carries those 100000 bytes together with the error.
    if (ret != LZMA_OK) return {before, BodyEnding::decoder_error, int(ret)};
    if (s.avail_out == 0) return {capacity, BodyEnding::none, 0};
  }
}

BodyPiece bz_decode_piece(FILE* file, uint8_t* into, size_t capacity) {
  bz_stream& s = codec.bz_in;
  s.next_out = reinterpret_cast<char*>(into);
  s.avail_out = unsigned(capacity);
  for (;;) {
    if (s.avail_in == 0) {
      bool failed = false;
      const size_t got = refill_input(file, failed);
      if (failed) return {capacity - s.avail_out, BodyEnding::read_error, 0};
      // Unlike the xz decoder, a body that runs out before its end marker is no decoder error
      // here; the reader just gets fewer bytes than it asked for.
      if (got == 0) return {capacity - s.avail_out, BodyEnding::input_exhausted, 0};
      s.next_in = reinterpret_cast<char*>(codec.in_staging.get());
      s.avail_in = unsigned(got);
    }
    const size_t before = capacity - s.avail_out;
    const int ret = BZ2_bzDecompress(&s);
    if (ret == BZ_STREAM_END) return {capacity - s.avail_out, BodyEnding::stream_end, 0};
    if (ret != BZ_OK) return {before, BodyEnding::decoder_error, ret};
    if (s.avail_out == 0) return {capacity, BodyEnding::none, 0};
  }
}

void turn_spinner() {
  if (!settings().Verbose) spinner_step();
}

// The meaning of got.code depends on the body method: an lzma_ret for method 2, a bzlib return
// value otherwise. The decoding thread is joined before the bzip2 decoder it uses is destroyed.
[[noreturn]] void report_body_error(const BodyRead& got) {
  if (got.ending == BodyEnding::read_error) fatal(1, KeyWait::no, "ERROR: Could not read input file\n");
  codec.read_ahead.stop();
  if (level().body_method == 2) {
    const auto ret = lzma_ret(got.code);
    fatal(1, KeyWait::yes, "ERROR: liblzma error: %s (error code %u)\n", lzma_read_error_text(ret), unsigned(ret));
  }
  BZ2_bzDecompressEnd(&codec.bz_in);
  fatal(1, KeyWait::no, "ERROR: bZip2 stream corrupted - return value %i\n", got.code);
}

uint32_t lzma_thread_count() {
  uint32_t threads = settings().LZMA_Thread_Count;
  // hardware_concurrency may return 0 when the number is unknown; two threads are used then.
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 2;
  return threads;
}

}  // namespace

size_t layer_write(const void* data, size_t length, FILE* file, bool finish, bool statistics) {
  if (!compresses(file)) {
    write_to_file(data, length, file);
    return length;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (level().body_method == 2) {
    xz_write(bytes, length, file, finish, statistics);
    return length;
  }
  // bzlib counts in 32-bit pieces.
  constexpr size_t piece = size_t(1) << 30;
  size_t left = length;
  // Only the last piece may carry the finish flag, as the stream takes no more data after it. For
  // 2.5 GiB the pieces are 1, 1 and 0.5 GiB, and n equals left only for the third.
  do {
    const size_t n = left > piece ? piece : left;
    bz_write(bytes, n, file, finish && n == left);
    bytes += n;
    left -= n;
  } while (left > 0);
  return length;
}

size_t layer_read(void* buffer, size_t length, FILE* file) {
  if (!decompresses(file)) return std::fread(buffer, 1, length, file);
  // Once the stream end was seen, further reads return 0 without asking the read-ahead again.
  if (level().body_end_of_stream || length == 0) return 0;
  turn_spinner();
  // turn_spinner is called on this thread while it waits, so the display keeps moving when the
  // decoder is slow.
  const BodyRead got = codec.read_ahead.read(static_cast<uint8_t*>(buffer), length, turn_spinner);
  if (got.ending == BodyEnding::stream_end) level().body_end_of_stream = true;
  if (got.ending == BodyEnding::read_error || got.ending == BodyEnding::decoder_error) report_body_error(got);
  return got.delivered;
}

void layer_init_compression() {
  codec.out_staging.reset(new uint8_t[staging_size]);
  codec.statistics = {};
  if (level().body_method == 1) {
    codec.bz_out = bz_stream{};
    if (BZ2_bzCompressInit(&codec.bz_out, 9, 0, 0) != BZ_OK) fatal(1, KeyWait::no, "ERROR: bZip2 init failed\n");
    return;
  }
  // The setting counts MiB: 512 becomes 536870912 bytes, and 0 falls through to the default below.
  uint64_t limit = settings().LZMA_Maximal_Memory * one_mib;
  if (limit == 0) limit = default_memory_limit;
  const uint32_t threads = lzma_thread_count();
  uint64_t usage = 0, block_size = 0;
  codec.xz_out = LZMA_STREAM_INIT;
  if (!xz_init_mt_encoder(codec.xz_out, threads, limit, settings().LZMA_Filters, usage, block_size))
    fatal(1, KeyWait::no, "ERROR: xz Multi-Threaded init failed\n");
  std::printf("Compressing with LZMA, %u thread%s, memory usage: %llu MiB, block size: %llu MiB\n\n", threads,
              threads > 1 ? "s" : "", static_cast<unsigned long long>(usage / one_mib),
              static_cast<unsigned long long>(block_size / one_mib));
}

void layer_finish_compression() {
  if (level().body_method == 0) return;
  const uint8_t trailer[body_trailer_size] = {};
  // The trailer goes through the encoder like other body bytes, and the same call finishes the
  // stream. The encoder and the staging buffer may be released only after it.
  layer_write(trailer, body_trailer_size, level().output, true, true);
  if (level().body_method == 1) {
    BZ2_bzCompressEnd(&codec.bz_out);
  } else {
    lzma_end(&codec.xz_out);
  }
  codec.out_staging.reset();
}

// Buffer, end flag and decoder must all be ready before start(), because the new thread may begin
// decoding at once.
void layer_init_decompression() {
  codec.in_staging.reset(new uint8_t[staging_size]);
  level().body_end_of_stream = false;
  if (level().body_method == 1) {
    codec.bz_in = bz_stream{};
    if (BZ2_bzDecompressInit(&codec.bz_in, 0, 0) != BZ_OK) fatal(1, KeyWait::no, "ERROR: bZip2 init failed\n");
  } else {
    codec.xz_in = LZMA_STREAM_INIT;
    if (!xz_init_decoder(codec.xz_in)) fatal(1, KeyWait::no, "ERROR: liblzma init failed\n");
  }
  // Nothing but the decoder reads the body file from here on.
  FILE* body = level().input;
  // Handle and decoder are picked here and captured by value, so the decoding thread never has to
  // consult level().
  const auto decode = level().body_method == 1 ? bz_decode_piece : xz_decode_piece;
  codec.read_ahead.start([body, decode](uint8_t* into, size_t capacity) { return decode(body, into, capacity); });
}

void layer_end_decompression() {
  // Joins the thread first; it could otherwise still be using the decoder and the staging buffer
  // released below.
  codec.read_ahead.stop();
  if (level().body_method == 1) {
    BZ2_bzDecompressEnd(&codec.bz_in);
  } else if (level().body_method == 2) {
    lzma_end(&codec.xz_in);
  }
  codec.in_staging.reset();
}

LzmaStatistics lzma_statistics() { return codec.statistics; }

void update_lzma_statistics() {
  const float percent = progress_percentage(scan().position);
  uint64_t progress_in = 0, progress_out = 0;
  lzma_get_progress(&codec.xz_out, &progress_in, &progress_out);
  // total_in counts input the encoder has accepted, progress_in what its threads have worked
  // through, so the first can run ahead. The shift turns bytes into whole MiB: 5242880 becomes 5.
  codec.statistics.total_mib = codec.xz_out.total_in >> 20;
  codec.statistics.written_mib = progress_in >> 20;
  show_progress(true, true, percent);
}
