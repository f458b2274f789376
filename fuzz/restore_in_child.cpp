#include "restore_in_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "container/header.h"
#include "engine/restore_driver.h"
#include "recursion/level_state.h"

// The inline 8-bit counters that libFuzzer reads after each input; the child
// fills its copy of them, the parent takes them over.
extern "C" uint8_t __start___sancov_cntrs[];
extern "C" uint8_t __stop___sancov_cntrs[];
extern "C" [[noreturn]] void __real_exit(int status);

namespace {

constexpr const char* container_name = "fuzz.trx";
constexpr const char* restored_name = "restored.bin";

// Written by the child on its way out, read by the parent.
struct ChildReport {
  int ended = 0;  // 1 once the child ended through exit() or a normal return
  int exit_code = 0;
};

struct Harness {
  std::string dir;  // private working directory; libFuzzer's own paths stay relative to ours
  ChildReport* report = nullptr;
  uint8_t* counters = nullptr;
  bool in_child = false;
};
Harness harness;

size_t counter_bytes() { return size_t(__stop___sancov_cntrs - __start___sancov_cntrs); }

void set_up_once() {
  if (harness.report) return;
  char dir[] = "/tmp/tarnosk-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  harness.dir = dir;
  void* shared = mmap(nullptr, sizeof(ChildReport) + counter_bytes(), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  harness.report = static_cast<ChildReport*>(shared);
  harness.counters = static_cast<uint8_t*>(shared) + sizeof(ChildReport);
}

[[noreturn]] void end_child(int code) {
  std::fflush(nullptr);
  std::memcpy(harness.counters, __start___sancov_cntrs, counter_bytes());
  harness.report->exit_code = code;
  harness.report->ended = 1;
  _exit(code);
}

// What main and the front end do for a container, without the INI file and
// with a fixed output name in the private directory: the stored name of a
// hostile container must not decide where the fuzzer writes.
[[noreturn]] void restore_as_the_program_does(size_t size) {
  harness.in_child = true;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (chdir(harness.dir.c_str()) != 0) std::abort();
  const int quiet = open("/dev/null", O_RDWR);
  dup2(quiet, STDIN_FILENO);
  dup2(quiet, STDOUT_FILENO);
  reset_settings();
  LevelState& lvl = level();
  lvl.input_path = container_name;
  lvl.input_size = int64_t(size);
  lvl.input = std::fopen(container_name, "rb");
  if (!lvl.input) std::abort();
  std::string stored_name;
  if (size < 7 || !probe_container_header(lvl.input, lvl.input_path, stored_name)) end_child(0);
  lvl.output_path = restored_name;
  lvl.output = std::fopen(restored_name, "wb");
  if (!lvl.output) std::abort();
  allocate_work_buffers(lvl);
  lvl.mode = RunMode::restore;
  lvl.body_method = 0;
  run().top_output_path = lvl.output_path;
  run().start_tick = tick_ms();
  run_restore();
  end_child(0);
}

bool documented_restore_exit(int code) { return code == 0 || code == 1 || code == 3 || code == 4; }

// Everything the child left; temporary files are a finding, the rest is
// cleared for the next input.
std::string clear_directory() {
  std::string leftovers;
  DIR* dir = opendir(harness.dir.c_str());
  if (!dir) std::abort();
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.rfind("~temp", 0) == 0) leftovers += name + " ";
    unlink((harness.dir + "/" + name).c_str());
  }
  closedir(dir);
  return leftovers;
}

void write_container(const std::vector<uint8_t>& container) {
  FILE* file = std::fopen((harness.dir + "/" + container_name).c_str(), "wb");
  if (!file || std::fwrite(container.data(), 1, container.size(), file) != container.size() || std::fclose(file) != 0)
    std::abort();
}

}  // namespace

extern "C" void __wrap_exit(int status) {
  if (harness.in_child) end_child(status);
  __real_exit(status);
}

void restore_in_child(const std::vector<uint8_t>& container) {
  set_up_once();
  write_container(container);
  *harness.report = ChildReport{};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) restore_as_the_program_does(container.size());
  int status = 0;
  // libFuzzer's timers interrupt the wait.
  pid_t waited = 0;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) std::abort();
  if (!harness.report->ended) {
    std::fprintf(stderr, "restore ended without exit(): %s %d\n", WIFSIGNALED(status) ? "signal" : "status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    std::abort();
  }
  std::memcpy(__start___sancov_cntrs, harness.counters, counter_bytes());
  const std::string leftovers = clear_directory();
  if (!documented_restore_exit(harness.report->exit_code)) {
    std::fprintf(stderr, "restore ended with undocumented exit code %d\n", harness.report->exit_code);
    std::abort();
  }
  if (!leftovers.empty()) {
    std::fprintf(stderr, "restore left temporary files: %s\n", leftovers.c_str());
    std::abort();
  }
}

std::vector<uint8_t> container_with_record(uint8_t type, const uint8_t* data, size_t size) {
  static const uint8_t header[] = {'T', 'R', 'X', 0, 4, 7, 0, 'f', 0};
  std::vector<uint8_t> container(header, header + sizeof header);
  if (size == 0) return container;
  container.push_back(uint8_t(data[0] | 1));
  container.push_back(type);
  container.insert(container.end(), data + 1, data + size);
  return container;
}
