/*
 * Turns a source into packed form, or packed data back into its original bytes; looks_packed picks
 * the direction from the data itself. setup only stores its arguments, and convert then loads the
 * source, codes it and hands the result to a file or a vector. The source pointer is kept as
 * given, so the memory or path behind it must stay alive until convert returns.
 */
#include <cstdio>
#include <cstring>

#include "packed_format.h"
#include "whole_file.h"
#include "tarnmp3/tarnmp3.h"

namespace tarnmp3 {

using kitcommon::set_message;

namespace {

bool unpacks_to(const std::vector<uint8_t>& packed, const uint8_t* data, size_t size) {
    std::vector<uint8_t> check;
    std::string ignored;
    // The size test keeps memcmp away from empty buffers, whose pointers may be null.
    return unpack(packed.data(), packed.size(), false, check, ignored) && check.size() == size &&
           (size == 0 || std::memcmp(check.data(), data, size) == 0);
}

// Packs and proves the packed form gives back the input before it counts.
bool pack_verified(const uint8_t* data, size_t size, std::vector<uint8_t>& packed, std::string& error) {
    // A pack that succeeds but does not unpack to the same bytes gets a second try with careful
    // set. A pack that fails ends the loop at once and keeps its own error text.
    for (bool careful : {false, true}) {
        if (!pack(data, size, careful, packed, error)) return false;
        if (unpacks_to(packed, data, size)) return true;
    }
    error = "round trip verification failed";
    return false;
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
    std::string error;
    std::vector<uint8_t> loaded;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // A null source passes only as empty memory; a null path for a file stops here.
    if (!source_ && !(source_kind_ == Kind::Memory && source_size_ == 0)) {
        set_message(message, "no source set up");
        return false;
    }
    if (source_kind_ == Kind::File) {
        if (!kitcommon::read_whole_file(static_cast<const char*>(source_), loaded, error)) {
            set_message(message, error);
            return false;
        }
        data = loaded.data();
        size = loaded.size();
    } else {
        data = static_cast<const uint8_t*>(source_);
        size = source_size_;
    }
    if (destination_kind_ == Kind::Memory && !output) {
        set_message(message, "no output buffer given");
        return false;
    }
    if (destination_kind_ == Kind::File && destination_.empty()) {
        set_message(message, "no destination file given");
        return false;
    }

    std::vector<uint8_t> result;
    bool ok = looks_packed(data, size) ? unpack(data, size, true, result, error) : pack_verified(data, size, result, error);
    if (ok && destination_kind_ == Kind::File) ok = kitcommon::write_whole_file(destination_.c_str(), result, error);
    if (!ok) {
        set_message(message, error);
        return false;
    }
    // Swapped in last, so output keeps its old contents whenever convert returns false.
    if (destination_kind_ == Kind::Memory) output->swap(result);
    message[0] = 0;
    return true;
}

}  // namespace tarnmp3
