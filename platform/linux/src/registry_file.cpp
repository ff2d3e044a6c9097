// Parsing the registry file.
#include "registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vlyn::platform::detail {
namespace {

// Folds only ASCII letters and leaves every other byte as it is, so UTF-8 sequences in key paths
// and value names pass through unchanged and the result does not depend on the C locale.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Compares only the first prefix.size() characters, ignoring ASCII case; Parse uses it to
// recognise "dword:" and "hex" whatever their case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// Returns a view into the same storage as `text`; a string of nothing but spaces, tabs and line
// ends gives an empty view.
std::string_view Trim(std::string_view text) {
  const char* space = " \t\r\n";
  size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 1 to `maxDigits` hex digits filling all of `text`.
std::optional<uint32_t> ParseHex(std::string_view text, size_t maxDigits) {
  // At most `maxDigits` digits are accepted, so with 8 the value fits in 32 bits and cannot
  // overflow; for example "1A" gives 26, while "" and "1G" give null.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// Writes one code point as 1 to 4 bytes, chosen by its size; for example 0xE9 becomes C3 A9, and
// 0x1F600 takes the four-byte branch.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16LE → UTF-8; unpaired surrogates become U+FFFD, an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
  };
  // Each step reads one 16-bit little-endian unit; the loop stops when fewer than two bytes
  // remain, which drops an odd last byte.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    // A high surrogate is joined only when a whole second unit follows it (bytes i+2 and i+3).
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // For example D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the
        // extra `i += 2` consumes the low unit.
        AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate still here has no partner (a low one alone, or a high one not followed by a low
    // one) and becomes U+FFFD.
    if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
    AppendUtf8(out, code);
  }
  return out;
}

// The file's text as UTF-8.
std::string DecodeText(std::string_view bytes) {
  // FF FE at the start marks UTF-16LE; the mark itself is not decoded.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return Utf16ToUtf8(bytes.substr(2));
  }
  // A leading UTF-8 byte-order mark is stripped and the rest is taken as it is.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return std::string(bytes.substr(3));
  // UTF-16LE that lost its byte-order mark: the first character is ASCII.
  if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) return Utf16ToUtf8(bytes);
  // Anything else (REGEDIT4 text, UTF-8 without a mark) is used byte for byte.
  return std::string(bytes);
}

// The `<=` yields a final empty line after a trailing '\n' and one empty line for empty text; a
// '\r' before each '\n' is removed so CRLF files split the same as LF files.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Parses a quoted string starting at text[pos] == '"'. On success returns the
// unescaped content and sets `pos` past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view text, size_t& pos) {
  // When no closing quote is found, it returns null and leaves `pos` untouched; a backslash as the
  // last character is kept literally and then runs into that same unterminated case.
  std::string out;
  for (size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      pos = i + 1;
      return out;
    }
    if (c == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      switch (next) {
        case '\\':
        case '"':
          out += next;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        default:  // not an escape: both characters stand
          out += '\\';
          out += next;
          break;
      }
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

// Parses "aa,bb,..." (whitespace allowed, a trailing comma tolerated).
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  // For example "aa, bb," gives {0xAA, 0xBB}, "aa,,bb" gives null, and empty or blank text gives
  // an empty vector rather than null.
  std::vector<uint8_t> bytes;
  text = Trim(text);
  if (text.empty()) return bytes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view token = Trim(text.substr(start, comma - start));
    if (token.empty()) {
      if (comma != text.size()) return std::nullopt;  // ",," is not a byte
      break;                                          // trailing comma
    }
    std::optional<uint32_t> byte = ParseHex(token, 2);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*byte));
    start = comma + 1;
  }
  return bytes;
}

// Both the full and the short spelling of a root map to the full name, which CanonicalKeyPath
// lowers.
constexpr struct {
  const char* fullName;
  const char* shortName;
} kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_USERS", "HKU"},         {"HKEY_CURRENT_CONFIG", "HKCC"},
};

}  // namespace

// Splits on backslashes and skips empty components, so leading, doubled or trailing separators add
// nothing; for example "hkey_local_machine" plus "Software\\\\Vlyn\\" gives
// "hkey_local_machine\\software\\vlyn".
std::string AppendKeyPath(std::string path, std::string_view subKey) {
  size_t start = 0;
  while (start <= subKey.size()) {
    size_t end = subKey.find('\\', start);
    if (end == std::string_view::npos) end = subKey.size();
    std::string_view part = subKey.substr(start, end - start);
    if (!part.empty()) {
      path += '\\';
      path += ToLower(part);
    }
    start = end + 1;
  }
  return path;
}

