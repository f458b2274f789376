// Measures tarnflate on raw deflate files: round trip, reconstruction data
// size, decode and reencode time, and zlib's own deflate time on the same data.
//   tarnflate_bench [--threads N] [--zlib-level L] file...
// One line per file: name deflate_bytes unpacked_bytes recon_bytes ok
// decode_seconds reencode_seconds zlib_seconds
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tarnflate/memory_streams.h"
#include "tarnflate/tarnflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

using MemoryIn = tarnflate::MemoryInputStream;
using MemoryOut = tarnflate::VectorOutputStream;

bool read_file(const char* path, Bytes& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double zlib_time(const Bytes& data, int level) {
    auto start = std::chrono::steady_clock::now();
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    tarnflate::Options options;
    options.refuse_unprofitable = false;
    int zlib_level = 0;
    int first = 1;
    while (first + 1 < argc && argv[first][0] == '-') {
        if (!std::strcmp(argv[first], "--threads")) options.threads = unsigned(std::atoi(argv[first + 1]));
        else if (!std::strcmp(argv[first], "--zlib-level")) zlib_level = std::atoi(argv[first + 1]);
        first += 2;
    }
    for (int i = first; i < argc; ++i) {
        Bytes stream;
        if (!read_file(argv[i], stream)) {
            std::printf("%s unreadable\n", argv[i]);
            continue;
        }
        MemoryIn in(stream);
        MemoryOut unpacked;
        Bytes recon;
        uint64_t size = 0;
        auto start = std::chrono::steady_clock::now();
        bool decoded = tarnflate::decode(unpacked, recon, size, in, 0, 2097152, nullptr, options);
        double decode_s = seconds_since(start);
        double reencode_s = 0;
        bool ok = false;
        if (decoded) {
            MemoryIn data_in(unpacked.data);
            MemoryOut rebuilt;
            start = std::chrono::steady_clock::now();
            bool re = tarnflate::reencode(rebuilt, recon, data_in, unpacked.data.size(), nullptr, options);
            reencode_s = seconds_since(start);
            ok = re && size == stream.size() && rebuilt.data == stream;
        }
        double zlib_s = zlib_level && decoded ? zlib_time(unpacked.data, zlib_level) : 0;
        std::printf("%s %zu %zu %zu %d %.4f %.4f %.4f\n", argv[i], stream.size(), unpacked.data.size(),
                    decoded ? recon.size() : stream.size(), ok ? 1 : 0, decode_s, reencode_s, zlib_s);
        std::fflush(stdout);
    }
    return 0;
}
