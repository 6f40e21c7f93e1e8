#pragma once
// The Firefox-family profile files that a real browser wrote
// (tests/data/firefox-profile), whose databases are kept gzipped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace tabfinch::test {

inline const std::filesystem::path FIREFOX_FIXTURES =
    std::filesystem::path(TABFINCH_SOURCE_DIR) / "tests/data/firefox-profile";

// Unpacks the gzipped `source` to `target`.
inline void gunzip(const std::filesystem::path& source, const std::filesystem::path& target) {
  gzFile in = gzopen(source.string().c_str(), "rb");
  ASSERT_NE(in, nullptr) << source;
  std::ofstream out(target, std::ios::binary);
  char buffer[65536];
  int read = 0;
  while ((read = gzread(in, buffer, sizeof buffer)) > 0) out.write(buffer, read);
  ASSERT_EQ(read, 0) << source;
  gzclose(in);
}

}  // namespace tabfinch::test
