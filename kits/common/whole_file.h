// Whole-file input and output for the kits' file mode, which hands a file's
// bytes to the same in-memory conversion as memory mode. Errors come back as
// text: kits never print or exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kitcommon {

inline bool read_whole_file(const char* name, std::vector<uint8_t>& data, std::string& error) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) {
        error = std::string("cannot open input file ") + name;
        return false;
    }
    data.clear();
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0) data.reserve(size_t(size));
        std::rewind(f);
    }
    uint8_t block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) error = std::string("cannot read input file ") + name;
    return ok;
}

inline bool write_whole_file(const char* name, const std::vector<uint8_t>& data, std::string& error) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) {
        error = std::string("cannot create output file ") + name;
        return false;
    }
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) error = std::string("cannot write output file ") + name;
    return ok;
}

// The callers' message buffers hold 256 bytes, terminator included.
inline void set_message(char message[256], const std::string& text) {
    if (message) std::snprintf(message, 256, "%s", text.c_str());
}

}  // namespace kitcommon
