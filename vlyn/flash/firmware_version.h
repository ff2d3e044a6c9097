// The versions of the firmware files stored on the flash: four 16-bit words in
// spare bytes 6-7 of pages 2-5 of each system file's first block.
#ifndef VLYN_FLASH_FIRMWARE_VERSION_H
#define VLYN_FLASH_FIRMWARE_VERSION_H

#include <cstdint>

#include "vlyn.h"

namespace vlyn {

// Refines every system block (code 3) after the CIS block of `drive` whose
// page 0 carries the magic and whose page 1 carries 'M' and a letter listed
// in `files` to that letter's file code ('P' stays 3). Blocks whose pages
// cannot be read, or that fail the test, keep code 3. Needs a map built by a
// completed scan; without one nothing is done. `files` null: no letters.
void ClassifySystemBlocks(unsigned char drive, const BinaryFilesInformation* files);

// Finds the first block with code `fileCode` from systemAreaStart up to the
// last block and reads its pages 2-5: words 1 and 2 into words12, 3 and 4 into
// words34. Returns 1 when found and read; 0 when there is no such block, the
// pages cannot be read, or no usable map exists (outputs left alone).
int FindSystemFileVersion(unsigned char drive, uint8_t fileCode, VersionPair* words12,
                          VersionPair* words34);

}  // namespace vlyn

#endif  // VLYN_FLASH_FIRMWARE_VERSION_H
