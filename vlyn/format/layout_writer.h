// The layout writer and the first-zone erase: the two NAND passes of the quick
// format.
#ifndef VLYN_FORMAT_LAYOUT_WRITER_H
#define VLYN_FORMAT_LAYOUT_WRITER_H

#include <cstdint>

namespace vlyn {

class FlashDrive;

// Blocks of the first zone: 256 for flash types 0 and 1, 512 for type 2,
// 1024 for types 3-35; 0 for unknown types.
uint32_t FirstZoneBlocks(uint32_t flashType);

// The data drive's partition size for `flash` as its last block scan left it
// (recorded flash type and system block count) in the mode `useRegistryReserve`
// selects, with the registry's reservation. False when no layout can be
// written: unknown flash type, or a reservation or system block count that
// leaves no usable partition (DataDrivePartitionSize).
bool DataDrivePartitionFor(const FlashDrive& flash, int useRegistryReserve, uint32_t* sectors);

// Erases every free block of the first zone; a block whose erase fails (or is
// not carried out) becomes BLOCK_UNUSABLE and is written over in cleared form
// (zero data, zero spare areas), so that no stale copy of a logical block in it
// is read again. Adds 100 / firstZoneBlocks to the progress per free block.
// Returns false for a drive with no map of a known flash type, and when the
// cleared-form write of a failed block does not go through.
bool EraseFirstZone(unsigned char drive);

// Writes the card information page into the first CIS or free block and the
// data drive's sectors 0 .. lastLayoutSector into free blocks tagged with their
// logical block numbers, reading every sector page back; a block that does not
// read back is retired (erased, BLOCK_UNUSABLE, cleared form) and its logical
// block is written again from its first sector into the next free block.
// Keeps the block-status map and the CIS block up to date. Returns nonzero on
// success and 0 on failure (nothing written when the drive has no usable map or
// the partition size cannot be formed).
int WriteDataDriveLayout(unsigned char drive, int useRegistryReserve);

}  // namespace vlyn

#endif  // VLYN_FORMAT_LAYOUT_WRITER_H
