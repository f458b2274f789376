#include "engine/deflate_kit.h"

#if !TARNOSK_HAVE_TARNFLATE
#include <zlib.h>

// Without the kit a stream is "rebuilt" by writing its original deflate
// bytes, which the rebuild data then holds verbatim. Exact by construction,
// no gain; it keeps every other part of the program testable.
namespace tarnflate {

namespace {
constexpr size_t piece = 65536;

// Drains what is left of a stream the caller has no use for.
void skip_input(InputStream& in, uint64_t count) {
  std::vector<unsigned char> sink(piece);
  while (count > 0) {
    const size_t want = count < piece ? static_cast<size_t>(count) : piece;
    const size_t got = in.read(sink.data(), want);
    if (got == 0) return;
    count -= got;
  }
}
}  // namespace

bool decode(OutputStream& out, std::vector<unsigned char>& recon, uint64_t& compressed_size, InputStream& in,
            uint64_t, uint64_t, const Progress& progress) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  std::vector<unsigned char> input(piece), output(piece);
  recon.clear();
  compressed_size = 0;
  int answer = Z_OK;
  while (answer == Z_OK) {
    if (s.avail_in == 0) {
      const size_t got = in.read(input.data(), piece);
      if (got == 0) break;
      s.next_in = input.data();
      s.avail_in = static_cast<uInt>(got);
    }
    const unsigned char* before = s.next_in;
    s.next_out = output.data();
    s.avail_out = piece;
    answer = inflate(&s, Z_NO_FLUSH);
    recon.insert(recon.end(), before, static_cast<const unsigned char*>(s.next_in));
    if (answer != Z_OK && answer != Z_STREAM_END) break;
    if (piece - s.avail_out > 0) out.write(output.data(), piece - s.avail_out);
    if (progress) progress();
  }
  compressed_size = s.total_in;
  inflateEnd(&s);
  return answer == Z_STREAM_END;
}

bool reencode(OutputStream& out, const std::vector<unsigned char>& recon, InputStream& in,
              uint64_t decompressed_length, const Progress&) {
  skip_input(in, decompressed_length);
  return out.write(recon.data(), recon.size()) == recon.size();
}

bool reencode(OutputStream& out, const std::vector<unsigned char>& recon, const std::vector<unsigned char>&,
              const Progress&) {
  return out.write(recon.data(), recon.size()) == recon.size();
}

}  // namespace tarnflate
#endif
