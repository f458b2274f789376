#include "app/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "app/console.h"
#include "app/run_state.h"
#include "recursion/level_state.h"
#include "recursion/temp_file_list.h"

namespace {

// A full disk leaves nothing worth keeping: the container being written is
// incomplete at every depth, and the temporary files only take more space.
void remove_output_after_disk_full() {
  LevelState& lvl = level();
  if (lvl.output) {
    std::fclose(lvl.output);
    lvl.output = nullptr;
  }
  if (!lvl.output_path.empty()) std::remove(lvl.output_path.c_str());
  if (!run().top_output_path.empty()) std::remove(run().top_output_path.c_str());
  remove_listed_temp_files();
}

}  // namespace

const char* error_message(int code) {
  switch (code) {
    case 3: return "There is not enough space on disk";
    case 5: return "Ignore position too big";
    case 6: return "Identical bytes size bigger than 4 GB";
    case 7: return "Recursion depth too big";
    case 8: return "Recursion depth can only be set once";
    case 9: return "Minimal identical size can only be set once";
    case 12: return "More than one input file given";
    case 13: return "CTRL-C detected";
    case 16: return "LZMA maximal memory can only be set once";
    case 17: return "LZMA thread count can only be set once";
    default: return "Unknown error";
  }
}

void error_exit(int code) {
  std::printf("\nERROR %i: ", code);
  if (code == 4) {
    std::printf("Temporary file %s disappeared", level().names.working[1].c_str());
  } else {
    std::printf("%s", error_message(code));
  }
  if (code == 3) remove_output_after_disk_full();
  std::printf("\n");
  end_process(code, KeyWait::yes);
}

void fatal(int exit_code, KeyWait wait, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  end_process(exit_code, wait);
}

void end_process(int exit_code, KeyWait wait) {
  // A run that stops early still owns its temporary files; left behind they
  // would only fill the directory and push later runs to other names.
  remove_listed_temp_files();
  if (wait == KeyWait::yes) wait_for_key();
  std::fflush(stdout);
  std::exit(exit_code);
}
