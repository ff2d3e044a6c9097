// Reads back what Uninstaller.exe carries and shows, for the Wine tests.
//
//   uninstaller_probe resources <exe>   string table, icon groups, version
//   uninstaller_probe box <caption>     the visible top-level window with that
//                                       caption: owner, class, child controls
//   uninstaller_probe folder-value      how "Uninstall Folder" reads into a
//                                       256-byte buffer: status, type, bytes,
//                                       whether they hold a zero
//   uninstaller_probe winexec <line>    WinExec(line, SW_SHOW) and its result
//                                       (shows how the system reads a line)
//
// One fact a line, in a form the test script compares as text. Exit code 0
// when the resources or the window were found, 1 otherwise.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// --- resources ----------------------------------------------------------------

BOOL CALLBACK PrintLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR) {
  // Called once for each language of the string table's block 1; each language number is appended,
  // space first, to the same output line, and returning TRUE keeps the enumeration going.
  std::printf(" %u", language);
  return TRUE;
}

// Lists the block's languages, then loads strings 1 and 2 in whatever language LoadStringA picks,
// so a string present only in another language may still print empty.
void PrintStrings(HMODULE module) {
  // Strings 1 and 2 lie in block 1 (strings 0 to 15) of the string table.
  std::printf("string-table-languages");
  EnumResourceLanguagesA(module, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(1), PrintLanguage, 0);
  std::printf("\n");
  for (UINT id = 1; id <= 2; ++id) {
    char text[256];
    const int length = LoadStringA(module, id, text, sizeof text);
    // LoadStringA returns 0 when the string is absent, and `text` may then be unset, so an empty
    // quoted string is printed in its place.
    std::printf("string %u \"%s\"\n", id, length > 0 ? text : "");
  }
}

#pragma pack(push, 2)
// One directory entry of an RT_GROUP_ICON resource. Packing to 2 keeps the DWORD unpadded, so the
// entry is 14 bytes (4 + 2 + 2 + 4 + 2), the stride used to step through the entries after the
// header.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colourCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytesInRes;
  WORD id;
};
// The 6-byte group header; `count` entries of GroupIconEntry follow it directly.
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

// Sets `size` only when the resource is found, so callers start it at 0; returns null when the
// resource is missing or cannot be loaded or locked.
const void* ResourceData(HMODULE module, LPCSTR type, LPCSTR name, DWORD& size) {
  HRSRC found = FindResourceA(module, name, type);
  if (found == nullptr) {
    return nullptr;
  }
  HGLOBAL loaded = LoadResource(module, found);
  size = SizeofResource(module, found);
  return loaded != nullptr ? LockResource(loaded) : nullptr;
}

BOOL CALLBACK PrintIconGroup(HMODULE module, LPCSTR, LPSTR name, LONG_PTR) {
  // Groups named by a string rather than a number are reported and skipped, since their name
  // cannot be printed as a number.
  if (!IS_INTRESOURCE(name)) {
    std::printf("icon-group %s: not numbered\n", name);
    return TRUE;
  }
  std::printf("icon-group %u:", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  DWORD size = 0;
  const auto* group = static_cast<const BYTE*>(
      ResourceData(module, MAKEINTRESOURCEA(14), name, size));  // RT_GROUP_ICON
  GroupIconHeader header;
  // Both size checks come before any copy, so neither the header nor the entries are read past the
  // resource's end.
  if (group == nullptr || size < sizeof header) {
    std::printf(" unreadable\n");
    return TRUE;
  }
  std::memcpy(&header, group, sizeof header);
  // For example 3 entries need 6 + 3 * 14 = 48 bytes; a shorter resource is reported as truncated.
  if (size < sizeof header + header.count * sizeof(GroupIconEntry)) {
    std::printf(" truncated\n");
    return TRUE;
  }
  for (WORD i = 0; i < header.count; ++i) {
    GroupIconEntry entry;
    // Copied out rather than cast, since an entry's offset in the resource may not suit the
    // struct's alignment.
    std::memcpy(&entry, group + sizeof header + i * sizeof entry, sizeof entry);
    // The image itself: a BITMAPINFOHEADER whose height covers colours and mask.
    DWORD imageSize = 0;
    const void* image = ResourceData(module, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(entry.id),
                                     imageSize);  // RT_ICON
    BITMAPINFOHEADER bitmap;
    if (image == nullptr || imageSize < sizeof bitmap) {
      std::printf(" (image %u unreadable)", entry.id);
      continue;
    }
    std::memcpy(&bitmap, image, sizeof bitmap);
    const long width = bitmap.biWidth;
    // For example a 32 by 32 icon stores biHeight 64, which gives 32 here.
    const long height = bitmap.biHeight / 2;
    std::printf(" %ldx%ld/%u", width, height, bitmap.biBitCount);
    // A directory width or height of 0 stands for 256.
    const unsigned dirWidth = entry.width == 0 ? 256 : entry.width;
    const unsigned dirHeight = entry.height == 0 ? 256 : entry.height;
    // Below 8 bits per pixel the directory should count 2 to the bit count colours (4 bits gives
    // 16); at 8 bits and above it should hold 0.
    const unsigned dirColours = bitmap.biBitCount < 8 ? 1u << bitmap.biBitCount : 0;
    // The directory entry must agree with the image's own header in size, bit count and byte
    // count, and the header must be exactly a BITMAPINFOHEADER; any mismatch is flagged right
    // after that image's size.
    if (bitmap.biSize != sizeof bitmap || dirWidth != static_cast<unsigned>(width) ||
        dirHeight != static_cast<unsigned>(height) || entry.bitCount != bitmap.biBitCount ||
        entry.planes != 1 || entry.colourCount != dirColours || entry.bytesInRes != imageSize) {
      std::printf("(directory disagrees)");
    }
  }
  std::printf("\n");
  return TRUE;
}

// Looks up one string only in the 040904B0 block (language 0x0409, code page 1200), so a string
// kept under another translation prints as absent.
void PrintVersionString(const BYTE* info, const char* name) {
  char path[96];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueA(info, path, &value, &length) && value != nullptr) {
    std::printf("%s \"%s\"\n", name, static_cast<const char*>(value));
  } else {
    std::printf("%s absent\n", name);
  }
}

