#include "app/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The terminal mode to put back; kept where the interrupt handler can reach
// it, so CTRL-C during a key wait does not leave the terminal without echo.
struct TerminalRestore {
  termios saved{};
  volatile sig_atomic_t raw = 0;
};
TerminalRestore terminal;

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

// Raw mode for the duration of one key, so a single press answers without
// Enter; the previous mode comes back even when nothing was pressed.
class RawTerminal {
 public:
  RawTerminal() {
    ok_ = tcgetattr(STDIN_FILENO, &terminal.saved) == 0;
    if (!ok_) return;
    termios raw = terminal.saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal.raw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawTerminal() {
    if (!ok_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
    terminal.raw = 0;
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  bool ok_ = false;
};

bool key_available() {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;
}

int read_one_byte() {
  unsigned char c = 0;
  return read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
}

void sleep_55ms() {
  timespec pause{0, 55 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

}  // namespace

void restore_terminal_mode() {
  if (terminal.raw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
}

int64_t tick_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void wait_for_key() {
  std::printf("\nPress any key to continue\n");
  std::fflush(stdout);
  if (!stdin_is_terminal()) return;
  RawTerminal raw;
  while (!key_available()) sleep_55ms();
  // The key is taken so that it does not end up typed into the shell.
  read_one_byte();
}

int read_key_with_echo() {
  std::fflush(stdout);
  int key = 0;
  if (stdin_is_terminal()) {
    RawTerminal raw;
    key = read_one_byte();
  } else {
    int c = std::getchar();
    key = c == EOF ? 0 : c;
    while (c != EOF && c != '\n') c = std::getchar();
    if (key == '\n') key = 0;
  }
  if (key >= 32 && key < 127) std::putchar(key);
  std::fflush(stdout);
  return key;
}
