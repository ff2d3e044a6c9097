// Stands in for the product's setup program in the Uninstaller.exe tests.
//
// It writes "<own path>.ran" with its exact command line, then stays alive
// until "<own path>.release" appears (at most 10 s), and writes
// "<own path>.ended" as it ends. The test can so see that it was started, with
// what, and that it was still running after Uninstaller.exe had ended.
#include <windows.h>

#include <cstring>

namespace {

bool WriteMarker(const char* path, const char* suffix, const char* text) {
  char name[MAX_PATH + 16];
  if (std::strlen(path) + std::strlen(suffix) >= sizeof name) {
    return false;
  }
  std::strcpy(name, path);
  std::strcat(name, suffix);
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const DWORD length = static_cast<DWORD>(std::strlen(text));
  const bool ok = WriteFile(file, text, length, &written, nullptr) && written == length;
  CloseHandle(file);
  return ok;
}

bool Exists(const char* path, const char* suffix) {
  char name[MAX_PATH + 16];
  if (std::strlen(path) + std::strlen(suffix) >= sizeof name) {
    return false;
  }
  std::strcpy(name, path);
  std::strcat(name, suffix);
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    return 1;
  }
  if (!WriteMarker(path, ".ran", GetCommandLineA())) {
    return 1;
  }
  // A message loop, as a real setup program has: whoever waits for this
  // program to become ready for input stops waiting once it waits for input.
  SetTimer(nullptr, 0, 50, nullptr);
  MSG message;
  for (int ticks = 0; ticks < 200 && GetMessageA(&message, nullptr, 0, 0) > 0;) {
    if (message.message == WM_TIMER) {
      if (Exists(path, ".release")) {
        break;
      }
      ++ticks;
    }
  }
  return WriteMarker(path, ".ended", "ended\n") ? 0 : 1;
}
