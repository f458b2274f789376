#include "formats/bzip2_blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "app/ctrl_c.h"

namespace {

constexpr size_t kHeaderBytes = 4;  // "BZh" and the level digit
constexpr int kTrailerBits = 48 + 32;  // end-of-stream magic and combined CRC
constexpr uint8_t kEndMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// A block compressed on its own: a whole one-block stream.
struct LoneBlock {
  int result = 0;
  std::vector<uint8_t> stream;
};

LoneBlock compress_alone(const std::vector<uint8_t>& input, int level) {
  LoneBlock block;
  bz_stream s{};
  block.result = BZ2_bzCompressInit(&s, level, 0, 0);
  if (block.result != BZ_OK) return block;
  block.stream.resize(input.size() + input.size() / 64 + 1024);
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  s.avail_in = static_cast<unsigned>(input.size());
  size_t produced = 0;
  for (;;) {
    s.next_out = reinterpret_cast<char*>(block.stream.data() + produced);
    s.avail_out = static_cast<unsigned>(block.stream.size() - produced);
    const int rc = BZ2_bzCompress(&s, BZ_FINISH);
    produced = block.stream.size() - s.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_FINISH_OK) {
      block.result = rc;
      break;
    }
    block.stream.resize(block.stream.size() * 2);
  }
  block.stream.resize(produced);
  BZ2_bzCompressEnd(&s);
  return block;
}

bool bit_at(const std::vector<uint8_t>& bytes, uint64_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

// The block's own bits in a one-block stream run from the end of the header
// to the end-of-stream magic, which is followed by the CRC (in a one-block
// stream the block's CRC, stored after the block magic) and 0-7 zero bits.
// The magic has no period below 8, so at most one padding fits.
bool find_block_bits(const LoneBlock& block, uint64_t& bits, uint32_t& crc) {
  const std::vector<uint8_t>& s = block.stream;
  if (s.size() < kHeaderBytes + 10 + 10) return false;
  crc = (uint32_t{s[10]} << 24) | (uint32_t{s[11]} << 16) | (uint32_t{s[12]} << 8) | s[13];
  uint8_t trailer[10];
  std::copy(kEndMagic, kEndMagic + 6, trailer);
  for (int i = 0; i < 4; ++i) trailer[6 + i] = uint8_t(crc >> (24 - 8 * i));
  const uint64_t total = uint64_t(s.size()) * 8;
  for (int padding = 0; padding < 8; ++padding) {
    const uint64_t at = total - uint64_t(padding) - kTrailerBits;
    bool fits = true;
    for (int i = 0; i < kTrailerBits && fits; ++i) fits = bit_at(s, at + uint64_t(i)) == ((trailer[i / 8] >> (7 - i % 8)) & 1);
    for (uint64_t i = total - uint64_t(padding); i < total && fits; ++i) fits = !bit_at(s, i);
    if (fits) {
      bits = at - kHeaderBytes * 8;
      return true;
    }
  }
  return false;
}

// Joins bit strings into bytes, most significant bit first, as libbzip2 does.
class BitJoiner {
 public:
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) put_bit((value >> i) & 1);
  }
  // `bits` bits of `bytes`, starting at the first bit of `bytes[0]`.
  void append(const uint8_t* bytes, uint64_t bits) {
    const uint64_t whole = bits / 8;
    if (live_ == 0) {
      done_.insert(done_.end(), bytes, bytes + whole);
    } else {
      for (uint64_t i = 0; i < whole; ++i) put_byte(bytes[i]);
    }
    const int rest = int(bits % 8);
    if (rest > 0) put(uint32_t(bytes[whole] >> (8 - rest)), rest);
  }
  void pad() {
    while (live_ != 0) put_bit(0);
  }
  std::vector<uint8_t>& done() { return done_; }

 private:
  void put_byte(uint8_t byte) {
    partial_ = uint8_t(partial_ | (byte >> live_));
    done_.push_back(partial_);
    partial_ = uint8_t(byte << (8 - live_));
  }
  void put_bit(uint32_t bit) {
    partial_ = uint8_t(partial_ | (bit << (7 - live_)));
    if (++live_ == 8) {
      done_.push_back(partial_);
      partial_ = 0;
      live_ = 0;
    }
  }
  std::vector<uint8_t> done_;
  uint8_t partial_ = 0;
  int live_ = 0;
};

// Joins the blocks in input order while later ones are still compressing.
class StreamJoin {
 public:
  StreamJoin(int level, Bzip2StreamSink& sink) : sink_(sink) {
    joiner_.put('B', 8);
    joiner_.put('Z', 8);
    joiner_.put('h', 8);
    joiner_.put(uint32_t('0' + level), 8);
  }
  // 0, or the error that ends the stream.
  int add(LoneBlock block) {
    if (block.result != BZ_OK) return block.result;
    uint64_t bits = 0;
    uint32_t crc = 0;
    if (!find_block_bits(block, bits, crc)) return BZ_SEQUENCE_ERROR;
    combined_crc_ = ((combined_crc_ << 1) | (combined_crc_ >> 31)) ^ crc;
    joiner_.append(block.stream.data() + kHeaderBytes, bits);
    return hand_on();
  }
  int finish() {
    for (uint8_t b : kEndMagic) joiner_.put(b, 8);
    joiner_.put(combined_crc_, 32);
    joiner_.pad();
    return hand_on();
  }

 private:
  int hand_on() {
    std::vector<uint8_t>& bytes = joiner_.done();
    const bool taken = sink_.full() || sink_.take(bytes.data(), bytes.size());
    bytes.clear();
    return taken ? 0 : kBzip2WriteError;
  }
  Bzip2StreamSink& sink_;
  BitJoiner joiner_;
  uint32_t combined_crc_ = 0;
};

