// The registry as a text file in the registry-export format.
//
// The file begins with "Windows Registry Editor Version 5.00" (possibly
// UTF-16LE with a byte-order mark, as regedit writes it) or "REGEDIT4". Key
// lines are "[ROOT\path]" ("[-ROOT\path]" deletes the key and its subkeys);
// value lines are "name"=data or @=data for the default value, with data
// "text", dword:0000abcd, hex:aa,bb,.. (REG_BINARY), hex(N):aa,.. (type N), or
// - (deletes the value). Hex data may continue on following lines after a
// trailing backslash. Lines starting with ';' are comments. Key paths and value
// names compare case-insensitively.
#ifndef VLYN_PLATFORM_LINUX_REGISTRY_FILE_H
#define VLYN_PLATFORM_LINUX_REGISTRY_FILE_H

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlyn::platform::detail {

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

class RegistryFile {
 public:
  // Parses the bytes of a file; text that is not in the export format is an
  // empty registry, as regedit refuses to import it.
  static RegistryFile Parse(std::string_view bytes);
  // The largest registry file read; a larger one is refused.
  static constexpr uint64_t kMaxFileBytes = uint64_t{4} << 20;

  // Reads the registry file now (VLYN_REGISTRY, else the per-user default);
  // a missing or unreadable file is an empty registry. Only a regular file (or
  // a link to one) of at most kMaxFileBytes is read: anything else gives an
  // empty registry with *status ERROR_BAD_FILE_TYPE or ERROR_FILE_TOO_LARGE,
  // which the registry calls return. The file is opened without blocking, so a
  // FIFO never stalls the caller. *status is ERROR_SUCCESS otherwise.
  static RegistryFile Load(LSTATUS* status = nullptr);
  static std::filesystem::path Location();

  // `path` is canonical (see CanonicalKeyPath). Root keys always exist; a key
  // exists when it or one of its subkeys is named in the file.
  bool hasKey(const std::string& path) const;
  // The value `name` (any case; "" is the default value) of key `path`.
  const RegistryValue* value(const std::string& path, std::string_view name) const;

 private:
  // Canonical key path → lower-case value name → value.
  std::map<std::string, std::map<std::string, RegistryValue>> keys_;
};

// The canonical form of a full key path "ROOT\a\b": the root's full name and
// every component in lower case, empty components dropped. Null for an
// unknown root.
std::optional<std::string> CanonicalKeyPath(std::string_view path);
// Appends the components of `subKey` to a canonical path.
std::string AppendKeyPath(std::string path, std::string_view subKey);

}  // namespace vlyn::platform::detail

#endif  // VLYN_PLATFORM_LINUX_REGISTRY_FILE_H
