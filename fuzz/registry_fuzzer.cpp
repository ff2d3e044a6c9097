// Fuzzes the registry-file parser with arbitrary file contents and checks what
// the registry calls report against what the parser found.
//
// The input is the registry file. For every key path and value name the text
// mentions (and the reserved-size parameter), RegOpenKeyExA must open exactly
// the keys the parser holds, RegQueryValueExA must give each value's type,
// size and bytes (ERROR_MORE_DATA and the size needed when the buffer is
// short), and ReadReservedBlocks must convert the parameter as the parser
// holds it.
#include <unistd.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry_file.h"
#include "vlyn/frame/registry_params.h"

namespace {

using vlyn::platform::detail::CanonicalKeyPath;
using vlyn::platform::detail::RegistryFile;
using vlyn::platform::detail::RegistryValue;

const char kParamsPath[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params";

// Stops the run, naming the property that does not hold.
void Fail(const char* what, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Fail(#condition, __LINE__))

// The file the registry calls read, made once per process.
// Never destroyed, so that the removal at exit can still name it.
const std::string& RegistryPath() {
  static const std::string* const path = [] {
    char name[] = "/tmp/vlyn-registry-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    Check(fd >= 0);
    close(fd);
    setenv("VLYN_REGISTRY", name, 1);
    std::atexit([] { unlink(RegistryPath().c_str()); });
    return new std::string(name);
  }();
  return *path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  Check(out != nullptr);
  Check(size == 0 || std::fwrite(data, 1, size, out) == size);
  std::fclose(out);
}

// Text between `open` and `close` at the start of the first `limit` lines
// that have it (every registry call reads the file again, so a few will do).
std::vector<std::string> Bracketed(std::string_view text, char open, char close, size_t limit) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size() && found.size() < limit) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty() && line.front() == open) {
      const size_t stop = line.find(close, 1);
      if (stop != std::string_view::npos) found.emplace_back(line.substr(1, stop - 1));
    }
    start = end + 1;
  }
  return found;
}

// Checks one value through an open key against the parser's copy.
void CheckValue(HKEY key, const std::string& name, const RegistryValue* expected) {
  DWORD type = 0xDEAD, size = 0;
  LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (!expected) {
    Check(status == ERROR_FILE_NOT_FOUND);
    return;
  }
  Check(status == ERROR_SUCCESS);
  Check(type == expected->type && size == expected->data.size());

  std::vector<uint8_t> buffer(size + 8, 0xCC);
  DWORD capacity = static_cast<DWORD>(buffer.size());
  Check(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, buffer.data(), &capacity) ==
        ERROR_SUCCESS);
  Check(capacity == size &&
        (size == 0 || std::memcmp(buffer.data(), expected->data.data(), size) == 0));
  Check(buffer[size] == 0xCC);  // nothing written past the value
  if (size > 0) {
    std::vector<uint8_t> small(size, 0xCC);  // never empty: a null buffer asks for the size
    DWORD smallSize = size - 1;
    Check(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, small.data(), &smallSize) ==
          ERROR_MORE_DATA);
    Check(smallSize == size);
    for (uint8_t b : small) Check(b == 0xCC);  // left as it was, the spare byte too
  }
}

uint32_t ExpectedReservedBlocks(const RegistryValue* value, uint32_t blockBytes) {
  if (!value || value->data.size() > 4) return 0;
  uint8_t bytes[4] = {};
  std::memcpy(bytes, value->data.data(), value->data.size());
  const uint32_t kilobytes = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
  if (kilobytes == 0 || kilobytes > 0xFFFFFFFFu / 1024 || value->data.size() != 4) return 0;
  const uint32_t total = kilobytes * 1024;
  return total / blockBytes + (total % blockBytes != 0 ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;  // large files only slow the search down
  const std::string& path = RegistryPath();
  WriteFile(path, data, size);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const RegistryFile parsed = RegistryFile::Parse(bytes);

  std::vector<std::string> keys = Bracketed(bytes, '[', ']', 3);
  keys.push_back(kParamsPath);
  std::vector<std::string> names = Bracketed(bytes, '"', '"', 4);
  names.push_back("TotalKiloBytesReserved");
  names.push_back("");

  // The calls take C strings: a name with a NUL in it cannot be asked for.
  auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  for (const std::string& full : keys) {
    if (hasNul(full)) continue;
    const auto canonical = CanonicalKeyPath(full);
    if (!canonical || canonical->rfind("hkey_local_machine", 0) != 0) continue;
    // The file's key line is read without its surrounding blanks.
    const size_t first = full.find_first_not_of(" \t\r");
    const size_t last = full.find_last_not_of(" \t\r");
    const std::string trimmed =
        first == std::string::npos ? "" : full.substr(first, last - first + 1);
    const size_t slash = trimmed.find('\\');
    const std::string sub = slash == std::string::npos ? "" : trimmed.substr(slash + 1);
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_QUERY_VALUE, &key);
    Check((status == ERROR_SUCCESS) == parsed.hasKey(*canonical));
    if (status != ERROR_SUCCESS) continue;
    for (const std::string& name : names) {
      if (!hasNul(name)) CheckValue(key, name, parsed.value(*canonical, name));
    }
    Check(RegCloseKey(key) == ERROR_SUCCESS);
  }

  const RegistryValue* reserved =
      parsed.value(*CanonicalKeyPath(kParamsPath), "TotalKiloBytesReserved");
  for (const auto& [pageBytes, pages] :
       {std::pair{512u, 32u}, std::pair{512u, 8u}, std::pair{2048u, 64u}}) {
    Check(vlyn::ReadReservedBlocks(pageBytes, pages) ==
          ExpectedReservedBlocks(reserved, pageBytes * pages));
  }
  return 0;
}
