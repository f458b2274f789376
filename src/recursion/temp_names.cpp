#include "recursion/temp_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/ctrl_c.h"
#include "app/errors.h"
#include "app/files.h"
#include "app/run_state.h"
#include "recursion/level_state.h"
#include "recursion/temp_file_list.h"

namespace {

constexpr int instance_count = 100;
constexpr int level_count = 1000000;

// Chosen once per process, at the first level.
struct TempNaming {
  int instance = -1;
};
TempNaming naming;

std::string digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

std::string marker_name(int instance, int level_number) {
  return "~temp" + digits(instance, 2) + digits(level_number, 6) + ".dat";
}

std::string working_name(int instance, int level_number, int k) {
  return "~temp" + digits(instance, 2) + digits(level_number, 6) + char('0' + k) + ".dat";
}

int choose_instance() {
  for (int n = 0; n < instance_count; ++n)
    if (!file_exists(marker_name(n, 0))) return n;
  fatal(1, KeyWait::no,
        "ERROR: All temporary file instance numbers are taken (remove stale ~temp*.dat files)\n");
}

// The marker is the reservation: whoever creates it first owns the level
// number, so a name taken by another run moves the search on.
int reserve_level_number(int instance) {
  for (int m = 0; m < level_count; ++m) {
    const std::string name = marker_name(instance, m);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      close(fd);
      return m;
    }
    if (errno != EEXIST)
      fatal(1, KeyWait::no, "ERROR: Could not create temporary file %s\n", name.c_str());
  }
  fatal(1, KeyWait::no,
        "ERROR: All temporary file level numbers are taken (remove stale ~temp*.dat files)\n");
}

}  // namespace

void new_temp_names() {
  if (run().depth == 0 && naming.instance < 0) naming.instance = choose_instance();
  // CTRL-C between creating a marker and listing it would leave the marker
  // behind, so the interrupt waits until the level's names are published.
  const InterruptsHeld held;
  const int m = reserve_level_number(naming.instance);
  TempNames& names = level().names;
  names.marker = marker_name(naming.instance, m);
  for (int k = 0; k < 4; ++k) names.working[size_t(k)] = working_name(naming.instance, m, k);
  temp_list_append_level({names.marker, names.working[0], names.working[1], names.nested_output(),
                          names.working[2], "", names.working[3], ""});
}

void remove_level_temp_files() {
  TempNames& names = level().names;
  if (names.marker.empty()) return;
  std::remove(names.marker.c_str());
  for (const auto& name : names.working) std::remove(name.c_str());
  temp_list_release_level();
}
