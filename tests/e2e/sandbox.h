/*
 * Runs the program as a child process and hands its exit code and output back to a test. `start`
 * forks with the three standard streams redirected to files in the sandbox directory, and `finish`
 * waits for that process, collects the files and deletes them; `run` is the two in a row. Kept
 * apart, they let a test act on a live process or have several going at once. The free functions
 * at the end build container bytes and repeatable filler data.
 */
#pragma once
// A fresh directory holding a copy of the program and its own INI file, so
// every end-to-end case sees the program as a user would: the INI beside the
// executable, temporary files in the working directory, answers on stdin.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Bytes = std::string;

struct RunResult {
  // 128 plus the signal number if a signal ended the program, so death by SIGINT shows as 130 and
  // differs from an exit code the program chose itself.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, just as an empty file does; `exists` tells
// the two apart.
inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "tarnosk-e2e-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    exe_ = dir_ / "tarnosk";
    std::error_code ec;
    fs::create_hard_link(TARNOSK_EXE, exe_, ec);
    // Hard links cannot cross file systems, so a temporary directory on another one gets a real
    // copy.
    if (ec) fs::copy_file(TARNOSK_EXE, exe_);
  }
  ~Sandbox() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path path(const std::string& name) const { return dir_ / name; }
  void ini(const std::string& text) const { write_file(dir_ / "tarnosk.ini", text); }
  void write(const std::string& name, const Bytes& bytes) const { write_file(dir_ / name, bytes); }
  Bytes read(const std::string& name) const { return read_file(dir_ / name); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  // Names of leftover temporary files in the working directory.
  std::vector<std::string> temp_files(const fs::path& where = {}) const {
    std::vector<std::string> names;
    // Only names beginning with "~temp" count, so the redirected stream files, which begin with a
    // dot, never show up as leftovers.
    for (const auto& entry : fs::directory_iterator(where.empty() ? dir_ : where))
      if (entry.path().filename().string().rfind("~temp", 0) == 0) names.push_back(entry.path().filename());
    return names;
  }

  // Runs the program with `args` in `cwd` (the sandbox by default), feeding
  // `input` on stdin.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const fs::path& cwd = {}) const {
    const pid_t pid = start(args, input, cwd);
    return finish(pid);
  }

  pid_t start(const std::vector<std::string>& args, const std::string& input = "", const fs::path& cwd = {}) const {
    static int counter = 0;
    // Process id and counter together give each run its own stream files, even when several share
    // this directory.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    const fs::path in = dir_ / (".stdin-" + tag), out = dir_ / (".stdout-" + tag), err = dir_ / (".stderr-" + tag);
    write_file(in, input);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child leaves through _exit on failure, which skips the test process's exit handlers.
      // Codes 124, 125 and 126 stand for a failed redirect, chdir and exec.
      if (chdir((cwd.empty() ? dir_ : cwd).c_str()) != 0) _exit(125);
      redirect(in, STDIN_FILENO, O_RDONLY);
      redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
      redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
      std::vector<char*> argv;
      std::string exe = exe_.string();
      argv.push_back(exe.data());
      // execv wants writable strings, and these copies must stay in place until it is called
      // because argv points into them.
      std::vector<std::string> copies(args);
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(126);
    }
    pending_.push_back({pid, out, err, in});
    return pid;
  }

  RunResult finish(pid_t pid) const {
    RunResult result;
    int status = 0;
    // Blocks until the process ends, so the output files read below are complete.
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (auto& p : pending_) {
      if (p.pid != pid) continue;
      result.out = read_file(p.out);
      result.err = read_file(p.err);
      fs::remove(p.out);
      fs::remove(p.err);
      fs::remove(p.in);
    }
    return result;
  }

 private:
  struct Pending {
    pid_t pid;
    fs::path out, err, in;
  };

  static void redirect(const fs::path& file, int fd, int flags) {
    const int opened = open(file.c_str(), flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0) _exit(124);
    close(opened);
  }

  fs::path dir_;
  fs::path exe_;
  // Mutable because `start` and `finish` are const, which lets helpers take a const Sandbox.
  mutable std::vector<Pending> pending_;
};

// Pieces of hand-made containers.
inline Bytes vli_bytes(uint64_t v) {
  Bytes out;
  // Seven bits per byte, lowest first, with the top bit set while more follow. The subtraction
  // gives each value a single encoding: 128 becomes 80 00, 300 becomes AC 01, and two bytes reach
  // up to 16511.
  while (v >= 128) {
    out.push_back(char((v & 127) | 128));
    v = (v >> 7) - 1;
  }
  out.push_back(char(v));
  return out;
}

// The version needs its explicit length because it begins with a zero byte, and the method is
// stored as a raw byte, not a digit.
inline Bytes trx_header(int method, const std::string& stored_name, const Bytes& version = Bytes("\0\4\7", 3)) {
  return "TRX" + version + char(method) + stored_name + '\0';
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Deterministic filler: text-like or incompressible bytes.
inline Bytes random_bytes(size_t n, unsigned seed) {
  Bytes b(n, '\0');
  // A xorshift state of zero would stay zero forever, hence seed + 1, so that seed 0 works too.
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b[i] = char(x >> 56);
  }
  return b;
}

inline Bytes text_bytes(size_t n) {
  Bytes b;
  // The numbers run 0, 7919, 5831 and do not repeat within the first 10007 lines. The final cut
  // may fall inside a line, and a shorter result is always a prefix of a longer one.
  for (unsigned i = 0; b.size() < n; ++i) b += "line " + std::to_string(i * 7919u % 10007u) + " of some text\n";
  b.resize(n);
  return b;
}
