/*
 * Unpacks bZip2 streams, measures how far libbzip2's output at a given level agrees with the
 * original, and makes that output again with the differing bytes patched. Verification compresses
 * the unpacked data, feeds the output piece by piece to PenaltyComparison and keeps the entries up
 * to its best score. The rebuild compresses the same data again, in turn or in blocks, and passes
 * the output through Bzip2RebuildSink, which applies those entries. Both sides depend on the same
 * entry layout: four offset bytes, highest first, then the original byte.
 */
#include "formats/bzip2_rebuild.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/bzip2_blocks.h"

namespace {

// Reads the big-endian offset that PenaltyComparison::compare pushes, so bytes 0, 0, 2, 1 give
// 513. The entry's fifth byte is the value to patch in and is left to the caller.
uint64_t entry_offset(const uint8_t* e) {
  return (uint64_t{e[0]} << 24) | (uint64_t{e[1]} << 16) | (uint64_t{e[2]} << 8) | e[3];
}

// libbzip2 with the block size of `level` and its default work factor, the
// settings the bzip2 tool and library users normally run with.
bool start_compressor(bz_stream& s, int level, int& rc) {
  // Null allocator pointers make libbzip2 use its default memory functions, so the structure must
  // be zeroed before the init call.
  std::memset(&s, 0, sizeof s);
  rc = BZ2_bzCompressInit(&s, level, 0, 0);
  return rc == BZ_OK;
}

// Feeds the verification's comparison; decides when it is pointless to go on.
struct VerifyFeed {
  // Held by reference, so the reader must outlive the feed.
  const ByteReadFn& original;
  PenaltyComparison cmp;
  std::vector<uint8_t> orig = std::vector<uint8_t>(kBzip2VerifyPiece);
  bool stop = false;

  void piece(const uint8_t* rebuilt, size_t k) {
    // Taking as many original bytes as were rebuilt keeps both streams at the same offset from one
    // piece to the next.
    size_t m = read_full_from(original, orig.data(), k);
    // A full piece of 512 bytes with 255 equal ones ends the run, one with 256 lets it go on.
    // Stopping loses nothing, because cmp has already recorded its best prefix.
    size_t equal = cmp.compare(rebuilt, orig.data(), m);
    // Past the input's end nothing can be identical any more.
    if (m < k || equal < k / 2 || cmp.exhausted) stop = true;
  }
};

}  // namespace

int bzip2_signature_level(const uint8_t* b) {
  if (b[0] != 'B' || b[1] != 'Z' || b[2] != 'h') return 0;
  if (b[3] < '1' || b[3] > '9') return 0;
  // The digit '0' was rejected above, so a result of 0 can only mean that there is no signature.
  return b[3] - '0';
}

Bzip2Unpacked bzip2_decompress_stream(const ByteReadFn& read, const ByteWriteFn& write) {
  Bzip2Unpacked result;
  bz_stream s;
  std::memset(&s, 0, sizeof s);
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return result;
  // Most candidates are look-alikes that fail within their first bytes: read
  // small pieces first and leave the buffers unzeroed, so a refusal costs
  // little; the pieces grow to the full size for real streams.
  std::unique_ptr<uint8_t[]> in(new uint8_t[kBzip2IoPiece]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[kBzip2IoPiece]);
  size_t piece = 4096;
  uint64_t fed = 0;
  bool input_ended = false;
  for (;;) {
    // Refill only when libbzip2 has used up its input: next_in points into this buffer, and a read
    // would overwrite bytes not yet consumed.
    if (s.avail_in == 0 && !input_ended) {
      size_t n = read(in.get(), piece);
      piece = std::min(piece * 2, kBzip2IoPiece);
      // The end of input does not end the loop yet, as libbzip2 may still hold output from earlier
      // input.
      if (n == 0) input_ended = true;
      s.next_in = reinterpret_cast<char*>(in.get());
      s.avail_in = static_cast<unsigned>(n);
      fed += n;
    }
    s.next_out = reinterpret_cast<char*>(out.get());
    s.avail_out = static_cast<unsigned>(kBzip2IoPiece);
    int rc = BZ2_bzDecompress(&s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) break;
    size_t produced = kBzip2IoPiece - s.avail_out;
    if (produced > 0 && !write(out.get(), produced)) break;
    result.decompressed += produced;
    if (rc == BZ_STREAM_END) {
      result.ok = true;
      break;
    }
    // A stream cut short: no input left and nothing more comes out.
    if (input_ended && s.avail_in == 0 && produced == 0) break;
  }
  // The last read may go past the stream's end. If 4096 and 8192 bytes were fed and 7288 are left
  // over, the stream occupies 5000.
  result.compressed = fed - s.avail_in;
  BZ2_bzDecompressEnd(&s);
  // A failure clears the partial counts too, although `write` may already have received data.
  if (!result.ok) result = Bzip2Unpacked{};
  return result;
}

