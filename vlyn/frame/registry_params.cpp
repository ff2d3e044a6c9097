// "TotalKiloBytesReserved": the size of the flash's reserved area in kilobytes,
// converted to whole flash blocks.
#include "vlyn/frame/registry_params.h"

#include <windows.h>

#include <cstdint>

#include "vlyn/frame/packet.h"

namespace vlyn {
namespace {

constexpr const char* kParamsKey = "SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params";
constexpr const char* kReservedValue = "TotalKiloBytesReserved";

// Blocks needed for `kilobytes` with blocks of `blockBytes` (> 0) bytes; 0 when
// the byte count does not fit 32 bits, so no reserved area can be described.
unsigned BlocksFor(uint32_t kilobytes, uint32_t blockBytes) {
  const uint64_t bytes = uint64_t(kilobytes) * 1024u;
  if (bytes > UINT32_MAX) return 0;
  const uint32_t bytes32 = uint32_t(bytes);
  return unsigned(bytes32 / blockBytes + (bytes32 % blockBytes != 0 ? 1u : 0u));
}

}  // namespace

unsigned ReadReservedBlocks(unsigned pageDataBytes, unsigned pagesPerBlock) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParamsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return 0;
  }
  uint8_t data[4] = {};
  DWORD size = sizeof data;
  const LSTATUS status = RegQueryValueExA(key, kReservedValue, nullptr, nullptr, data, &size);
  unsigned result = 0;
  // Only a whole 4-byte number counts; longer values do not fit the buffer and
  // shorter ones are not a DWORD.
  if (status == ERROR_SUCCESS && size == sizeof data) {
    const uint32_t kilobytes = Get32(data);
    // Block size from the low 16 bits of each factor, as a signed 32-bit product.
    const int32_t blockBytes =
        int32_t(uint32_t(pageDataBytes & 0xFFFFu) * uint32_t(pagesPerBlock & 0xFFFFu));
    if (kilobytes != 0 && blockBytes > 0) result = BlocksFor(kilobytes, uint32_t(blockBytes));
  }
  RegCloseKey(key);
  return result;
}

}  // namespace vlyn