// The version resource as the version calls read it. It is taken from the
// module and handed to VerQueryValueA in a buffer laid out as GetFileVersionInfoA
// leaves it (room behind the resource for the ANSI texts): under Wine,
// GetFileVersionInfoA cannot map another program's image for its resources.
bool PrintVersion(HMODULE module) {
  DWORD size = 0;
  const void* resource =
      ResourceData(module, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), size);  // RT_VERSION
  // Static, so the 64 KiB buffer is not on the stack.
  static BYTE info[65536];
  if (resource == nullptr || size < sizeof(WORD)) {
    std::printf("version absent\n");
    return false;
  }
  // The copy needs twice the resource's size plus 4 bytes; for example 1000 bytes need 2004, so
  // resources over 32766 bytes are refused.
  if (2 * size + 4 > sizeof info) {
    std::printf("version too large\n");
    return false;
  }
  std::memcpy(info, resource, size);
  void* value = nullptr;
  UINT length = 0;
  // The root path "\" yields the fixed block; a shorter answer than VS_FIXEDFILEINFO counts as
  // unreadable.
  if (!VerQueryValueA(info, "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::printf("version unreadable\n");
    return false;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // For example dwFileVersionMS 0x00010002 gives 1 with `high` and 2 without, printed as "1.2".
  const auto part = [](DWORD word, bool high) {
    return static_cast<unsigned>(high ? HIWORD(word) : LOWORD(word));
  };
  std::printf("file-version %u.%u.%u.%u\n", part(fixed->dwFileVersionMS, true),
              part(fixed->dwFileVersionMS, false), part(fixed->dwFileVersionLS, true),
              part(fixed->dwFileVersionLS, false));
  std::printf("product-version %u.%u.%u.%u\n", part(fixed->dwProductVersionMS, true),
              part(fixed->dwProductVersionMS, false), part(fixed->dwProductVersionLS, true),
              part(fixed->dwProductVersionLS, false));
  std::printf("file-type %lu\n", fixed->dwFileType);
  // Only the first language and code page pair is printed; without a four-byte Translation value
  // nothing is printed here.
  if (VerQueryValueA(info, "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    const auto* pair = static_cast<const WORD*>(value);
    std::printf("translation %04x %04x\n", pair[0], pair[1]);
  }
  static const char* const kNames[] = {"CompanyName",   "FileDescription",  "FileVersion",
                                       "InternalName",  "OriginalFilename", "ProductName",
                                       "ProductVersion"};
  for (const char* name : kNames) {
    PrintVersionString(info, name);
  }
  return true;
}

// Mapped as a data file, so none of the program's code runs. Strings and icon groups are printed
// whatever they hold; only a readable version resource decides the exit code.
int Resources(const char* exe) {
  HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::printf("cannot load %s\n", exe);
    return 1;
  }
  PrintStrings(module);
  // Runs PrintIconGroup for each numbered or named group; with no groups no icon line is printed
  // at all.
  EnumResourceNamesA(module, MAKEINTRESOURCEA(14), PrintIconGroup, 0);
  const bool version = PrintVersion(module);
  FreeLibrary(module);
  return version ? 0 : 1;
}

// --- the registry value ------------------------------------------------------------

int FolderValue() {
  HKEY key = nullptr;
  LONG status =
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params", 0,
                    KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) {
    std::printf("open %ld\n", status);
    return 1;
  }
  // Filled with 0xA5 first, so bytes the query does not write can never be mistaken for a
  // terminating zero.
  BYTE data[256];
  std::memset(data, 0xA5, sizeof data);
  DWORD type = REG_NONE;
  DWORD size = sizeof data;
  status = RegQueryValueExA(key, "Uninstall Folder", nullptr, &type, data, &size);
  RegCloseKey(key);
  // On ERROR_MORE_DATA `size` holds the needed size, which may exceed 256, so the zero search is
  // limited to a successful read within the buffer.
  const bool zero = status == ERROR_SUCCESS && size <= sizeof data && std::memchr(data, 0, size);
  std::printf("status %ld type %lu bytes %lu zero %s\n", status, type, size, zero ? "yes" : "no");
  // Once the key opens the exit code is 0 whatever the query returned; the status line carries the
  // outcome.
  return 0;
}

