/*
 * Derives the container's path from the input path by text alone, without touching the disk.
 */
#include "app/output_name.h"

std::string tarnelize_output_path(const std::string& input_path, bool preserve_extension) {
  if (preserve_extension) return input_path + ".trx";
  const size_t dot = input_path.rfind('.');
  const size_t slash = input_path.rfind('/');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!has_extension) return input_path + ".trx";
  const std::string replaced = input_path.substr(0, dot) + ".trx";
  if (replaced == input_path) return input_path.substr(0, dot) + "_trx.trx";
  return replaced;
}