// Score, offset and entries carry over between calls, so the piece size does not affect the
// result. Ten equal bytes, a differing one and six equal ones score 10, 5 and 11: the best prefix
// is then 17 bytes long with one entry.
size_t PenaltyComparison::compare(const uint8_t* rebuilt, const uint8_t* original, size_t n) {
  size_t equal = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rebuilt[i] == original[i]) {
      ++score;
      ++equal;
    } else {
      // Tested before anything is pushed, so the list never outgrows its limit. The best prefix
      // found so far stays valid.
      if (penalties.size() + kBzip2PenaltyEntry > kBzip2MaxPenaltyBytes ||
          offset >= kBzip2PenaltyOffsetLimit) {
        exhausted = true;
        return equal;
      }
      score -= 5;
      penalties.push_back(static_cast<uint8_t>(offset >> 24));
      penalties.push_back(static_cast<uint8_t>(offset >> 16));
      penalties.push_back(static_cast<uint8_t>(offset >> 8));
      penalties.push_back(static_cast<uint8_t>(offset));
      penalties.push_back(original[i]);
    }
    ++offset;
    // A tie keeps the earlier peak, which needs no additional entries.
    if (score > best_score) {
      best_score = score;
      identical_length = offset;
      // Entries added after the peak stay in the list; best_penalties cuts them off at this
      // length.
      best_penalty_length = penalties.size();
      new_best = true;
    }
  }
  return equal;
}

std::vector<uint8_t> PenaltyComparison::best_penalties() const {
  if (!new_best) return {};
  return std::vector<uint8_t>(penalties.begin(),
                              penalties.begin() + static_cast<std::ptrdiff_t>(best_penalty_length));
}

Bzip2Verification bzip2_verify_level(const ByteReadFn& decompressed, uint64_t decompressed_length,
                                     const ByteReadFn& original, int level) {
  Bzip2Verification result;
  bz_stream s;
  int rc = 0;
  if (!start_compressor(s, level, rc)) return result;
  VerifyFeed feed{original, {}};
  uint8_t in[kBzip2VerifyPiece];
  uint8_t out[kBzip2VerifyPiece];
  uint64_t read_total = 0;
  bool failed = false;
  bool stream_end = false;
  while (!feed.stop && !stream_end && !failed) {
    // The cap keeps read_total from passing decompressed_length, so the subtraction cannot wrap.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBzip2VerifyPiece, decompressed_length - read_total));
    size_t n = read_full_from(decompressed, in, want);
    read_total += n;
    // A source that ends early also finishes the stream. 1000 bytes go in as 512 with BZ_RUN and
    // 488 with BZ_FINISH.
    int action = (n < want || read_total >= decompressed_length) ? BZ_FINISH : BZ_RUN;
    s.next_in = reinterpret_cast<char*>(in);
    s.avail_in = static_cast<unsigned>(n);
    // One call may fill `out` before the input is used up, so the loop repeats until the input is
    // gone and output space is left. Once BZ_FINISH is given, libbzip2 must be called with it
    // until BZ_STREAM_END.
    do {
      s.next_out = reinterpret_cast<char*>(out);
      s.avail_out = sizeof out;
      rc = BZ2_bzCompress(&s, action);
      if (rc < 0) {
        failed = true;
        break;
      }
      size_t k = sizeof out - s.avail_out;
      if (k > 0) feed.piece(out, k);
      if (rc == BZ_STREAM_END) stream_end = true;
    } while (!feed.stop && !stream_end && (s.avail_out == 0 || s.avail_in > 0 || action == BZ_FINISH));
  }
  BZ2_bzCompressEnd(&s);
  if (failed) return result;
  result.ok = true;
  result.identical_length = feed.cmp.identical_length;
  // Counts what the compressor was given, which can exceed what the identical bytes needed, since
  // libbzip2 collects a block before it puts out its bits.
  result.decompressed_read = read_total;
  result.penalties = feed.cmp.best_penalties();
  return result;
}

bool bzip2_ratio_acceptable(const Bzip2Verification& v, uint64_t compressed_length,
                            uint64_t decompressed_length) {
  if (v.identical_length == 0 || compressed_length == 0 || decompressed_length == 0) return false;
  // Compares the share of data read with the share of the stream matched. Reading 90% to match 40%
  // gives 2.25 and passes; matching only 25% gives 3.6 and fails.
  float used = static_cast<float>(v.decompressed_read) / static_cast<float>(decompressed_length);
  float matched = static_cast<float>(v.identical_length) / static_cast<float>(compressed_length);
  return used / matched < 3.0f;
}

bool bzip2_match_usable(uint64_t identical_length, uint64_t decompressed_read, uint64_t minimal_size) {
  return minimal_size < identical_length && identical_length < decompressed_read;
}

// Establishes what Bzip2RebuildSink::take relies on: whole entries, strictly ascending offsets,
// and none at or past the stream's end.
bool bzip2_penalties_valid(const std::vector<uint8_t>& penalties, uint64_t compressed_length,
                           std::string& error) {
  if (penalties.size() > kBzip2MaxPenaltyBytes || penalties.size() % kBzip2PenaltyEntry != 0) {
    error = "bZip2 record has a penalty list of impossible length " + std::to_string(penalties.size());
    return false;
  }
  uint64_t previous = 0;
  for (size_t i = 0; i < penalties.size(); i += kBzip2PenaltyEntry) {
    uint64_t at = entry_offset(&penalties[i]);
    // The first entry is exempt from the order test because offset 0 is valid and equals the
    // initial `previous`.
    if (at >= compressed_length || (i > 0 && at <= previous)) {
      error = "bZip2 record has a penalty entry outside its stream (offset " + std::to_string(at) + ")";
      return false;
    }
    previous = at;
  }
  return true;
}