// With no backslash, substr(0, npos) takes the whole path as the root; for example
// "HKLM\\Software" gives "hkey_local_machine\\software", while an unknown root such as "FOO\\x"
// gives null.
std::optional<std::string> CanonicalKeyPath(std::string_view path) {
  path = Trim(path);
  size_t end = path.find('\\');
  std::string_view root = path.substr(0, end);
  for (const auto& known : kRoots) {
    if (ToLower(root) == ToLower(known.fullName) || ToLower(root) == ToLower(known.shortName)) {
      std::string_view rest = end == std::string_view::npos ? std::string_view{} : path.substr(end);
      return AppendKeyPath(ToLower(known.fullName), rest);
    }
  }
  return std::nullopt;
}

RegistryFile RegistryFile::Parse(std::string_view bytes) {
  RegistryFile registry;
  const std::string text = DecodeText(bytes);
  const std::vector<std::string_view> lines = SplitLines(text);

  // Blank lines before the header are skipped; a file of only blank lines, or any other first
  // line, gives an empty registry.
  size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return registry;
  const std::string_view header = Trim(lines[i]);
  bool unicode;
  if (header == "Windows Registry Editor Version 5.00") {
    unicode = true;  // string data in hex form is UTF-16LE
  } else if (header == "REGEDIT4") {
    unicode = false;
  } else {
    return registry;
  }

  // Null while no valid key line is in effect, and values seen then are dropped. It is reset at
  // every '[' line, so it never points at a key that a later deletion line removed.
  std::map<std::string, RegistryValue>* currentKey = nullptr;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;

    if (line[0] == '[') {
      currentKey = nullptr;
      // The last ']' ends the name; a key line without one is skipped, and the values that follow
      // it are dropped.
      size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      std::string_view name = line.substr(1, close - 1);
      // Deleting removes the key itself and then every key under it. The prefix ends in a
      // backslash, so deleting "...\\ab" keeps "...\\abc".
      if (!name.empty() && name[0] == '-') {
        std::optional<std::string> path = CanonicalKeyPath(name.substr(1));
        if (!path) continue;
        auto& keys = registry.keys_;
        keys.erase(*path);
        const std::string prefix = *path + '\\';
        for (auto it = keys.lower_bound(prefix);
             it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
          it = keys.erase(it);
        }
        continue;
      }
      if (std::optional<std::string> path = CanonicalKeyPath(name)) {
        // operator[] creates the key even when no values follow, so hasKey finds it.
        currentKey = &registry.keys_[*path];
      }
      continue;
    }

    // Lines that are neither key lines nor value lines are ignored.
    if (line[0] != '"' && line[0] != '@') continue;
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else {
      std::optional<std::string> quoted = ParseQuoted(line, pos);
      if (!quoted) continue;
      // Names are stored in lower case to match the lookup in value().
      name = ToLower(*quoted);
    }
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=') continue;
    rest = Trim(rest.substr(1));

    std::optional<RegistryValue> value;
    bool erase = false;
    if (rest == "-") {
      erase = true;
    } else if (!rest.empty() && rest[0] == '"') {
      size_t end = 0;
      std::optional<std::string> textValue = ParseQuoted(rest, end);
      // Text after the closing quote makes the line invalid; a valid string is stored with a
      // terminating NUL byte, as REG_SZ data.
      if (textValue && Trim(rest.substr(end)).empty()) {
        value = RegistryValue{REG_SZ, std::vector<uint8_t>(textValue->begin(), textValue->end())};
        value->data.push_back(0);
      }
    } else if (StartsWithNoCase(rest, "dword:")) {
      // Stored little-endian: for example dword:0000abcd gives the bytes CD AB 00 00.
      if (std::optional<uint32_t> number = ParseHex(Trim(rest.substr(6)), 8)) {
        value = RegistryValue{
            REG_DWORD,
            {static_cast<uint8_t>(*number), static_cast<uint8_t>(*number >> 8),
             static_cast<uint8_t>(*number >> 16), static_cast<uint8_t>(*number >> 24)}};
      }
    } else if (StartsWithNoCase(rest, "hex")) {
      // "hex:" means REG_BINARY and "hex(N):" means type N read as hex; any other form leaves
      // `type` empty, and no value is stored.
      std::optional<uint32_t> type;
      std::string_view after = rest.substr(3);
      if (!after.empty() && after[0] == ':') {
        type = REG_BINARY;
        after.remove_prefix(1);
      } else if (!after.empty() && after[0] == '(') {
        size_t close = after.find(')');
        if (close != std::string_view::npos && close + 1 < after.size() &&
            after[close + 1] == ':') {
          type = ParseHex(after.substr(1, close - 1), 8);
          after.remove_prefix(close + 2);
        }
      }
      // Hex data continues on the next line after a trailing backslash.
      std::string data(Trim(after));
      // Continuation lines are joined before parsing, and `i` advances past them, so they are
      // never read as separate lines even when the value is invalid; for example "hex:aa,\\"
      // followed by "bb" gives "aa,bb".
      while (!data.empty() && data.back() == '\\' && i + 1 < lines.size()) {
        data.pop_back();
        data += Trim(lines[++i]);
      }
      std::optional<std::vector<uint8_t>> bytes = type ? ParseHexBytes(data) : std::nullopt;
      if (bytes) {
        // Only version-5 files hold these string types as UTF-16LE; REGEDIT4 bytes are kept as
        // they are.
        if (unicode && (*type == REG_SZ || *type == REG_EXPAND_SZ || *type == REG_MULTI_SZ)) {
          // The ANSI calls see the UTF-16 strings of a version 5 file as narrow text.
          std::string narrow = Utf16ToUtf8(
              std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
          bytes = std::vector<uint8_t>(narrow.begin(), narrow.end());
        }
        value = RegistryValue{*type, std::move(*bytes)};
      }
    }

    if (!currentKey) continue;
    if (erase) {
      currentKey->erase(name);
    } else if (value) {
      (*currentKey)[name] = std::move(*value);
    }
  }
  return registry;
}

