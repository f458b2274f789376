/*
 * Prepares one run before any conversion: a single input path becomes the open streams, mode and
 * buffers of the current level. The input's header decides the mode: a recognised container is
 * restored under the name stored in it, anything else is tarnelized. The settings are read after
 * that choice but before the tarnelize name is built, since the name depends on
 * Preserve_Extension. The output is created once its path is known. The helpers share their
 * results through level(), and a failed check ends the process instead of returning.
 */
#include "app/front_end.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app/banner.h"
#include "app/console.h"
#include "app/errors.h"
#include "app/files.h"
#include "app/ini.h"
#include "app/output_name.h"
#include "app/settings.h"
#include "container/header.h"
#include "recursion/level_state.h"

namespace {

constexpr int64_t smallest_probed_size = 7;  // magic, version and method

[[noreturn]] void show_usage() {
  std::printf("Usage:\n");
  std::printf("Drag and drop a file on the executable to tarnelize/restore it.\n");
  std::printf("Edit INI file for parameters.\n");
  end_process(1, KeyWait::yes);
}

void open_input(const std::string& path) {
  LevelState& lvl = level();
  lvl.input_path = path;
  lvl.input_size = int64_t(get_file_size(path));
  lvl.input = std::fopen(path.c_str(), "rb");
  if (!lvl.input) fatal(1, KeyWait::yes, "ERROR: Input file \"%s\" doesn't exist\n", path.c_str());
  // The scan seeks back into its input; a directory, pipe or device would
  // give a container that silently holds nothing of it.
  struct stat info {};
  if (fstat(fileno(lvl.input), &info) != 0 || !S_ISREG(info.st_mode))
    fatal(1, KeyWait::yes, "ERROR: Input file \"%s\" is not a regular file\n", path.c_str());
}

RunMode choose_mode() {
  LevelState& lvl = level();
  // A file too short to hold the probed fields skips the probe, so an empty file is tarnelized.
  if (lvl.input_size < smallest_probed_size) return RunMode::tarnelize;
  std::string stored_name;
  if (!probe_container_header(lvl.input, lvl.input_path, stored_name)) return RunMode::tarnelize;
  // The restored file goes beside the executable, not beside the container.
  lvl.output_path = executable_directory() + stored_name;
  return RunMode::restore;
}

void load_ini() {
  const std::string path = executable_directory() + "tarnosk.ini";
  std::printf("INI file: %s\n", path.c_str());
  if (file_exists(path)) {
    read_ini_file(path);
    return;
  }
  std::printf("INI file not found. Create it (y/n)?");
  const int key = read_key_with_echo();
  std::printf("\n");
  if (!is_yes(key)) end_process(1, KeyWait::yes);
  write_default_ini(path);
  // The new file is not read back in this run, so these two values are set directly; the other
  // settings stay as reset_settings left them.
  settings().Minimal_Size = 4;
  settings().LZMA_Maximal_Memory = 2048;
}

// Compares device and inode numbers rather than the texts, so a link to the input or another
// spelling of its path is recognised too. An output that does not exist yet makes stat fail and
// gives false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void create_output() {
  LevelState& lvl = level();
  // Opening the output truncates it; were it the input, the input would be lost.
  if (same_file(lvl.output_path, lvl.input_path))
    fatal(1, KeyWait::yes, "ERROR: Output file \"%s\" is the input file\n", lvl.output_path.c_str());
  if (file_exists(lvl.output_path)) {
    std::printf("Output file \"%s\" exists. Overwrite (y/n)? ", lvl.output_path.c_str());
    const int key = read_key_with_echo();
    // Any answer but y or Y, including the 0 for end of input, keeps the existing file and ends
    // with status 0. This has to come before the fopen below.
    if (!is_yes(key)) {
      std::printf("\n");
      end_process(0, KeyWait::yes);
    }
    std::printf("\n\n");
  } else {
    std::printf("\n");
  }
  lvl.output = std::fopen(lvl.output_path.c_str(), "wb");
  if (!lvl.output) fatal(1, KeyWait::yes, "ERROR: Can't create output file \"%s\"\n", lvl.output_path.c_str());
}

void echo_settings() {
  const Settings& s = settings();
  if (s.Verbose && s.minimal_size_given) {
    std::printf("\n");
    std::printf("Minimal ident size set to %i bytes\n", int32_t(s.Minimal_Size));
  }
  if (s.Verbose && !s.Ignore_Positions.empty()) {
    std::printf("\n");
    std::printf("Ignore position list:\n");
    for (const int64_t position : s.Ignore_Positions) std::printf("%lli\n", static_cast<long long>(position));
    std::printf("\n");
  }
  std::printf("Using tarnjpg for JPG recompression, tarnmp3 for MP3 recompression.\n");
}

}  // namespace

RunMode run_front_end(int argc, char** argv) {
  print_banner();
  reset_settings();
  if (argc < 2) show_usage();
  if (argc > 2) error_exit(12);
  open_input(argv[1]);
  const RunMode mode = choose_mode();
  load_ini();
  LevelState& lvl = level();
  if (mode == RunMode::tarnelize) lvl.output_path = tarnelize_output_path(lvl.input_path, settings().Preserve_Extension);
  create_output();
  std::printf("Input file: %s\n", lvl.input_path.c_str());
  std::printf("Output file: %s\n\n", lvl.output_path.c_str());
  echo_settings();
  lvl.mode = mode;
  allocate_work_buffers(lvl);
  lvl.body_method = mode == RunMode::tarnelize ? settings().Compression_Method : 0;
  return mode;
}
