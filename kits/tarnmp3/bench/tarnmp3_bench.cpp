// Packs and unpacks each MP3 named on the command line (its frame run: an
// ID3v2 tag before it and an ID3v1 tag after it are left out) and prints
// sizes and single-thread throughput.
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarnmp3/tarnmp3.h"

namespace {

std::vector<unsigned char> load(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets `offset` and `length` to the span handed to the packer. The ID3v2 size has four bytes of 7
// bits and leaves out the 10-byte header: size bytes 0, 0, 2, 1 mean 257, so the search for a
// frame sync, eleven set bits, starts at 267.
void frame_run(const std::vector<unsigned char>& f, size_t& offset, size_t& length) {
    offset = 0;
    if (f.size() >= 10 && f[0] == 'I' && f[1] == 'D' && f[2] == '3')
        offset = 10 + ((size_t(f[6]) << 21) | (size_t(f[7]) << 14) | (size_t(f[8]) << 7) | f[9]);
    while (offset + 1 < f.size() && !(f[offset] == 0xFF && (f[offset + 1] & 0xE0) == 0xE0)) ++offset;
    size_t end = f.size();
    if (end >= 128 && f[end - 128] == 'T' && f[end - 127] == 'A' && f[end - 126] == 'G') end -= 128;
    // A tag size that points past the end gives length 0 instead of a wrapped unsigned difference.
    length = end > offset ? end - offset : 0;
}

// Thread CPU time: on a busy machine wall time measures the neighbours too.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    double total_in = 0, total_run = 0, total_packed = 0, pack_time = 0, unpack_time = 0;
    int failures = 0, not_mpeg1 = 0;
    std::printf("%-40s %10s %10s %7s %9s %9s\n", "file", "run", "packed", "%", "pack MB/s", "unpack");
    for (int i = 1; i < argc; ++i) {
        std::vector<unsigned char> file = load(argv[i]);
        size_t offset, length;
        frame_run(file, offset, length);
        total_in += double(file.size());
        tarnmp3::Converter c;
        char message[256];
        std::vector<unsigned char> packed, restored;
        // The run may end before the file does: retry at the reported offset.
        for (int attempt = 0; attempt < 2; ++attempt) {
            c.setup(file.data() + offset, tarnmp3::Kind::Memory, length, nullptr, tarnmp3::Kind::Memory);
            double t0 = cpu_seconds();
            bool ok = c.convert(&packed, message);
            double t = cpu_seconds() - t0;
            if (ok) {
                // Only the successful attempt is timed, so the throughput leaves out a failed
                // first pass.
                pack_time += t;
                break;
            }
            int frame = 0;
            unsigned at = 0;
            // The reported offset counts from the start of the run, so it can serve as the new
            // length: 0x1000 in a run of 5000 bytes leaves 4096. The bounds make sure that the
            // retry gets a shorter run that is not empty.
            if (attempt == 0 && std::sscanf(message, "synching failure (frame #%i at 0x%X)", &frame, &at) == 2 &&
                at > 0 && at < length) {
                length = at;
                continue;
            }
            // An empty `packed` is the sign of failure that the checks after the loop rely on.
            packed.clear();
            break;
        }
        std::string name = argv[i];
        if (name.size() > 40) name = name.substr(name.size() - 40);
        // The 27 characters include the space after #0, so only a failure at the very first frame
        // matches.
        if (packed.empty() && std::strncmp(message, "synching failure (frame #0 ", 27) == 0) {
            std::printf("%-40s not MPEG-1 Layer III: %s\n", name.c_str(), message);
            ++not_mpeg1;
            // A file that was not packed counts at full size, as if it were kept unchanged, and
            // adds nothing to `total_run`.
            total_packed += double(file.size());
            continue;
        }
        if (packed.empty()) {
            std::printf("%-40s FAILED: %s\n", name.c_str(), message);
            ++failures;
            total_packed += double(file.size());
            continue;
        }
        c.setup(packed.data(), tarnmp3::Kind::Memory, packed.size(), nullptr, tarnmp3::Kind::Memory);
        double t0 = cpu_seconds();
        bool ok = c.convert(&restored, message);
        unpack_time += cpu_seconds() - t0;
        // The size comparison comes first, so `std::equal` stays within the original file's bytes.
        bool same = ok && restored.size() == length && std::equal(restored.begin(), restored.end(), file.begin() + long(offset));
        if (!same) ++failures;
        total_run += double(length);
        // Bytes outside the run count unpacked: a 5000-byte file with a run of 4800 packed to 4000
        // adds 4200.
        total_packed += double(packed.size() + (file.size() - length));
        std::printf("%-40s %10zu %10zu %6.2f%% %s\n", name.c_str(), length, packed.size(),
                    100.0 * double(packed.size()) / double(length), same ? "" : "MISMATCH");
    }
    std::printf("TOTAL files %.0f bytes, frame runs %.0f bytes (%.2f%%), packed files %.2f%% of original\n", total_in,
                total_run, 100.0 * total_run / total_in, 100.0 * total_packed / total_in);
    // Both rates divide by MP3 run bytes, not packed bytes, so they compare directly: 50 million
    // bytes in 2 seconds is 25 MB/s.
    std::printf("THROUGHPUT pack %.2f MB/s, unpack %.2f MB/s (one thread, CPU time, MB = 10^6 bytes of MP3)\n",
                total_run / pack_time / 1e6, total_run / unpack_time / 1e6);
    std::printf("FAILURES %d (files without MPEG-1 Layer III frames, left alone: %d)\n", failures, not_mpeg1);
    // Mismatches and failed packs give exit status 1; files counted in `not_mpeg1` do not.
    return failures ? 1 : 0;
}
