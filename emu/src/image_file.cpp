/*
 * Provides the POSIX file operations used by the media images. They cover positioned whole-buffer
 * reads and writes, a size check that moves a mismatched image aside, a temporary file created
 * beside a target, and a bounded read of a small file. ReadAll and WriteAll share one loop, which
 * resumes after short transfers and EINTR. Failures are thrown as std::system_error through
 * ThrowErrno or reported through return values and errno, depending on the function.
 */
#include "image_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vlyn::emu {

void ThrowErrno(const std::string& what, const std::filesystem::path& path) {
  // errno is read when the exception is built, so this must be called straight after the failing
  // call, before anything else can change errno.
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

namespace {

// Repeats `io` (pread or pwrite) until all `size` bytes at `offset` have moved.
template <class Byte, class Io>
bool MoveAll(Io io, int fd, Byte* data, size_t size, uint64_t offset) {
  while (size > 0) {
    // pread and pwrite leave the descriptor's file offset unchanged.
    ssize_t done = io(fd, data, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    // A result of 0 (end of file, or nothing written) counts as failure, so the loop cannot spin
    // without progress.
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
    // A missing image yields false so that the caller can start a fresh one; any other stat error
    // throws.
    if (errno != ENOENT) ThrowErrno("cannot examine", image);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) == size) return true;
  // Another size: keep the old image aside rather than destroying it.
  std::filesystem::path old = image;
  old += ".old";
  // rename replaces an existing .old file.
  if (::rename(image.c_str(), old.c_str()) != 0) ThrowErrno("cannot move aside", image);
  return false;
}

int CreateTempBeside(const std::filesystem::path& target, std::filesystem::path* temp) {
  std::string name = target.string() + ".new-XXXXXX";
  // mkostemp fills in the XXXXXX within name itself, which is why name is a writable string;
  // O_CLOEXEC keeps the descriptor out of executed children.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  const int saved = errno;
  *temp = name;
  // This widens the 0600 that mkostemp gives. errno is restored so that a failing mkostemp's errno
  // is what the caller sees.
  if (fd >= 0) ::fchmod(fd, 0644);
  errno = saved;
  return fd;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, uint64_t maxBytes,
                                         SmallFileError* error, std::string* reason) {
  auto fail = [&](SmallFileError why, std::string words) -> std::optional<std::string> {
    *error = why;
    if (reason) *reason = path.filename().string() + " " + words;
    return std::nullopt;
  };
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail(SmallFileError::kMissing, "does not exist");
    return fail(SmallFileError::kUnreadable, std::string("cannot be opened: ") + strerror(errno));
  }
  struct stat st {};
  // fstat checks the opened file itself; open followed any symbolic link, so a link to a regular
  // file passes.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(SmallFileError::kNotRegular, "is not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(SmallFileError::kTooLarge, "is larger than " + std::to_string(maxBytes) +
                                               " bytes (" + std::to_string(st.st_size) + ")");
  }
  // Read to the end, but never past the limit, in case the file grows.
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return fail(SmallFileError::kUnreadable, "cannot be read");
    }
    if (got == 0) break;
    // Enforces the limit again while reading: if maxBytes is 100 and the file grows to 150 bytes
    // after fstat, the read fails once the total would pass 100.
    if (text.size() + static_cast<size_t>(got) > maxBytes) {
      ::close(fd);
      return fail(SmallFileError::kTooLarge,
                  "is larger than " + std::to_string(maxBytes) + " bytes");
    }
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  *error = SmallFileError::kNone;
  return text;
}

}  // namespace vlyn::emu
