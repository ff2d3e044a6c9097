/*
 * Builds S-record text and binary fixtures for the file-set tests. SRecord does all the S-record
 * encoding: the count, the upper-case hex bytes and the checksum. S1, S0 and S9Version only lay
 * out address and data bytes before handing them to it. BreakChecksum changes a finished record's
 * last digit, and Bytes turns text into a byte vector. TaggedBinary builds a binary whose version
 * tag sits at a fixed distance from the end.
 */
#include "srec_fixtures.h"

#include <cstdio>
#include <cstring>

namespace vlyn::test {

namespace {
// Writes two upper-case hex digits for the byte. The buffer of 3 holds those two digits and the
// terminator snprintf appends.
std::string Hex(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}
}  // namespace

std::string SRecord(char kind, const std::vector<uint8_t>& addressAndData) {
  // The count covers the address and data bytes plus the checksum byte, so S1(0, {1, 2, 3}) gets 5
  // + 1 = 6. The cast wraps once more than 254 bytes are passed.
  const uint8_t count = static_cast<uint8_t>(addressAndData.size() + 1);
  std::string out = std::string("S") + kind + Hex(count);
  uint8_t sum = count;
  for (uint8_t b : addressAndData) {
    out += Hex(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  // The checksum is the one's complement of the low byte of the count plus every byte. For
  // "S1060000010203F3": 06+00+00+01+02+03 = 0x0C, and 255 - 12 = 0xF3.
  return out + Hex(static_cast<uint8_t>(255 - sum));
}

std::string S1(uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return SRecord('1', bytes);
}

std::string S0(uint8_t type) {
  return SRecord('0', {0x00, type});
}

std::string S9Version(uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  // A two-byte zero address and four big-endian words make 10 bytes, so the count is 0x0B.
  std::vector<uint8_t> bytes{0, 0};
  for (uint16_t w : {w1, w2, w3, w4}) {
    bytes.push_back(static_cast<uint8_t>(w >> 8));
    bytes.push_back(static_cast<uint8_t>(w));
  }
  return SRecord('9', bytes);
}

std::string BreakChecksum(std::string record) {
  char& last = record.back();
  // Any last digit other than '0' becomes '0', and '0' becomes '1'. Either way the checksum digit
  // differs from the correct one.
  last = last == '0' ? '1' : '0';
  return record;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> TaggedBinary(size_t length, uint16_t w1, uint16_t w2, uint16_t w3,
                                  uint16_t w4) {
  std::vector<uint8_t> out(length);
  // The pattern wraps modulo 256.
  for (size_t k = 0; k < length; ++k) out[k] = static_cast<uint8_t>(k * 7 + 1);
  // The tail is the last 15 bytes: 7 letters of "Version", then four words stored low byte first,
  // which is the reverse of the big-endian order in S9Version.
  uint8_t* tail = out.data() + length - 15;
  std::memcpy(tail, "Version", 7);
  const uint16_t words[4] = {w1, w2, w3, w4};
  for (int w = 0; w < 4; ++w) {
    tail[7 + 2 * w] = static_cast<uint8_t>(words[w]);
    tail[8 + 2 * w] = static_cast<uint8_t>(words[w] >> 8);
  }
  return out;
}

}  // namespace vlyn::test