// VLYN_REGISTRY takes precedence, then XDG_CONFIG_HOME (used only when it is an absolute path),
// then HOME. When none applies, the empty path makes Load return an empty registry.
std::filesystem::path RegistryFile::Location() {
  if (const char* path = std::getenv("VLYN_REGISTRY"); path && *path) return path;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return std::filesystem::path(config) / "vlyn" / "registry.reg";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".config" / "vlyn" / "registry.reg";
  }
  return {};
}

RegistryFile RegistryFile::Load(LSTATUS* status) {
  LSTATUS ignored = ERROR_SUCCESS;
  if (!status) status = &ignored;
  *status = ERROR_SUCCESS;
  try {
    const std::filesystem::path path = Location();
    // When there is no location, or the file cannot be opened (for example it does not exist), the
    // registry is empty and the status stays ERROR_SUCCESS.
    if (path.empty()) return {};
    // Non-blocking: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    struct stat st {};
    // The type and size are checked on the descriptor that was opened, so a symbolic link is
    // judged by its target, and a change to the path after the open does not alter the result.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *status = ERROR_BAD_FILE_TYPE;
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
      *status = ERROR_FILE_TOO_LARGE;
    } else {
      bytes.resize(static_cast<size_t>(st.st_size));
      size_t have = 0;
      while (have < bytes.size()) {
        // Reads are repeated until the size from fstat is reached; EINTR is retried.
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        // When the file shrank after fstat, the read ends early and the buffer is cut to what
        // arrived.
        if (got <= 0) break;  // cut short while reading: what arrived is parsed
        have += static_cast<size_t>(got);
      }
      bytes.resize(have);
    }
    ::close(fd);
    if (*status != ERROR_SUCCESS) return {};
    return Parse(bytes);
  } catch (...) {
    return {};  // unreadable: an empty registry
  }
}

// A path without a backslash is a root and always exists. Keys that appear only as parents also
// exist: when the file names only "...\\a\\b", "...\\a" is found through the prefix search.
bool RegistryFile::hasKey(const std::string& path) const {
  if (path.find('\\') == std::string::npos) return true;  // a root key
  if (keys_.count(path)) return true;
  const std::string prefix = path + '\\';
  auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Only keys named in the file have values, so a parent that exists only through its subkeys yields
// null here; the name is lowered to match how Parse stores it.
const RegistryValue* RegistryFile::value(const std::string& path, std::string_view name) const {
  auto key = keys_.find(path);
  if (key == keys_.end()) return nullptr;
  auto found = key->second.find(ToLower(name));
  return found == key->second.end() ? nullptr : &found->second;
}

}  // namespace vlyn::platform::detail
