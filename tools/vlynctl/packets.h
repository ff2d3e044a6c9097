// Raw requests that vlynctl sends itself through the library's transport
// exports (VlynDDWrite / VlynDDRead): the player's information list and NAND
// page reads, for what the library's operations do not hand out (the pages of
// a dump, the block tags behind the scan summary).
#ifndef VLYNCTL_PACKETS_H
#define VLYNCTL_PACKETS_H

#include <cstdint>

namespace vlynctl {

inline constexpr uint32_t kRawPageBytes = 528;
inline constexpr uint32_t kDataBytes = 512;
// The library's transfer buffer holds 4096 bytes: at most 7 raw pages a read.
inline constexpr uint32_t kMaxPagesPerRead = 7;

uint32_t Get24(const unsigned char* p);

// The DCC version (type-1 entry of the information list; 0 when absent).
bool QueryDccVersion(uint32_t* version);

// Reads `count` raw 528-byte pages (count <= kMaxPagesPerRead, all within one
// block) starting at page `page` into `out`.
bool ReadRawPages(uint32_t dccVersion, uint32_t page, uint32_t count, unsigned char* out);

}  // namespace vlynctl

#endif  // VLYNCTL_PACKETS_H
