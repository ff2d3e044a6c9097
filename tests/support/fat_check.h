// Checks a FAT volume image with tools written elsewhere: fsck.fat (dosfstools)
// and mtools. Used by the tests of everything that writes a file system.
#ifndef VLYN_TESTS_FAT_CHECK_H
#define VLYN_TESTS_FAT_CHECK_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace vlyn::test {

// True when fsck.fat, mdir and mcopy are all installed.
bool FatToolsAvailable();

// Runs `fsck.fat -n` on the volume that starts `offset` bytes into `image`,
// lists it with mdir, copies a small file in with mcopy and reads it back.
// The image is changed by the copy. Returns an empty string when every step
// passed and no tool reported anything but an empty volume label; otherwise a
// description of what went wrong with the tools' output.
std::string CheckFatVolume(const std::filesystem::path& image, uint64_t offset = 0);

// Runs only `fsck.fat -n` on the volume that starts `offset` bytes into
// `image`, which stays as it is. Returns an empty string when it reported
// nothing but an empty volume label; otherwise its exit status and output.
std::string FsckFatVolume(const std::filesystem::path& image, uint64_t offset = 0);

// The FAT type fsck.fat reports for the volume ("FAT12", "FAT16", ...), or an
// empty string when it cannot tell.
std::string FatTypeOf(const std::filesystem::path& image, uint64_t offset = 0);

}  // namespace vlyn::test

#endif  // VLYN_TESTS_FAT_CHECK_H
