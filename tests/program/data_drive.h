// The player's data drive as the flash holds it, for the end-to-end tests: the
// drive assembled from flash.img, a file copied onto it with mtools and the
// changed sectors put back into the flash, and the file read back.
#ifndef VLYN_TESTS_PROGRAM_DATA_DRIVE_H
#define VLYN_TESTS_PROGRAM_DATA_DRIVE_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "flash_fixture.h"

namespace vlyn::test {

struct DataDrive {
  std::filesystem::path image;  // the whole drive, master boot record first
  uint64_t volumeOffset = 0;    // bytes before the FAT volume (the partition's first sector)
};

// Assembles the drive from the player's flash.img into `name` in the player
// directory. Returns an empty string or what went wrong.
std::string AssembleDrive(const ProgramPlayer& player, const std::string& name, DataDrive* drive);

// Copies a file named `name` holding `content` onto the drive's volume with
// mcopy and writes the sectors that changed back into flash.img (the
// connection must be closed): into the physical block of their logical block,
// or into a free block of the same zone, in data form, for a logical block the
// flash does not hold yet. Returns an empty string or what went wrong.
std::string CopyOntoFlash(const ProgramPlayer& player, const DataDrive& drive,
                          const std::string& name, const std::string& content);

// The content of file `name` on the volume (mtype), or what went wrong.
std::string ReadFromDrive(const DataDrive& drive, const std::string& name);

}  // namespace vlyn::test

#endif  // VLYN_TESTS_PROGRAM_DATA_DRIVE_H
