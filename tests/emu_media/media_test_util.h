// Small helpers shared by the media model tests.
#ifndef VLYN_TESTS_EMU_MEDIA_UTIL_H
#define VLYN_TESTS_EMU_MEDIA_UTIL_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "test_bytes.h"

namespace vlyn::test {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Creates or truncates the file, so afterwards it holds exactly these bytes.
inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vlyn::test

#endif  // VLYN_TESTS_EMU_MEDIA_UTIL_H
