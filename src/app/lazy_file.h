#pragma once
// A working file that is created only when the first byte is written to it.
// Format attempts unpack into working files, and most attempts are
// look-alikes refused within their first bytes: creating and removing a file
// for each of them would cost more than the attempt itself.
#include <cstdio>
#include <string>

#include "app/files.h"

struct LazyFile {
  explicit LazyFile(const std::string& path) : name(path) {}
  LazyFile(const LazyFile&) = delete;
  LazyFile& operator=(const LazyFile&) = delete;
  ~LazyFile() { close(); }

  // The open file, created ("wb") on the first call.
  FILE* open() {
    if (!file) file = open_with_retry(name, "wb");
    return file;
  }
  void close() {
    if (file) std::fclose(file);
    file = nullptr;
  }

  const std::string& name;
  FILE* file = nullptr;
};
