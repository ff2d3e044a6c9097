// Identification of the flash (or card) size of drive 0.
#ifndef VLYN_FLASH_FLASH_SIZES_H
#define VLYN_FLASH_FLASH_SIZES_H

#include <cstdint>

#include "vlyn.h"
#include "vlyn/frame/media_slots.h"

namespace vlyn {

// Decodes the 6-byte answer of the flash-type query: *answerOk = 1 when the
// status (bytes 0-2) is zero; *flashType = the row selected by the device code
// (maker byte 3 non-zero) or the capacity in 4 MiB units (maker byte zero), 36
// when neither is listed. The row is written whatever the status says.
void DecodeFlashTypeAnswer(const uint8_t answer[6], uint32_t* answerOk, uint32_t* flashType);

// Sends the flash-type query for `drive` and decodes its answer. Returns 1 when
// the packet was sent and the answer read, 0 otherwise (nothing is written).
int QueryFlashType(unsigned char drive, uint32_t* answerOk, uint32_t* flashType);

// The row for a card of `sectors` 512-byte sectors; 36 above 512 MiB, including
// every size of 4 GiB and more.
uint32_t FlashTypeFromSectors(uint64_t sectors);

// VlynGetFlashSizes for the drive described by `slot`, without the lock.
ACCESS_DEVICE_STATUS GetFlashSizesFor(const MediaSlot& slot, unsigned long* flashType,
                                      unsigned long* failed);

}  // namespace vlyn

#endif  // VLYN_FLASH_FLASH_SIZES_H
