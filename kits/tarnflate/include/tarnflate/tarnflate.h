// tarnflate: rebuilds raw deflate streams (RFC 1951) bit-exactly from their
// unpacked data plus a small description of how the stream differs from what
// a model of the encoder predicts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarnflate {

class InputStream {
public:
    virtual ~InputStream() = default;
    virtual bool end() const = 0;
    virtual size_t read(unsigned char* buffer, size_t count) = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual size_t write(const unsigned char* buffer, size_t count) = 0;
};

using Progress = std::function<void()>;

bool decode(OutputStream& out, std::vector<unsigned char>& recon, uint64_t& compressed_size,
            InputStream& in, uint64_t min_deflate_size, uint64_t block_size, const Progress& progress);

bool reencode(OutputStream& out, const std::vector<unsigned char>& recon, InputStream& in,
              uint64_t decompressed_length, const Progress& progress);

bool reencode(OutputStream& out, const std::vector<unsigned char>& recon,
              const std::vector<unsigned char>& data, const Progress& progress);

// Knobs for tests and benchmarks; the calls above use the defaults.
struct Options {
    // Refuse streams whose reconstruction data is not smaller than the stream.
    bool refuse_unprofitable = true;
    // Worker threads; 0 = one per hardware thread.
    unsigned threads = 0;
};

bool decode(OutputStream& out, std::vector<unsigned char>& recon, uint64_t& compressed_size,
            InputStream& in, uint64_t min_deflate_size, uint64_t block_size, const Progress& progress,
            const Options& options);

bool reencode(OutputStream& out, const std::vector<unsigned char>& recon, InputStream& in,
              uint64_t decompressed_length, const Progress& progress, const Options& options);

}  // namespace tarnflate
