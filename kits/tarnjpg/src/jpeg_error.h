// Internal failures travel as exceptions up to Converter::convert, which turns
// them into the message text the caller sees.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnjpg {

class JpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw JpegError(message); }

}  // namespace tarnjpg
