#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "jpeg_error.h"
#include "packed_format.h"
#include "tarnjpg/tarnjpg.h"

namespace tarnjpg {
namespace {

std::vector<uint8_t> read_file(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) fail(std::string("cannot open ") + name);
    std::vector<uint8_t> data;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0) data.reserve(size_t(size));
        std::rewind(f);
    }
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) fail(std::string("cannot read ") + name);
    return data;
}

void write_file(const char* name, const std::vector<uint8_t>& data) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) fail(std::string("cannot create ") + name);
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) fail(std::string("cannot write ") + name);
}

std::vector<uint8_t> convert_bytes(const uint8_t* data, size_t size, unsigned threads) {
    if (size == 0) fail("neither a JPEG nor packed JPEG data");
    if (looks_packed(data, size)) return unpack_jpeg(data, size, threads);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return pack_jpeg(data, size, threads);
    fail("neither a JPEG nor packed JPEG data");
}

void set_message(char message[256], const char* text) {
    if (!message) return;
    std::strncpy(message, text, 255);
    message[255] = '\0';
}

}  // namespace

void Converter::setup(const void* source, Kind source_kind, size_t source_size, const char* destination,
                      Kind destination_kind) {
    source_ = source;
    source_kind_ = source_kind;
    source_size_ = source_size;
    destination_ = destination ? destination : "";
    destination_kind_ = destination_kind;
}

bool Converter::convert(std::vector<unsigned char>* output, char message[256]) {
    set_message(message, "");
    try {
        if (!source_ && source_size_ != 0) fail("no source set up");
        if (source_kind_ == Kind::Memory) {
            if (!output) fail("no output buffer given");
            *output = convert_bytes(static_cast<const uint8_t*>(source_), source_size_, threads_);
        } else {
            if (destination_kind_ != Kind::File || destination_.empty()) fail("no destination file given");
            std::vector<uint8_t> input = read_file(static_cast<const char*>(source_));
            write_file(destination_.c_str(), convert_bytes(input.data(), input.size(), threads_));
        }
        return true;
    } catch (const JpegError& e) {
        set_message(message, e.what());
    } catch (const std::bad_alloc&) {
        set_message(message, "out of memory");
    } catch (const std::exception& e) {
        set_message(message, e.what());
    }
    return false;
}

}  // namespace tarnjpg
