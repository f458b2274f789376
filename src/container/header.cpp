/*
 * Writes, probes and reads the uncompressed header at the start of a container: magic, version,
 * method byte and zero-terminated file name. Probing and reading share the same two helpers, one
 * for the first six bytes and one for the rest, so both apply the same checks. A probe puts the
 * file back at its start, while a read leaves it on the first body byte. Damage found after a
 * matching version ends the process instead of being returned.
 */
#include "container/header.h"

#include <cstring>

#include "app/errors.h"

namespace {

constexpr size_t longest_stored_name = 4096;

void write_plain(FILE* output, const void* data, size_t length) {
  if (std::fwrite(data, 1, length, output) != length || std::ferror(output)) error_exit(3);
}

[[noreturn]] void other_version(const std::string& input_path, const uint8_t version[3]) {
  std::printf("Input file %s was made with a different Tarnel version\n", input_path.c_str());
  fatal(1, KeyWait::no, "TRX version info: %i.%i.%i\n", version[0], version[1], version[2]);
}

// Magic and version are known to match; reads the method byte and the name.
int read_method_and_name(FILE* input, std::string& stored_name) {
  // fgetc gives 0 to 255 or EOF, so the two checks below leave only methods 0, 1 and 2.
  const int method = std::fgetc(input);
  if (method == EOF) fatal(1, KeyWait::no, "ERROR: Damaged container: header cut off\n");
  if (method > 2) fatal(1, KeyWait::no, "ERROR: Damaged container: unknown body compression method %i\n", method);
  stored_name.clear();
  for (;;) {
    const int c = std::fgetc(input);
    if (c == EOF) fatal(1, KeyWait::no, "ERROR: Damaged container: stored file name cut off\n");
    if (c == 0) break;
    // Tested before the append, so a name of exactly 4096 bytes passes if the zero byte follows;
    // one more character is an error.
    if (stored_name.size() == longest_stored_name)
      fatal(1, KeyWait::no, "ERROR: Damaged container: stored file name too long\n");
    stored_name.push_back(char(c));
  }
  if (!is_plain_file_name(stored_name))
    fatal(1, KeyWait::no, "ERROR: Stored file name \"%s\" is not a plain file name, refusing to restore\n",
          stored_name.c_str());
  return method;
}

enum class Magic { absent, other_version, this_version };

// Rewinds first, so the position on entry does not matter. For `this_version` the file is left at
// offset 6, on the method byte.
Magic read_magic_and_version(FILE* input, uint8_t version[3]) {
  uint8_t magic[3] = {};
  std::fseek(input, 0, SEEK_SET);
  // A file shorter than three bytes counts as having no magic, not as damaged.
  if (std::fread(magic, 1, 3, input) != 3 || std::memcmp(magic, container_magic, 3) != 0) return Magic::absent;
  // Magic followed by a cut-off version is still taken for a container; version bytes that were
  // not read stay at the caller's zeros.
  if (std::fread(version, 1, 3, input) != 3) return Magic::other_version;
  return std::memcmp(version, container_version, 3) == 0 ? Magic::this_version : Magic::other_version;
}

}  // namespace

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void write_container_header(FILE* output, int method, const std::string& stored_name) {
  write_plain(output, container_magic, 3);
  write_plain(output, container_version, 3);
  const uint8_t method_byte = uint8_t(method);
  write_plain(output, &method_byte, 1);
  // The extra byte is the string's terminating zero, which the reader needs to find the end of the
  // name.
  write_plain(output, stored_name.c_str(), stored_name.size() + 1);
}

bool probe_container_header(FILE* input, const std::string& input_path, std::string& stored_name) {
  uint8_t version[3] = {};
  const Magic magic = read_magic_and_version(input, version);
  // Needed for the `absent` case too: the caller gets an ordinary input file back at its first
  // byte.
  std::fseek(input, 0, SEEK_SET);
  if (magic == Magic::absent) return false;
  if (magic == Magic::other_version) other_version(input_path, version);
  // Skips three magic and three version bytes, since the rewind above lost that position.
  std::fseek(input, 6, SEEK_SET);
  read_method_and_name(input, stored_name);
  std::fseek(input, 0, SEEK_SET);
  return true;
}

int read_container_header(FILE* input, const std::string& input_path, std::string& stored_name) {
  uint8_t version[3] = {};
  const Magic magic = read_magic_and_version(input, version);
  if (magic == Magic::absent)
    fatal(1, KeyWait::no, "Input file %s has no valid TRX header\n", input_path.c_str());
  if (magic == Magic::other_version) other_version(input_path, version);
  return read_method_and_name(input, stored_name);
}
