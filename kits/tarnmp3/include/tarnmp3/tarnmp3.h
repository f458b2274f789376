// Lossless MP3 kit: turns a run of MPEG-1 Layer III frames into a smaller
// packed form and the packed form back into the identical bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnmp3 {

enum class Kind { File = 0, Memory = 1 };

class Converter {
public:
    // Memory: source points to a buffer of source_size bytes, destination is nullptr.
    // File: source and destination are zero-terminated file names, source_size is 0.
    void setup(const void* source, Kind source_kind, size_t source_size,
               const char* destination, Kind destination_kind);
    // Direction decided from the data: MP3 frames are packed, packed data is unpacked.
    // Memory mode: *output receives the result (caller-owned). File mode: output is nullptr.
    // On failure returns false and message holds a zero-terminated error text (<= 255 chars).
    bool convert(std::vector<unsigned char>* output, char message[256]);

private:
    const void* source_ = nullptr;
    Kind source_kind_ = Kind::Memory;
    size_t source_size_ = 0;
    std::string destination_;
    Kind destination_kind_ = Kind::Memory;
};

}  // namespace tarnmp3