// --- the box --------------------------------------------------------------------

struct Search {
  const char* caption;
  HWND found;
};

// Matches visible windows whose whole caption equals the one sought, case-sensitively; returning
// FALSE stops EnumWindows at the first match. Captions of 256 characters or more are cut to 255 by
// GetWindowTextA and cannot match a longer caption.
BOOL CALLBACK FindCaption(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  char text[256];
  if (IsWindowVisible(window) && GetWindowTextA(window, text, sizeof text) > 0 &&
      std::strcmp(text, search->caption) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// EnumChildWindows also visits children of children; hidden ones are skipped.
BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  char className[64] = "";
  char text[256] = "";
  GetClassNameA(child, className, sizeof className);
  GetWindowTextA(child, text, sizeof text);
  const LONG style = GetWindowLongA(child, GWL_STYLE);
  if (!(style & WS_VISIBLE)) {
    return TRUE;
  }
  if (lstrcmpiA(className, "Button") == 0) {
    RECT rect;
    GetWindowRect(child, &rect);
    // The centre of the button in screen coordinates, as GetWindowRect gives them.
    std::printf("button \"%s\" at %ld %ld\n", text, (rect.left + rect.right) / 2,
                (rect.top + rect.bottom) / 2);
  } else if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    std::printf("icon\n");
  } else if (lstrcmpiA(className, "Static") == 0) {
    std::printf("static \"%s\"\n", text);
  } else {
    std::printf("child %s \"%s\"\n", className, text);
  }
  return TRUE;
}

int Box(const char* caption) {
  Search search = {caption, nullptr};
  EnumWindows(FindCaption, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    std::printf("no window \"%s\"\n", caption);
    return 1;
  }
  char className[64] = "";
  GetClassNameA(search.found, className, sizeof className);
  std::printf("class %s\n", className);
  // Reports only whether an owner exists, not which window it is.
  std::printf("owner %s\n", GetWindow(search.found, GW_OWNER) == nullptr ? "none" : "some");
  EnumChildWindows(search.found, PrintChild, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Stays 2 when the arguments match no command, so bad usage is told apart from a failed probe.
  int result = 2;
  if (argc == 3 && std::strcmp(argv[1], "resources") == 0) {
    result = Resources(argv[2]);
  } else if (argc == 3 && std::strcmp(argv[1], "box") == 0) {
    result = Box(argv[2]);
  } else if (argc == 2 && std::strcmp(argv[1], "folder-value") == 0) {
    result = FolderValue();
  } else if (argc == 3 && std::strcmp(argv[1], "winexec") == 0) {
    const UINT started = WinExec(argv[2], SW_SHOW);
    std::printf("winexec %u\n", started);
    // WinExec returns a value above 31 on success and 0 to 31 on failure.
    result = started > 31 ? 0 : 1;
  } else {
    std::fprintf(stderr,
                 "usage: uninstaller_probe resources <exe> | box <caption> | folder-value | "
                 "winexec <line>\n");
  }
  // Writes out the buffered lines before returning, as stdout is fully buffered when read through
  // a pipe or file.
  std::fflush(stdout);
  return result;
}
