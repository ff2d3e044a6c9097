// Uninstaller.exe: starts the product's setup program from the folder that the
// installer recorded in the registry, and ends at once. When it cannot, it
// shows one warning box; the exit code tells the two failures apart.
#include <windows.h>

#include <cstring>

#include "command_line.h"
#include "resource_ids.h"

namespace {

constexpr int kExitStarted = 0;
constexpr int kExitNoFolder = 2;
constexpr int kExitNotStarted = 3;

constexpr char kParamsKey[] = "SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params";
constexpr char kFolderValue[] = "Uninstall Folder";

// WinExec reports success with a value above 31.
constexpr UINT kWinExecStarted = 31;

constexpr int kMessageChars = 64;
constexpr char kFallbackText[] = "Uninstaller cannot be launched";
constexpr char kFallbackCaption[] = "Uninstaller";

bool IsTextType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Reads "Uninstall Folder" into `folder`. On success `byteCount` is the number
// of bytes the registry returned. A value of a type other than text counts as
// unreadable: its bytes name no folder.
bool ReadUninstallFolder(char (&folder)[uninstaller::kFolderBufferSize], DWORD& byteCount) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParamsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = REG_NONE;
  byteCount = sizeof folder;
  const LONG status = RegQueryValueExA(key, kFolderValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(folder), &byteCount);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && IsTextType(type) && byteCount <= sizeof folder;
}

// Loads string `id` into `buffer`, or copies `fallback` when it cannot.
void LoadText(HINSTANCE instance, UINT id, const char* fallback, char (&buffer)[kMessageChars]) {
  if (LoadStringA(instance, id, buffer, kMessageChars) <= 0) {
    std::memcpy(buffer, fallback, std::strlen(fallback) + 1);
  }
}

void ShowWarning(HINSTANCE instance) {
  char text[kMessageChars];
  char caption[kMessageChars];
  LoadText(instance, IDS_CANNOT_LAUNCH, kFallbackText, text);
  LoadText(instance, IDS_CAPTION, kFallbackCaption, caption);
  MessageBoxA(nullptr, text, caption, MB_ICONWARNING);
}

int Launch() {
  char folder[uninstaller::kFolderBufferSize] = {};
  DWORD byteCount = 0;
  char commandLine[uninstaller::kCommandLineSize];
  if (!ReadUninstallFolder(folder, byteCount) ||
      !uninstaller::FormSetupCommandLine(folder, byteCount, commandLine, sizeof commandLine)) {
    return kExitNoFolder;
  }
  return WinExec(commandLine, SW_SHOW) > kWinExecStarted ? kExitStarted : kExitNotStarted;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const int exitCode = Launch();
  if (exitCode != kExitStarted) {
    ShowWarning(instance);
  }
  return exitCode;
}
