/*
 * Builds the quoted setup command line from a raw registry value, rejecting it before anything is
 * written when the byte count, the terminator or a quote character rules it out.
 */
#include "command_line.h"

#include <cstring>

namespace uninstaller {

bool FormSetupCommandLine(const char* folder, std::size_t folderBytes, char* commandLine,
                          std::size_t commandLineSize) {
  // Cleared first so every false return below leaves an empty string whenever the buffer has room
  // for one.
  if (commandLineSize > 0) {
    commandLine[0] = '\0';
  }
  if (folderBytes > kFolderBufferSize || (folderBytes > 0 && folder == nullptr)) {
    return false;
  }
  const void* end = folderBytes > 0 ? std::memchr(folder, '\0', folderBytes) : nullptr;
  // A value using all 256 bytes with no zero filled the buffer without its terminator; a shorter
  // value without a zero uses all of its bytes as the folder text.
  if (end == nullptr && folderBytes == kFolderBufferSize) {
    return false;
  }
  const std::size_t length = end != nullptr
                                 ? static_cast<std::size_t>(static_cast<const char*>(end) - folder)
                                 : folderBytes;
  if (length > 0 && std::memchr(folder, '"', length) != nullptr) {
    return false;
  }
  const std::size_t setupLength = sizeof kSetupName - 1;
  // Two quotes, the folder, "\setup.exe" and the zero: a 4-character folder such as C:\P needs 1 +
  // 4 + 10 + 1 + 1 = 17 bytes.
  if (commandLineSize < 1 + length + setupLength + 1 + 1) {
    return false;
  }
  char* out = commandLine;
  *out++ = '"';
  if (length > 0) {
    std::memcpy(out, folder, length);
    out += length;
  }
  std::memcpy(out, kSetupName, setupLength);
  out += setupLength;
  *out++ = '"';
  *out = '\0';
  return true;
}

}  // namespace uninstaller
