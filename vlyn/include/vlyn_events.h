// Event calls for Linux hosts of libvlyn.so.
//
// A host takes part in the phase hand-shake of the long operations with an event
// handle. On Windows these calls come from the system; on Linux libvlyn.so exports
// them with C linkage and the Win32 signatures. Nothing from Windows is included.
#ifndef VLYN_VLYN_EVENTS_H
#define VLYN_VLYN_EVENTS_H

#include <cstdint>

#if !defined(_WIN32)

#define VLYN_EVENTS_API __attribute__((visibility("default")))

extern "C" {
VLYN_EVENTS_API void* CreateEventA(void* attributes, int manualReset, int initialState,
                                   const char* name);
VLYN_EVENTS_API int SetEvent(void* event);
VLYN_EVENTS_API int ResetEvent(void* event);
VLYN_EVENTS_API int CloseHandle(void* handle);
VLYN_EVENTS_API uint32_t WaitForSingleObject(void* handle, uint32_t milliseconds);
}

#endif  // !_WIN32

#endif  // VLYN_VLYN_EVENTS_H
