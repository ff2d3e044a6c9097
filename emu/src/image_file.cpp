#include "image_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vlyn::emu {

void ThrowErrno(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

namespace {

// Repeats `io` (pread or pwrite) until all `size` bytes at `offset` have moved.
template <class Byte, class Io>
bool MoveAll(Io io, int fd, Byte* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t done = io(fd, data, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

}  // namespace

bool ReadAll(int fd, uint8_t* data, size_t size, uint64_t offset) {
  return MoveAll(::pread, fd, data, size, offset);
}

bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  return MoveAll(::pwrite, fd, data, size, offset);
}

bool KeepImageOfSize(const std::filesystem::path& image, uint64_t size) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) {
    if (errno != ENOENT) ThrowErrno("cannot examine", image);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) == size) return true;
  // Another size: keep the old image aside rather than destroying it.
  std::filesystem::path old = image;
  old += ".old";
  if (::rename(image.c_str(), old.c_str()) != 0) ThrowErrno("cannot move aside", image);
  return false;
}

int CreateTempBeside(const std::filesystem::path& target, std::filesystem::path* temp) {
  std::string name = target.string() + ".new-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  const int saved = errno;
  *temp = name;
  if (fd >= 0) ::fchmod(fd, 0644);
  errno = saved;
  return fd;
}

}  // namespace vlyn::emu
