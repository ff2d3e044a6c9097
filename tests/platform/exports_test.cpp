// libvlyn.so exports the five event calls for hosts and hides the rest of the layer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Loads the library named by VLYN_SHARED_LIBRARY; RTLD_NOW resolves every symbol at load so a
// missing one fails dlopen, and RTLD_LOCAL keeps its symbols out of the global namespace.
struct Library {
  Library() : handle(dlopen(VLYN_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  void* handle;
};

TEST(ExportsTest, EventCallsAreExportedWithCLinkage) {
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  for (const char* name :
       {"CreateEventA", "SetEvent", "ResetEvent", "CloseHandle", "WaitForSingleObject"}) {
    EXPECT_NE(dlsym(library.handle, name), nullptr) << name;
  }
  // Calls from the same layer that hosts must not see, GetLastError included, must give no symbol.
  for (const char* name : {"WaitForSingleObjectEx", "SleepEx", "Sleep", "WriteFileEx",
                           "CreateFileA", "VirtualAlloc", "RegOpenKeyExA", "OutputDebugStringA",
                           "GetVersionExA", "GetLastError", "EnterCriticalSection"}) {
    EXPECT_EQ(dlsym(library.handle, name), nullptr) << name;
  }
}

TEST(ExportsTest, HostCanDriveAnEventThroughTheExports) {
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  // Each call is cast to the plain C signature a host without the Windows headers would use: int
  // for BOOL, uint32_t for DWORD, void* for HANDLE.
  auto create = reinterpret_cast<void* (*)(void*, int, int, const char*)>(
      dlsym(library.handle, "CreateEventA"));
  auto set = reinterpret_cast<int (*)(void*)>(dlsym(library.handle, "SetEvent"));
  auto reset = reinterpret_cast<int (*)(void*)>(dlsym(library.handle, "ResetEvent"));
  auto wait =
      reinterpret_cast<uint32_t (*)(void*, uint32_t)>(dlsym(library.handle, "WaitForSingleObject"));
  auto close = reinterpret_cast<int (*)(void*)>(dlsym(library.handle, "CloseHandle"));
  ASSERT_TRUE(create && set && reset && wait && close);
  void* event = create(nullptr, 1, 0, nullptr);
  ASSERT_NE(event, nullptr);
  // 0x102 is the value of WAIT_TIMEOUT and 0 that of WAIT_OBJECT_0; the second close returns 0
  // because the handle is already gone.
  EXPECT_EQ(wait(event, 0), 0x102u);
  EXPECT_EQ(set(event), 1);
  EXPECT_EQ(wait(event, 0), 0u);
  EXPECT_EQ(reset(event), 1);
  EXPECT_EQ(wait(event, 10), 0x102u);
  EXPECT_EQ(close(event), 1);
  EXPECT_EQ(close(event), 0);
}

}  // namespace
