// Lossless JPEG recompression: a JPEG becomes a smaller packed form, and the
// packed form becomes the identical JPEG again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnjpg {

enum class Kind { File = 0, Memory = 1 };

class Converter {
public:
    // Memory: source points to a buffer of source_size bytes, destination is nullptr.
    // File: source and destination are zero-terminated file names, source_size is 0.
    void setup(const void* source, Kind source_kind, size_t source_size,
               const char* destination, Kind destination_kind);

    // Direction decided from the data: a JPEG is packed, packed data is unpacked.
    // Memory mode: *output receives the result. File mode: output is nullptr and
    // the result is written to the destination file. On failure returns false
    // and message holds a zero-terminated error text.
    bool convert(std::vector<unsigned char>* output, char message[256]);

    // Worker threads for the coefficient bands; 0 picks the hardware count.
    // The packed form does not depend on it.
    void set_threads(unsigned threads) { threads_ = threads; }

private:
    const void* source_ = nullptr;
    Kind source_kind_ = Kind::Memory;
    size_t source_size_ = 0;
    std::string destination_;
    Kind destination_kind_ = Kind::Memory;
    unsigned threads_ = 0;
};

}  // namespace tarnjpg
