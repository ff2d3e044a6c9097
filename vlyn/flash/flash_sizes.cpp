/*
 * Works out which row of the flash geometry table drive 0 has. For an MMC slot the row comes from
 * the card's sector count. For any other slot the device's flash-type query is sent and its answer
 * is decoded, either by device code or by capacity. VlynGetFlashSizes takes the library lock, puts
 * scratch outputs in place of null pointers and hands slot 0 to GetFlashSizesFor. GetFlashSizesFor
 * sets *failed only when nothing could be sent. When the device answers but cannot identify the
 * flash, the result is the unknown row.
 */
#include "vlyn/flash/flash_sizes.h"

#include "vlyn/flash/geometry.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/packet.h"

namespace vlyn {
namespace {

// Device codes that are not listed give FLASH_TYPE_UNKNOWN (36), which GeometryFor turns into
// null.
uint32_t RowFromDeviceCode(uint8_t code) {
  switch (code) {
    case 0xE6:
      return 3;
    case 0x73:
      return 4;
    case 0x75:
      return 5;
    case 0x76:
      return 7;
    case 0x79:
      return 11;
    default:
      return FLASH_TYPE_UNKNOWN;
  }
}

// Capacity in 4 MiB units: 2, 4, 8, then every multiple of 4 from 12 to 128.
uint32_t RowFromCapacity(uint8_t units) {
  if (units == 2) return 3;
  if (units == 4) return 4;
  if (units == 8) return 5;
  // Each multiple of 4 gives row 3 + units/4: 12 units give row 6, 16 give 7, and 128 give 35, the
  // last row. Values between the multiples, such as 13, are unknown.
  if (units >= 12 && units <= 128 && units % 4 == 0) return 3 + units / 4;
  return FLASH_TYPE_UNKNOWN;
}

}  // namespace

void DecodeFlashTypeAnswer(const uint8_t answer[6], uint32_t* answerOk, uint32_t* flashType) {
  *answerOk = Get24(answer) == 0 ? 1 : 0;
  *flashType = answer[3] != 0 ? RowFromDeviceCode(answer[4]) : RowFromCapacity(answer[4]);
}

int QueryFlashType(unsigned char drive, uint32_t* answerOk, uint32_t* flashType) {
  const NandPacket packet = MakeQueryTypePacket(drive);
  uint8_t answer[6] = {};
  if (!SendCommand(packet.bytes, packet.length, answer, sizeof answer)) return 0;
  DecodeFlashTypeAnswer(answer, answerOk, flashType);
  return 1;
}

uint32_t FlashTypeFromSectors(uint64_t sectors) {
  // Sizes whose byte count does not fit 32 bits are far above 512 MiB.
  if (sectors >= (uint64_t(1) << 23)) return FLASH_TYPE_UNKNOWN;
  // The check above keeps sectors below 2^23, so sectors * 512 stays below 2^32. The shift rounds
  // down: 131072 sectors are 64 MiB, which gives row 7, and 131100 sectors give row 7 as well.
  const uint32_t megabytes = (uint32_t(sectors) * 512u) >> 20;
  // Zero sectors also land here as row 0; the caller then replaces the row with unknown because
  // nothing was identified.
  if (megabytes <= 1) return 0;
  if (megabytes == 2) return 1;
  if (megabytes <= 4) return 2;
  if (megabytes <= 8) return 3;
  if (megabytes <= 16) return 4;
  if (megabytes <= 32) return 5;
  if (megabytes <= 64) return 7;
  if (megabytes <= 128) return 11;
  if (megabytes <= 256) return 19;
  if (megabytes <= 512) return 35;
  return FLASH_TYPE_UNKNOWN;
}

ACCESS_DEVICE_STATUS GetFlashSizesFor(const MediaSlot& slot, unsigned long* flashType,
                                      unsigned long* failed) {
  *failed = 0;
  int sent;
  uint32_t identified = 0;
  if (slot.mediaType == MEDIA_MMC) {
    unsigned long sectors = 0;
    sent = VlynMMCDetectMedia(static_cast<unsigned char>(slot.unitIndex), &sectors, nullptr,
                              nullptr, nullptr);
    *flashType = FlashTypeFromSectors(sectors);
    cardSectors[0] = uint32_t(sectors);
    identified = sectors != 0 ? 1 : 0;
  } else {
    uint32_t row = 0;
    sent = QueryFlashType(0, &identified, &row);
    if (sent) *flashType = row;
  }
  if (!sent) {
    *failed = 1;
    return ACCESS_DEVICE_FAILED;
  }
  if (!identified) *flashType = FLASH_TYPE_UNKNOWN;
  return ACCESS_DEVICE_OK;
}

}  // namespace vlyn

ACCESS_DEVICE_STATUS VlynGetFlashSizes(unsigned long* flashType, unsigned long* failed) {
  unsigned long typeScratch = vlyn::FLASH_TYPE_UNKNOWN;
  unsigned long failedScratch = 0;
  if (flashType == nullptr) flashType = &typeScratch;
  if (failed == nullptr) failed = &failedScratch;
  vlyn::LibraryLockGuard lock;
  if (!lock.held()) {
    *failed = 1;
    return ACCESS_DEVICE_FAILED;
  }
  // Slot 0 is always the one asked about, matching the drive 0 the query is sent for.
  return vlyn::GetFlashSizesFor(vlyn::mediaSlotTable[0], flashType, failed);
}

unsigned char VlynFatPrepareSupported(unsigned char drive) {
  const vlyn::MediaSlot* slot = vlyn::MediaSlotFor(drive);
  if (slot == nullptr) return 0;  // no such drive
  return slot->mediaType == vlyn::MEDIA_MMC ? 0 : 1;
}
