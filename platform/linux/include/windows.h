// The Win32 subset that the library uses, for Linux.
//
// The library's sources include <windows.h> on both platforms; on Linux this
// header stands in for it and platform/linux implements the calls with Win32
// semantics. Device names "\\.\NAME" reach the emulated player chosen by
// VLYN_PLAYER. Types are chosen so that the declarations agree with
// vlyn/include/vlyn_events.h (HANDLE is void*, BOOL is int, DWORD is 32 bits).
#ifndef VLYN_PLATFORM_LINUX_WINDOWS_H
#define VLYN_PLATFORM_LINUX_WINDOWS_H

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define VOID void

// BOOL is a plain int, so any nonzero value counts as true; the layer tests flags with != FALSE
// rather than == TRUE.
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Fixed at 32 bits with uint32_t, because unsigned long is 64 bits on 64-bit Linux and would not
// match the Windows layout.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef char CHAR;
// Pointer-wide, so OVERLAPPED::Internal can hold the NTSTATUS values and byte counts that the
// device layer stores there.
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPSECURITY_ATTRIBUTES;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
// A pointer to an incomplete struct keeps registry keys a type apart from HANDLE; the predefined
// roots below are fixed values cast to it and are never dereferenced.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits set. Table handles are multiples of 4 starting at 4, so no real handle equals this or
// null.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Error codes.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_GEN_FAILURE 31L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_FILE_TYPE 222L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_MORE_DATA 234L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_KEY_DELETED 1018L
#define ERROR_IO_PENDING 997L
#define ERROR_DEVICE_NOT_CONNECTED 1167L

// Waits.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
// Returned by an alertable wait or sleep that ran the thread's queued completion routines instead
// of seeing the object signalled.
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Files.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
// CreateFileA rejects any disposition outside 1..5 with ERROR_INVALID_PARAMETER.
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// ReadFileEx and WriteFileEx fail with ERROR_INVALID_PARAMETER on a handle opened without this
// flag.
#define FILE_FLAG_OVERLAPPED 0x40000000u

// Control codes.
#define FILE_DEVICE_UNKNOWN 0x00000022u
#define METHOD_BUFFERED 0u
#define FILE_ANY_ACCESS 0u
// No masking is done, so function must fit in 12 bits and method in 2. For example, CTL_CODE(0x22,
// 0x800, 0, 0) = 0x220000 | 0x2000 = 0x222000.
#define CTL_CODE(type, function, method, access) \
  (((DWORD)(type) << 16) | ((DWORD)(access) << 14) | ((DWORD)(function) << 2) | (DWORD)(method))

// Memory.
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define PAGE_READWRITE 0x04u

// Registry.
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000005u)
#define KEY_QUERY_VALUE 0x0001u
#define KEY_READ 0x20019u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// Version information.
#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

// A transfer sets Internal to the pending status, then to the outcome's status with InternalHigh
// the byte count. The record's address is handed back to the completion routine, so it must stay
// valid until that runs.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    void* Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Runs as an APC on the thread that started the transfer, only while that thread is in an
// alertable wait.
typedef void (*LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD errorCode, DWORD bytesTransferred,
                                                LPOVERLAPPED overlapped);

// A recursive lock; the storage holds the layer's own lock object.
typedef struct _RTL_CRITICAL_SECTION {
  // Raw storage into which InitializeCriticalSection constructs the lock; critical_section.cpp
  // asserts that the lock's size and alignment fit.
  alignas(16) unsigned char opaque[64];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
// Five DWORDs (20 bytes) plus 128 characters give 148 bytes with no padding.
static_assert(sizeof(OSVERSIONINFOA) == 148, "version record size");

extern "C" {
// Kept per thread.
DWORD GetLastError(void);
void SetLastError(DWORD error);

// Only "\\.\NAME" or "//./NAME" open a device; any other name, or a device that fails to open,
// gives ERROR_FILE_NOT_FOUND.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped);
BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD length, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD length, LPOVERLAPPED overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE routine);
// Cancels only the calling thread's pending transfers, completing them with
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);

// Handles to the same name share one event while any stays open; a later open sets
// ERROR_ALREADY_EXISTS.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegCloseKey(HKEY key);

void OutputDebugStringA(LPCSTR text);
BOOL GetVersionExA(LPOSVERSIONINFOA info);
}

#endif  // VLYN_PLATFORM_LINUX_WINDOWS_H
