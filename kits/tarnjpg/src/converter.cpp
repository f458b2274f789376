/*
 * Turns a JPEG into its packed form, or a packed form back into the JPEG, choosing the direction
 * from the data itself. setup only records where the bytes come from and go; convert then reads,
 * converts and delivers them. The helpers report failure by throwing, and convert turns what it
 * catches into false plus a message.
 */
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "jpeg_error.h"
#include "packed_format.h"
#include "tarnjpg/tarnjpg.h"
#include "whole_file.h"

namespace tarnjpg {

using kitcommon::set_message;

namespace {

std::vector<uint8_t> read_file(const char* name) {
    std::vector<uint8_t> data;
    std::string error;
    if (!kitcommon::read_whole_file(name, data, error)) fail(error);
    return data;
}

void write_file(const char* name, const std::vector<uint8_t>& data) {
    std::string error;
    if (!kitcommon::write_whole_file(name, data, error)) fail(error);
}

std::vector<uint8_t> convert_bytes(const uint8_t* data, size_t size, unsigned threads) {
    if (size == 0) fail("neither a JPEG nor packed JPEG data");
    if (looks_packed(data, size)) return unpack_jpeg(data, size, threads);
    // FF D8 is the marker that opens a JPEG; the size test keeps a one-byte input from being read
    // past its end.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return pack_jpeg(data, size, threads);
    fail("neither a JPEG nor packed JPEG data");
}

}  // namespace

void Converter::setup(const void* source, Kind source_kind, size_t source_size, const char* destination,
                      Kind destination_kind) {
    source_ = source;
    source_kind_ = source_kind;
    source_size_ = source_size;
    // A null destination becomes an empty string, which convert refuses when the source is a file.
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
            // The conversion finishes before write_file is called, so input that fails to convert
            // leaves the destination untouched.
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