bool Bzip2RebuildSink::take(uint8_t* bytes, size_t k) {
  // Bytes beyond the claimed length are dropped without an error; full() then tells the compressor
  // to stop.
  k = static_cast<size_t>(std::min<uint64_t>(k, compressed_length_ - written_));
  // Patch the entries that fall into this piece; they come in offset order.
  while (next_entry_ < penalties_.size()) {
    uint64_t at = entry_offset(&penalties_[next_entry_]);
    // This entry belongs to a later piece and stays next in line. With 1000 bytes written and 512
    // arriving, offset 1100 patches bytes[100], while 1600 waits.
    if (at >= written_ + k) break;
    bytes[static_cast<size_t>(at - written_)] = penalties_[next_entry_ + 4];
    next_entry_ += kBzip2PenaltyEntry;
  }
  if (k > 0 && !out_(bytes, k)) return false;
  written_ += k;
  return true;
}

namespace {

Bzip2Compressed compress_in_turn(const ByteReadFn& data, uint64_t decompressed_length, int level,
                                 Bzip2StreamSink& sink) {
  Bzip2Compressed result;
  bz_stream s;
  int rc = 0;
  if (!start_compressor(s, level, rc)) return {rc, 0};
  std::vector<uint8_t> in(kBzip2IoPiece), buf(kBzip2IoPiece);
  bool done = false;
  while (!done && result.result == 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(in.size(), decompressed_length - result.read));
    size_t n = read_full_from(data, in.data(), want);
    // Unlike in verification, missing input is an error here, as the rebuilt stream would differ.
    if (n < want) {
      result.result = kBzip2ReadError;
      break;
    }
    result.read += n;
    int action = result.read >= decompressed_length ? BZ_FINISH : BZ_RUN;
    s.next_in = reinterpret_cast<char*>(in.data());
    s.avail_in = static_cast<unsigned>(n);
    do {
      s.next_out = reinterpret_cast<char*>(buf.data());
      s.avail_out = static_cast<unsigned>(buf.size());
      rc = BZ2_bzCompress(&s, action);
      if (rc < 0) {
        result.result = rc;
        break;
      }
      if (!sink.take(buf.data(), buf.size() - s.avail_out)) {
        result.result = kBzip2WriteError;
        break;
      }
      // A full sink can end the loop before all input is read; bzip2_recompress reads the rest.
      if (rc == BZ_STREAM_END || sink.full()) done = true;
    } while (!done && (s.avail_out == 0 || s.avail_in > 0 || action == BZ_FINISH));
  }
  BZ2_bzCompressEnd(&s);
  return result;
}

}  // namespace

int bzip2_recompress(const ByteReadFn& data, uint64_t decompressed_length, int level,
                     uint64_t compressed_length, const std::vector<uint8_t>& penalties,
                     const ByteWriteFn& out) {
  // Must precede the choice below, which derives the block capacity from the level: level 0 would
  // give a negative one.
  if (level < 1 || level > 9) return BZ_PARAM_ERROR;
  Bzip2RebuildSink sink{compressed_length, penalties, out};
  // Several blocks are possible only above one block's capacity, which is 899981 bytes at level 9;
  // smaller inputs are compressed in turn.
  Bzip2Compressed done = bzip2_blocks_pay_off(decompressed_length, level)
                             ? bzip2_compress_in_blocks(data, decompressed_length, level, sink, 0)
                             : compress_in_turn(data, decompressed_length, level, sink);
  int result = done.result;
  if (result == 0 && sink.written() < compressed_length) result = kBzip2ShortRebuild;
  // The caller's data source must end up past all the bytes the record holds.
  std::vector<uint8_t> in(kBzip2IoPiece);
  while (result == 0 && done.read < decompressed_length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(in.size(), decompressed_length - done.read));
    size_t n = read_full_from(data, in.data(), want);
    if (n < want) result = kBzip2ReadError;
    done.read += n;
  }
  return result;
}

bool bzip2_rebuild_matches(const ByteReadFn& data, uint64_t decompressed_length, int level,
                           uint64_t compressed_length, const std::vector<uint8_t>& penalties,
                           const ByteReadFn& original) {
  std::vector<uint8_t> orig(kBzip2IoPiece);
  // Serves as the rebuild's output, so a mismatch or missing original bytes looks like a failed
  // write and ends the rebuild at once.
  auto compare = [&](const uint8_t* buf, size_t n) {
    return read_full_from(original, orig.data(), n) == n && std::memcmp(buf, orig.data(), n) == 0;
  };
  return bzip2_recompress(data, decompressed_length, level, compressed_length, penalties, compare) == 0;
}
