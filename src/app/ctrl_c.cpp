#include "app/ctrl_c.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "app/console.h"
#include "recursion/temp_file_list.h"

namespace {

void say(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= size_t(written);
  }
}

}  // namespace

// Only tcsetattr, write, unlink, signal and _exit are used here: stdio, the heap and
// the key wait are not safe while the main thread may be inside them.
extern "C" void on_ctrl_c(int) {
  restore_terminal_mode();
  say("\n\nCTRL-C detected\n");
  if (temp_list_slot_count() > 0) {
    say("Removing temporary files...\n");
    remove_listed_temp_files();
  }
  signal(SIGINT, SIG_DFL);
  say("\nERROR 13: CTRL-C detected\n");
  _exit(13);
}

void install_ctrl_c_handler() {
  struct sigaction action {};
  action.sa_handler = on_ctrl_c;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}
