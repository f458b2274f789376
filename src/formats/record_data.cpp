#include "formats/record_data.h"

#include <cstdio>

#include "app/errors.h"
#include "bodyio/block_copy.h"
#include "container/record_io.h"
#include "recursion/level_state.h"

void write_record_data(const NestedScan& nested, uint64_t data_length) {
  LevelState& lvl = level();
  if (!nested.found) {
    // Working file 1 holds the unpacked data; only its first bytes may belong to the record.
    if (!copy_temp_file_to(lvl.names.working[1], lvl.output, data_length)) error_exit(4);
    return;
  }
  write_vli(nested.size);
  if (!copy_temp_file_to(nested.path, lvl.output, nested.size)) error_exit(4);
  std::remove(nested.path.c_str());
}
