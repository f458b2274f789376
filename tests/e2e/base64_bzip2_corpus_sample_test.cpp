// A few small files of the shared corpus's mime, bz2 and nested categories
// round-trip with their streams claimed, under the settings these formats
// depend on. The whole categories are bench/mime_bz2/run.sh.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sandbox.h"

namespace {

fs::path corpus_root() {
  const char* env = std::getenv("TARNOSK_CORPUS");
  return env ? fs::path(env) : fs::path("/work/corpus");
}

struct SampleFile {
  const char* path;
  const char* claimed;  // summary line of the scan
};

TEST(Base64Bzip2CorpusSample, RoundTripsUnderEverySetting) {
  const SampleFile files[] = {
      {"bz2/multi-stream.bz2", "bZip2 streams: 2/2\n"},
      {"mime/base64-64col.eml", "Base64 streams: 1/1\n"},
      {"mime/archives.eml", "Base64 streams: 3/3\n"},
  };
  const std::string settings[] = {"", "Minimal_Size=100\n", "Minimal_Size=0\nCompression_Method=1\n",
                                  "Compression_Method=0\nMaximal_Recursion_Depth=0\n"};
  for (const SampleFile& f : files) {
    const fs::path file = corpus_root() / f.path;
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus file " << file;
    const Bytes original = read_file(file);
    for (const std::string& ini : settings) {
      SCOPED_TRACE(std::string(f.path) + " " + ini);
      Sandbox box;
      box.ini(ini);
      box.write("in.bin", original);
      const RunResult scan = box.run({"in.bin"});
      EXPECT_EQ(scan.exit_code, 0) << scan.out;
      EXPECT_TRUE(contains(scan.out, f.claimed)) << scan.out;
      fs::remove(box.path("in.bin"));
      const RunResult restore = box.run({"in.trx"});
      EXPECT_EQ(restore.exit_code, 0) << restore.out;
      EXPECT_TRUE(box.read("in.bin") == original);
    }
  }
}

}  // namespace
