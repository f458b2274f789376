/*
 * Wraps file calls that take a path, in two styles. open_with_retry and get_file_size end the
 * process on failure, while the existence test, the resize and the executable lookup report it
 * through false or an empty string. Paths are split at their last '/'.
 */
#include "app/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "app/console.h"
#include "app/errors.h"
#include "app/settings.h"

namespace {
constexpr int64_t access_timeout_ms = 15000;
constexpr char separator = '/';
}  // namespace

FILE* open_with_retry(const std::string& path, const char* mode) {
  FILE* file = std::fopen(path.c_str(), mode);
  // An open that works at once returns before the clock is read or anything is printed.
  if (file) return file;
  const int64_t first_try = tick_ms();
  int64_t waited = 0;
  while (!(file = std::fopen(path.c_str(), mode))) {
    waited = tick_ms() - first_try;
    if (waited > access_timeout_ms) fatal(1, KeyWait::no, "ERROR: Access denied for %s\n", path.c_str());
  }
  if (settings().Verbose) {
    std::printf("Access problem for %s\n", path.c_str());
    std::printf("Time for getting access: %li ms\n", long(tick_ms() - first_try));
  }
  return file;
}

uint64_t get_file_size(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    fatal(1, KeyWait::no, "ERROR: Could not get file size of file %s\n", path.c_str());
  return uint64_t(info.st_size);
}

bool file_exists(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

std::string executable_directory() {
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return std::string();
  std::string path(buffer, size_t(length));
  const size_t last = path.rfind(separator);
  // Keeps the '/', so a file name can be appended directly.
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string file_name_part(const std::string& path) {
  const size_t last = path.rfind(separator);
  return last == std::string::npos ? path : path.substr(last + 1);
}

bool set_file_size(const std::string& path, uint64_t size) {
  return truncate(path.c_str(), off_t(size)) == 0;
}
