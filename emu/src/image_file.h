// File access shared by the media models: whole transfers at an offset, the
// old-image rule, and temporary files that are renamed into place.
#ifndef VLYN_EMU_IMAGE_FILE_H
#define VLYN_EMU_IMAGE_FILE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vlyn::emu {

// Throws std::system_error for errno, saying `what` about `path`.
[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& path);

// Reads or writes all `size` bytes at `offset` of `fd`, retrying interrupted and
// partial calls. False on an error or at the end of the file.
bool ReadAll(int fd, uint8_t* data, size_t size, uint64_t offset);
bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset);

// True when `image` exists with `size` bytes. An image of another size is
// renamed to "<image>.old" (replacing an earlier one); false then and when there
// is no image. Throws std::system_error when the image cannot be examined or
// moved aside.
bool KeepImageOfSize(const std::filesystem::path& image, uint64_t size);

// Creates an empty file (mode 0644) beside `target`, named "<target>.new-"
// followed by six unique characters, and sets *temp to its name. Returns its
// descriptor, or -1 with errno set.
int CreateTempBeside(const std::filesystem::path& target, std::filesystem::path* temp);

// Why ReadSmallFile gave no text.
enum class SmallFileError { kNone, kMissing, kNotRegular, kTooLarge, kUnreadable };

// The whole content of `path` when it is a regular file (or a link to one) of
// at most `maxBytes` bytes. The open never blocks, so a FIFO or a device is
// refused without being read. Otherwise no value, *error says why and *reason
// (when given) says it in words.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, uint64_t maxBytes,
                                         SmallFileError* error, std::string* reason = nullptr);

}  // namespace vlyn::emu

#endif  // VLYN_EMU_IMAGE_FILE_H
