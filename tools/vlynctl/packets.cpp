/*
 * Builds raw request packets for the library's transport, sends each with VlynDDWrite and reads
 * the answer with VlynDDRead. QueryDccVersion picks one entry out of a list answer. ReadRawPages
 * asks for whole 528-byte pages and copies them out without the padding of the 64-byte read.
 */
#include "packets.h"

#include <cstring>

#include "vlyn.h"

namespace vlynctl {

// Little-endian 24-bit value: bytes 01 02 03 give 0x030201.
uint32_t Get24(const unsigned char* p) {
  return p[0] | p[1] << 8 | uint32_t(p[2]) << 16;
}

bool QueryDccVersion(uint32_t* version) {
  unsigned char packet[3] = {0x03, 0x00, 0x00};
  unsigned char answer[64] = {};
  if (!VlynDDWrite(packet, sizeof packet) || !VlynDDRead(answer, sizeof answer)) return false;
  uint32_t count = Get24(answer);
  // The answer starts with a 24-bit entry count, and each entry is 6 bytes from offset 3 (type,
  // then value). The cap of 10 makes the last entry end at byte 3 + 6*10 = 63, inside the 64-byte
  // answer.
  if (count > 10) count = 10;
  *version = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (Get24(answer + 3 + 6 * i) == 1) {
      *version = Get24(answer + 6 + 6 * i);
      break;
    }
  }
  return true;
}

bool ReadRawPages(uint32_t dccVersion, uint32_t page, uint32_t count, unsigned char* out) {
  if (count == 0 || count > kMaxPagesPerRead) return false;
  const uint32_t address = page * kDataBytes;
  // The read is rounded up to 64-byte units. For 7 pages that is 3696 bytes, so 58 units and 3712
  // bytes are read into the 3760-byte buffer.
  const uint32_t units = (kRawPageBytes * count + 63) / 64;
  unsigned char packet[21] = {0x03, 0x01,
                              static_cast<unsigned char>(dccVersion > 0x100 ? 0x80 : 0)};
  for (int i = 0; i < 4; ++i) packet[3 + i] = static_cast<unsigned char>(address >> (8 * i));
  packet[9] = kRawPageBytes & 0xFF;
  packet[10] = kRawPageBytes >> 8;
  for (int i = 0; i < 3; ++i) {
    packet[12 + i] = static_cast<unsigned char>(count >> (8 * i));
    packet[15 + i] = static_cast<unsigned char>(units >> (8 * i));
  }
  unsigned char buffer[kMaxPagesPerRead * kRawPageBytes + 64];
  if (!VlynDDWrite(packet, sizeof packet) || !VlynDDRead(buffer, units * 64)) return false;
  std::memcpy(out, buffer, size_t(count) * kRawPageBytes);
  return true;
}

}  // namespace vlynctl
