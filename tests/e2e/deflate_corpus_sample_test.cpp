// A sample of the shared corpus (the smallest file of every deflate-bearing
// category) round-trips under each setting the deflate formats depend on.
// The whole corpus under the same settings is bench/deflate/roundtrip.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "sandbox.h"

namespace {

fs::path corpus_root() {
  const char* env = std::getenv("TARNOSK_CORPUS");
  return env ? fs::path(env) : fs::path("/work/corpus");
}

// Smallest file per category, read from the corpus manifest.
std::vector<fs::path> sample_files() {
  const std::vector<std::string> categories = {"gz", "zip", "png", "pdf", "swf", "zlib-raw", "nested"};
  std::map<std::string, std::pair<uint64_t, std::string>> smallest;
  std::istringstream manifest(read_file(corpus_root() / "MANIFEST.tsv"));
  std::string line;
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string path, size, sha, category;
    std::getline(fields, path, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, sha, '\t');
    std::getline(fields, category, '\t');
    const uint64_t bytes = std::stoull(size);
    auto it = smallest.find(category);
    if (bytes > 0 && (it == smallest.end() || bytes < it->second.first)) smallest[category] = {bytes, path};
  }
  std::vector<fs::path> files;
  for (const std::string& c : categories)
    if (smallest.count(c)) files.push_back(corpus_root() / smallest[c].second);
  return files;
}

TEST(DeflateCorpusSample, RoundTripsUnderEverySetting) {
  if (!fs::exists(corpus_root() / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << corpus_root();
  // The scan modes run with an uncompressed body to keep the test quick; the
  // bench covers each of them with the default body compression.
  const std::vector<std::string> settings = {
      "",
      "Compression_Method=1\n",
      "Compression_Method=0\n",
      "Compression_Method=0\nIntense_Mode=on\n",
      "Compression_Method=0\nBrute_Mode=on\n",
      "Compression_Method=0\nPDF_BMP_Mode=on\n",
      "Compression_Method=0\nMaximal_Recursion_Depth=0\n",
  };
  for (const fs::path& file : sample_files()) {
    const Bytes original = read_file(file);
    for (const std::string& ini : settings) {
      Sandbox box;
      box.ini(ini);
      box.write("in.bin", original);
      const RunResult scan = box.run({"in.bin"});
      ASSERT_LE(scan.exit_code, 2) << file << " " << ini << scan.out;
      fs::remove(box.path("in.bin"));
      const RunResult restore = box.run({"in.trx"});
      EXPECT_EQ(restore.exit_code, 0) << file << " " << ini << restore.out;
      EXPECT_TRUE(box.read("in.bin") == original) << file << " " << ini;
      EXPECT_TRUE(box.temp_files().empty()) << file << " " << ini;
    }
  }
}

}  // namespace
