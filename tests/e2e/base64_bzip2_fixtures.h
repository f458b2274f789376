#pragma once
// Fixtures shared by the Base64 and bZip2 end-to-end tests: short names for
// hand-made container pieces, libbzip2 streams, and a scan/restore round trip of one
// input file in a sandbox.
#include <bzlib.h>
#include <gtest/gtest.h>

#include "sandbox.h"

namespace b64bz2 {

inline Bytes vli(uint64_t v) { return vli_bytes(v); }

// Header of a container with an uncompressed body.
inline Bytes container_header(const std::string& name) { return trx_header(0, name); }

inline Bytes bz2(const Bytes& data, int level = 9) {
  unsigned size = unsigned(data.size() + data.size() / 100 + 700);
  Bytes out(size, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), unsigned(data.size()),
                                     level, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

struct Tarnelized {
  RunResult scan;
  Bytes container;
};

// Scans `input` stored as `name` (whose container is `stem`.trx) with `ini`.
inline Tarnelized tarnelize(const Sandbox& box, const Bytes& input, const std::string& ini,
                            const std::string& name, const std::string& stem) {
  box.ini(ini);
  box.write(name, input);
  Tarnelized t;
  t.scan = box.run({name});
  t.container = box.read(stem + ".trx");
  fs::remove(box.path(name));
  return t;
}

// Restores `stem`.trx and checks that `name` comes back exactly, leaving nothing behind.
inline RunResult expect_restores(const Sandbox& box, const Bytes& input, const std::string& name,
                                 const std::string& stem) {
  RunResult r = box.run({stem + ".trx"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(box.read(name) == input) << "restored file differs";
  EXPECT_TRUE(box.temp_files().empty());
  fs::remove(box.path(stem + ".trx"));
  fs::remove(box.path(name));
  return r;
}

}  // namespace b64bz2
