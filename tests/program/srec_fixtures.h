// Small S-record and binary fixtures for the file-set tests.
#ifndef VLYN_TESTS_PROGRAM_SREC_FIXTURES_H
#define VLYN_TESTS_PROGRAM_SREC_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vlyn::test {

// One record "S<kind>" with the count, the given address and data bytes and a
// correct checksum (upper-case hex, no line end).
std::string SRecord(char kind, const std::vector<uint8_t>& addressAndData);

// An S1 record at a 16-bit address.
std::string S1(uint16_t address, const std::vector<uint8_t>& data);

// An S0 record selecting memory type `type` (fourth address digit).
std::string S0(uint8_t type);

// An S9 record with count 0x0B carrying w1..w4.
std::string S9Version(uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4);

// The same record with its checksum byte off by one.
std::string BreakChecksum(std::string record);

std::vector<uint8_t> Bytes(const std::string& text);

// A binary of `length` bytes (a counting pattern) whose last 15 bytes are the
// "Version" tag with w1..w4.
std::vector<uint8_t> TaggedBinary(size_t length, uint16_t w1, uint16_t w2, uint16_t w3,
                                  uint16_t w4);

}  // namespace vlyn::test

#endif  // VLYN_TESTS_PROGRAM_SREC_FIXTURES_H
