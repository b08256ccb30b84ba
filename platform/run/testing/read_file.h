// The whole content of a file on disk, for tests that look at what the
// program left behind: a table, the index file, error.log. A file that
// cannot be read gives an empty string.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::run::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace platform::run::testing
