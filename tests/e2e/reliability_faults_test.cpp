// Faults from outside the program: a full file system, CTRL-C at chosen
// moments of a scan and of a restore, and a temporary file that vanishes.
// Each must end with its error code, remove the temporary files and leave the
// input untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "reliability_fixtures.h"

namespace {

// A small tmpfs over the sandbox directory, holding a fresh copy of the
// program: the restored file lands beside the executable, so only this way
// does a restore write into the full file system. Needs root.
class FullFileSystem {
 public:
  FullFileSystem(const Sandbox& box, uint64_t room) : dir_(box.dir()) {
    const uint64_t size = fs::file_size(TARNOSK_EXE) + room;
    const std::string options = "size=" + std::to_string(size);
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) return;
    fs::copy_file(TARNOSK_EXE, dir_ / "tarnosk");
    fs::permissions(dir_ / "tarnosk", fs::perms::owner_all);
  }
  ~FullFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

#define REQUIRE_TMPFS(full) \
  if (!(full).mounted()) GTEST_SKIP() << "mounting a tmpfs needs root"

void expect_disk_full(const RunResult& r) {
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR 3: There is not enough space on disk")) << r.out;
}

class DiskFull : public ::testing::TestWithParam<int> {};

TEST_P(DiskFull, ContainerThatDoesNotFitIsRemoved) {
  Sandbox box;
  FullFileSystem full(box, 1 << 20);
  REQUIRE_TMPFS(full);
  box.ini("Compression_Method=" + std::to_string(GetParam()) + "\n");
  const Bytes input = random_bytes(600000, 1);
  box.write("in.bin", input);
  expect_disk_full(box.run({"in.bin"}));
  EXPECT_FALSE(box.exists("in.trx"));
  EXPECT_TRUE(box.temp_files().empty());
  EXPECT_TRUE(box.read("in.bin") == input);
}

TEST_P(DiskFull, RestoredFileThatDoesNotFitIsRemoved) {
  Bytes container;
  const Bytes input = text_bytes(3000000) + random_bytes(200000, 2);
  {
    Sandbox maker;
    maker.ini("Compression_Method=" + std::to_string(GetParam()) + "\n");
    maker.write("in.bin", input);
    ASSERT_EQ(maker.run({"in.bin"}).exit_code, 2);
    container = maker.read("in.trx");
  }
  Sandbox box;
  FullFileSystem full(box, container.size() + (1 << 20));
  REQUIRE_TMPFS(full);
  box.ini("");
  box.write("in.trx", container);
  expect_disk_full(box.run({"in.trx"}));
  EXPECT_FALSE(box.exists("in.bin"));
  EXPECT_TRUE(box.temp_files().empty());
  EXPECT_TRUE(box.read("in.trx") == container);
}

INSTANTIATE_TEST_SUITE_P(EveryBodyMethod, DiskFull, ::testing::Values(0, 1, 2));

// The container has room, the temporary files in the working directory do
// not: the unpacked data of a large nested stream fills the file system.
TEST(DiskFullTemporary, ScanWhoseTemporaryFilesDoNotFitRemovesEverything) {
  Sandbox outside;
  Sandbox box;
  FullFileSystem full(box, 300000);
  REQUIRE_TMPFS(full);
  box.ini("Compression_Method=0\n");
  const Bytes input = gzip_member(gzip_member(text_bytes(4000000)));
  outside.write("in.bin", input);
  expect_disk_full(box.run({outside.path("in.bin").string()}));
  EXPECT_FALSE(outside.exists("in.trx"));
  EXPECT_TRUE(box.temp_files().empty());
  EXPECT_TRUE(outside.read("in.bin") == input);
}

// Streams inside streams, so that a run spends time at depths 0, 1 and 2 and
// the container grows for a while: enough for every moment below to happen.
Bytes nested_input() {
  Bytes input;
  for (int i = 0; i < 16; ++i) {
    const Bytes entry = zip_archive({{"t.txt", text_bytes(150000 + size_t(i))},
                                     {"g.gz", gzip_member(text_bytes(80000 + size_t(i)))}});
    input += gzip_member(entry) + random_bytes(40000, unsigned(i));
  }
  return input;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Temporary file names are "~temp", two instance digits, six level digits,
// then ".dat" (marker), "k.dat" (working file k) or "1.dat_" (nested output).
bool any_temp_file(const Sandbox& box, const std::string& level_digits, const std::string& tail) {
  for (const std::string& name : box.temp_files())
    if (name.size() == 13 + tail.size() && name.compare(7, 6, level_digits) == 0 && name.compare(13, tail.size(), tail) == 0)
      return true;
  return false;
}

uint64_t size_of(const Sandbox& box, const std::string& name) {
  std::error_code ec;
  const uint64_t size = fs::file_size(box.path(name), ec);
  return ec ? 0 : size;
}

struct Moment {
  const char* name;
  std::function<bool(const Sandbox&)> reached;
};

// Starts the program and, once `moment` is reached, acts on it; the run must
// still be going then, or the case proves nothing.
RunResult act_at(const Sandbox& box, const std::string& arg, const Moment& moment,
                 const std::function<void(pid_t)>& act) {
  const pid_t pid = box.start({arg});
  bool acted = false;
  while (!has_exited(pid)) {
    if (moment.reached(box)) {
      act(pid);
      acted = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const RunResult r = box.finish(pid);
  EXPECT_TRUE(acted) << "the run ended before " << moment.name << "\n" << r.out;
  return r;
}

// From the first file a run creates to deep recursion and a growing output.
std::vector<Moment> moments(const std::string& output) {
  return {
      {"the first level's files exist", [](const Sandbox& b) { return !b.temp_files().empty(); }},
      {"a nested level runs", [](const Sandbox& b) { return any_temp_file(b, "000001", ".dat"); }},
      {"two levels are nested", [](const Sandbox& b) { return any_temp_file(b, "000002", ".dat"); }},
      {"the output has grown", [output](const Sandbox& b) { return size_of(b, output) > 400000; }},
  };
}

void expect_interrupted(const Sandbox& box, const RunResult& r) {
  EXPECT_EQ(r.exit_code, 13) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR 13: CTRL-C detected")) << r.out;
  EXPECT_TRUE(box.temp_files().empty()) << box.temp_files().front();
}

const auto interrupt = [](pid_t pid) { kill(pid, SIGINT); };

// Runs `input` (kept as `name`) once per moment and interrupts it there; the
// file the user gave must come through untouched.
void interrupt_at_every_moment(const std::string& name, const Bytes& input, const std::string& ini,
                               const std::string& output) {
  for (const Moment& moment : moments(output)) {
    SCOPED_TRACE(moment.name);
    Sandbox box;
    box.ini(ini);
    box.write(name, input);
    expect_interrupted(box, act_at(box, name, moment, interrupt));
    EXPECT_TRUE(box.read(name) == input);
  }
}

TEST(CtrlC, DuringAScanRemovesEveryTemporaryFile) {
  interrupt_at_every_moment("in.bin", nested_input(), "Compression_Method=0\n", "in.trx");
}

TEST(CtrlC, DuringARestoreRemovesEveryTemporaryFile) {
  Sandbox maker;
  maker.ini("Compression_Method=2\n");
  maker.write("in.bin", nested_input());
  ASSERT_EQ(maker.run({"in.bin"}).exit_code, 0);
  interrupt_at_every_moment("in.trx", maker.read("in.trx"), "", "in.bin");
}

// The nested container of a stream is written to a temporary file and copied
// into the output afterwards; removed in between, it is error 4.
TEST(VanishedTemporaryFile, IsErrorFour) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  const Bytes input = nested_input();
  box.write("in.bin", input);
  const Moment nested_output_exists{"a nested output exists",
                                    [](const Sandbox& b) { return any_temp_file(b, "000000", "1.dat_"); }};
  const RunResult r = act_at(box, "in.bin", nested_output_exists, [&box](pid_t) {
    for (const std::string& name : box.temp_files())
      if (name.size() == 19 && name.back() == '_') fs::remove(box.path(name));
  });
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR 4: Temporary file ~temp")) << r.out;
  EXPECT_TRUE(contains(r.out, "1.dat disappeared")) << r.out;
  EXPECT_TRUE(box.temp_files().empty());
  EXPECT_TRUE(box.read("in.bin") == input);
}

}  // namespace
