// Byte helpers shared by the tests: a deterministic pattern and little-endian
// fields read from and written into byte vectors.
#ifndef VLYN_TESTS_TEST_BYTES_H
#define VLYN_TESTS_TEST_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlyn::test {

// `size` bytes that differ from seed to seed and from page to page (no run of
// equal bytes, never all 0x00 or all 0xFF).
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Little-endian fields of `size` bytes (1 to 4) at `at`.
inline uint32_t GetLe(const std::vector<uint8_t>& bytes, size_t at, unsigned size) {
  uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= uint32_t{bytes.at(at + i)} << (8 * i);
  return value;
}
inline uint32_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
  return GetLe(bytes, at, 2);
}
inline uint32_t Get24(const std::vector<uint8_t>& bytes, size_t at) {
  return GetLe(bytes, at, 3);
}
inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return GetLe(bytes, at, 4);
}

inline void PutLe(std::vector<uint8_t>& bytes, size_t at, unsigned size, uint32_t value) {
  for (unsigned i = 0; i < size; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}
inline void Put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  PutLe(bytes, at, 2, value);
}
inline void Put24(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  PutLe(bytes, at, 3, value);
}
inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  PutLe(bytes, at, 4, value);
}

}  // namespace vlyn::test

#endif  // VLYN_TESTS_TEST_BYTES_H