// CRC-32 with the polynomial 0x04C11DB7, most significant bit first.
struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      entry[i] = c;
    }
  }
};

unsigned worker_count(unsigned threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  return std::max(threads, 1u);
}

}  // namespace

Bzip2Compressed bzip2_compress_in_blocks(const ByteReadFn& data, uint64_t length, int level,
                                         Bzip2StreamSink& sink, unsigned threads,
                                         const Bzip2FirstBlockCheck* first_block) {
  const unsigned workers = worker_count(threads);
  bool first_launched = false;
  bool first_joined = false;
  auto in_flight_limit = [&] { return first_block && !first_joined ? 1u : workers; };
  Bzip2BlockCutter cutter(level);
  StreamJoin join(level, sink);
  std::deque<std::future<LoneBlock>> running;
  std::vector<uint8_t> block;
  int stream_error = 0;  // of a block or of the sink: ends the stream at once
  auto launch = [&](bool last) {
    const bool first = !first_launched;
    first_launched = true;
    if (first && first_block && !(*first_block)(block)) {
      stream_error = kBzip2WriteError;
    } else if (sink.full()) {
      // The sink has all it wants; the input is only read on.
    } else if (last && running.empty()) {
      // Nothing to overlap with (a stream of one block): no thread for it.
      stream_error = join.add(compress_alone(block, level));
    } else {
      // The workers must leave CTRL-C to the main thread.
      const InterruptsHeld held;
      running.push_back(std::async(std::launch::async, compress_alone, std::move(block), level));
    }
    block = std::vector<uint8_t>();
  };
  auto join_oldest = [&] {
    LoneBlock done = running.front().get();
    running.pop_front();
    if (stream_error == 0) stream_error = join.add(std::move(done));
    first_joined = true;
  };

  Bzip2Compressed result;
  bool cut_short = false;
  std::vector<uint8_t> in(kBzip2IoPiece);
  while (result.read < length && stream_error == 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(in.size(), length - result.read));
    const size_t n = read_full_from(data, in.data(), want);
    size_t piece_start = 0;
    for (size_t i = 0; i < n; ++i) {
      // Full after this byte: it opens the next block, unless it is the last.
      if (!cutter.add(in[i]) || result.read + i + 1 == length) continue;
      cutter.next_block();
      block.insert(block.end(), in.begin() + std::ptrdiff_t(piece_start), in.begin() + std::ptrdiff_t(i));
      piece_start = i;
      launch(false);
      while (running.size() >= in_flight_limit() && stream_error == 0) join_oldest();
    }
    block.insert(block.end(), in.begin() + std::ptrdiff_t(piece_start), in.begin() + std::ptrdiff_t(n));
    result.read += n;
    if (n < want) {
      cut_short = true;
      break;
    }
  }
  // Blocks read in full before an input that ran short still go out, as
  // they do when libbzip2 compresses them one by one.
  if (!cut_short && stream_error == 0) launch(true);
  while (!running.empty()) join_oldest();
  if (stream_error == 0 && !cut_short) stream_error = join.finish();
  result.result = stream_error != 0 ? stream_error : cut_short ? kBzip2ReadError : 0;
  return result;
}

namespace {

// Compares the stream with the input at the same offsets; refuses at the
// first difference.
class SameAsOriginal final : public Bzip2StreamSink {
 public:
  explicit SameAsOriginal(const ByteReadFn& original) : original_(original) {}
  bool take(uint8_t* bytes, size_t k) override {
    buffer_.resize(k);
    if (read_full_from(original_, buffer_.data(), k) != k || !std::equal(bytes, bytes + k, buffer_.begin()))
      return false;
    compared_ += k;
    return true;
  }
  bool full() const override { return false; }
  uint64_t compared() const { return compared_; }

 private:
  const ByteReadFn& original_;
  std::vector<uint8_t> buffer_;
  uint64_t compared_ = 0;
};

}  // namespace

uint32_t bzip2_block_crc(const std::vector<uint8_t>& input) {
  static const CrcTable table;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : input) crc = (crc << 8) ^ table.entry[(crc >> 24) ^ b];
  return ~crc;
}

bool bzip2_verify_whole_stream(const ByteReadFn& decompressed, uint64_t decompressed_length,
                               const ByteReadFn& original, int level, Bzip2Verification& verification) {
  if (!bzip2_blocks_pay_off(decompressed_length, level)) return false;
  // The first block's CRC stands byte-aligned in the stream: a stream cut
  // into other blocks (another encoder) shows there before any compression.
  uint8_t head[14];
  if (read_full_from(original, head, sizeof head) != sizeof head) return false;
  const uint32_t first_crc = (uint32_t{head[10]} << 24) | (uint32_t{head[11]} << 16) | (uint32_t{head[12]} << 8) | head[13];
  size_t head_served = 0;
  const ByteReadFn from_head = [&](uint8_t* buf, size_t n) {
    if (head_served == sizeof head) return original(buf, n);
    n = std::min(n, sizeof head - head_served);
    std::copy(head + head_served, head + head_served + n, buf);
    head_served += n;
    return n;
  };
  const Bzip2FirstBlockCheck same_first_block = [first_crc](const std::vector<uint8_t>& input) {
    return bzip2_block_crc(input) == first_crc;
  };
  SameAsOriginal same(from_head);
  if (bzip2_compress_in_blocks(decompressed, decompressed_length, level, same, 0, &same_first_block).result != 0)
    return false;
  verification = Bzip2Verification{};
  verification.ok = true;
  verification.identical_length = same.compared();
  verification.decompressed_read = decompressed_length;
  return true;
}
