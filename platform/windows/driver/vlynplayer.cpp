// vlynplayer.sys: the player driver for Windows test setups. It presents the
// player's device objects, and relays what they receive (opens, closes, the
// six control codes, overlapped writes and reads) to the player service,
// which executes it against an emulated player (see relay_protocol.h).
//
// Service key value (under the key DriverEntry is given):
//   PlayerDirectory  REG_SZ  the player directory, as a DOS path (Z:\...) or an
//                            NT path (\??\Z:\...); the relay's two FIFOs
//                            "relay-requests" and "relay-answers" are in it
//
// Device objects exist while the player is plugged in, under the names it
// answers to ("KRMT770r<n>" and "KRMT770u<n>", or "VlynRecDevice<n>" in
// recovery): the presence thread asks the service every 100 ms and creates or
// deletes them, with their \DosDevices links, as a USB driver does when its
// device arrives or leaves. An absent player thus makes the open fail at the
// name. A device object is deleted only once no handle is open on it.
//
// Opens, closes and control codes are answered before their dispatch routine
// returns, so DeviceIoControl without an overlapped record works on handles
// opened for overlapped I/O. Writes and reads stay pending until the service
// answers them, and can be cancelled (CancelIo, or closing the handle) at any
// time before; a transfer the service reports as never completing stays
// pending until it is cancelled.
//
// Freestanding C++: no exceptions, no run-time type information, no C++
// library; only ntoskrnl and hal.
// wdm.h defines these two itself; keep the compiler intrinsics header from
// defining them a second time in C++.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
extern "C" {
#include <ntddk.h>
}

#include "relay_protocol.h"

namespace {

constexpr ULONG kPoolTag = 0x6E796C56;                              // "Vlyn" in memory dumps
constexpr LONGLONG kAnswerTimeout100ns = -30LL * 1000 * 1000 * 10;  // 30 s, relative
constexpr LONGLONG kPresenceAnswer100ns = -2LL * 1000 * 1000 * 10;  // 2 s, relative
constexpr LONGLONG kPresencePeriod100ns = -100LL * 1000 * 10;       // 100 ms, relative
constexpr ULONG kMaxDevices = 4;
constexpr ULONG kNameChars = 40;

// One device object: its name without "\Device\" and as a host opens it.
struct DeviceExtension {
  char name[kNameChars];
  char opened[kNameChars + 4];  // "\\.\KRMT770r0"
  WCHAR link[kNameChars + 16];  // "\DosDevices\KRMT770r0"
  bool linked;                  // the \DosDevices link exists
  LONG handles;                 // open handles (created, not yet closed)
};

// A request whose answer the dispatch routine waits for (open, close, control).
struct Waiter {
  LIST_ENTRY entry;
  ULONG request;
  KEVENT answered;
  ULONG status;
  void* out;  // receives up to `capacity` payload bytes
  ULONG capacity;
  ULONG received;
};

struct Relay {
  WCHAR directory[512];
  // One message at a time on the request stream: a synchronization event,
  // signalled while free. (Wine's KeReleaseMutex does not hand a contended
  // KMUTEX over to a waiting thread, which then waits forever.)
  KEVENT writeLock;
  bool open;
  HANDLE requests;
  HANDLE answers;
  PVOID readerThread;
  KSPIN_LOCK lock;     // guards the two lists and the counters
  LIST_ENTRY pending;  // IRPs of writes and reads (Tail.Overlay.ListEntry)
  LIST_ENTRY waiters;  // Waiter records
  ULONG nextRequest;
  ULONG nextHandle;
};

Relay relay;
PDRIVER_OBJECT driverObject;
PDEVICE_OBJECT devices[kMaxDevices];  // touched by the presence thread and the unload only
PVOID presenceThread;
KEVENT stopPresence;

// ------------------------------------------------------------ helpers ----

ULONG WideLength(const WCHAR* text) {
  ULONG n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Appends `text` and then `number` in decimal (when non-negative) to `out`.
void AppendWide(WCHAR* out, ULONG capacity, const WCHAR* text, LONG number = -1) {
  ULONG n = WideLength(out);
  for (ULONG i = 0; text[i] != 0 && n + 1 < capacity; ++i) out[n++] = text[i];
  if (number >= 0) {
    WCHAR digits[12];
    ULONG count = 0;
    ULONG value = ULONG(number);
    do {
      digits[count++] = WCHAR(L'0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && n + 1 < capacity) out[n++] = digits[--count];
  }
  out[n] = 0;
}

NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// A transfer's Win32 error code as a status that the caller sees as that code.
NTSTATUS StatusForError(ULONG error) {
  if (error == 0) return STATUS_SUCCESS;
  return NTSTATUS(0xC0070000u | (error & 0xFFFFu));
}

// ------------------------------------------------------------- registry ----

NTSTATUS QueryValue(HANDLE key, const WCHAR* name, KEY_VALUE_PARTIAL_INFORMATION* info,
                    ULONG size) {
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  ULONG length = 0;
  return ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, size, &length);
}

NTSTATUS ReadSettings(PUNICODE_STRING registryPath) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) return status;

  union {
    KEY_VALUE_PARTIAL_INFORMATION info;
    UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof relay.directory];
  } value;
  status = QueryValue(key, L"PlayerDirectory", &value.info, sizeof value);
  if (NT_SUCCESS(status) && (value.info.Type == REG_SZ || value.info.Type == REG_EXPAND_SZ) &&
      value.info.DataLength >= sizeof(WCHAR)) {
    const WCHAR* text = reinterpret_cast<const WCHAR*>(value.info.Data);
    const ULONG chars = value.info.DataLength / sizeof(WCHAR);
    relay.directory[0] = 0;
    // A DOS path becomes an NT path.
    if (text[0] != L'\\') AppendWide(relay.directory, 512, L"\\??\\");
    ULONG n = WideLength(relay.directory);
    for (ULONG i = 0; i < chars && text[i] != 0 && n + 1 < 512; ++i) relay.directory[n++] = text[i];
    while (n > 0 && relay.directory[n - 1] == L'\\') --n;
    relay.directory[n] = 0;
  } else {
    status = STATUS_OBJECT_NAME_NOT_FOUND;
  }
  ZwClose(key);
  return status;
}

// ---------------------------------------------------------------- relay ----

NTSTATUS OpenStream(const WCHAR* leaf, HANDLE* handle) {
  WCHAR path[600];
  path[0] = 0;
  AppendWide(path, 600, relay.directory);
  AppendWide(path, 600, L"\\");
  AppendWide(path, 600, leaf);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  IO_STATUS_BLOCK io;
  // Read and write access on both: a FIFO opened so never blocks the open.
  return ZwCreateFile(handle, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr,
                      FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                      FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

// Reads exactly `length` bytes from the answer stream; false at its end.
bool ReadExact(void* buffer, ULONG length) {
  UCHAR* at = static_cast<UCHAR*>(buffer);
  while (length > 0) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        ZwReadFile(relay.answers, nullptr, nullptr, nullptr, &io, at, length, nullptr, nullptr);
    if (!NT_SUCCESS(status) || io.Information == 0) return false;
    at += io.Information;
    length -= ULONG(io.Information);
  }
  return true;
}

bool WriteExact(HANDLE stream, const void* buffer, ULONG length) {
  const UCHAR* at = static_cast<const UCHAR*>(buffer);
  while (length > 0) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status = ZwWriteFile(stream, nullptr, nullptr, nullptr, &io,
                                        const_cast<UCHAR*>(at), length, nullptr, nullptr);
    if (!NT_SUCCESS(status) || io.Information == 0) return false;
    at += io.Information;
    length -= ULONG(io.Information);
  }
  return true;
}

// Takes the pending IRP of `request` off the list; null when it is gone
// (completed, or being cancelled).
PIRP TakePendingIrp(ULONG request) {
  KIRQL irql;
  KeAcquireSpinLock(&relay.lock, &irql);
  PIRP found = nullptr;
  for (PLIST_ENTRY e = relay.pending.Flink; e != &relay.pending; e = e->Flink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (ULONG(ULONG_PTR(irp->Tail.Overlay.DriverContext[0])) != request) continue;
    if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
      RemoveEntryList(e);
      found = irp;
    }  // else its cancel routine runs and completes it
    break;
  }
  KeReleaseSpinLock(&relay.lock, irql);
  return found;
}

void CompleteTransfer(const RelayHeader& answer, const UCHAR* payload) {
  if (answer.pending != 0) return;  // stays pending until cancelled
  PIRP irp = TakePendingIrp(answer.request);
  if (irp == nullptr) return;
  ULONG bytes = 0;
  if (answer.kind == kRelayRead) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    void* buffer =
        irp->AssociatedIrp.SystemBuffer ? irp->AssociatedIrp.SystemBuffer : irp->UserBuffer;
    bytes = answer.payload;
    if (bytes > stack->Parameters.Read.Length) bytes = stack->Parameters.Read.Length;
    if (buffer != nullptr && bytes > 0) RtlCopyMemory(buffer, payload, bytes);
  } else {
    bytes = answer.length;  // bytes the player took
  }
  CompleteIrp(irp, StatusForError(answer.status), bytes);
}

void AnswerWaiter(const RelayHeader& answer, const UCHAR* payload) {
  KIRQL irql;
  KeAcquireSpinLock(&relay.lock, &irql);
  for (PLIST_ENTRY e = relay.waiters.Flink; e != &relay.waiters; e = e->Flink) {
    Waiter* waiter = CONTAINING_RECORD(e, Waiter, entry);
    if (waiter->request != answer.request) continue;
    RemoveEntryList(e);
    InitializeListHead(e);
    waiter->status = answer.status;
    waiter->received = answer.payload < waiter->capacity ? answer.payload : waiter->capacity;
    if (waiter->received > 0) RtlCopyMemory(waiter->out, payload, waiter->received);
    KeSetEvent(&waiter->answered, IO_NO_INCREMENT, FALSE);
    break;
  }
  KeReleaseSpinLock(&relay.lock, irql);
}

// The reader thread: takes the service's answers in order and completes what
// waits for them. Ends at a message of kind 0 (sent by the unload) or at the
// end of the stream.
VOID NTAPI ReaderThread(PVOID) {
  UCHAR* payload =
      static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kRelayMaxPayload, kPoolTag));
  for (;;) {
    RelayHeader answer;
    if (payload == nullptr || !ReadExact(&answer, sizeof answer) || answer.kind == 0 ||
        answer.payload > kRelayMaxPayload || !ReadExact(payload, answer.payload)) {
      break;
    }
    if (answer.kind == kRelayWrite || answer.kind == kRelayRead) {
      CompleteTransfer(answer, payload);
    } else {
      AnswerWaiter(answer, payload);
    }
  }
  if (payload != nullptr) ExFreePoolWithTag(payload, kPoolTag);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Opens the two streams and starts the reader, once. Called with writeLock held.
NTSTATUS EnsureRelayOpen() {
  if (relay.open) return STATUS_SUCCESS;
  NTSTATUS status = OpenStream(L"relay-requests", &relay.requests);
  if (!NT_SUCCESS(status)) return status;
  status = OpenStream(L"relay-answers", &relay.answers);
  if (!NT_SUCCESS(status)) {
    ZwClose(relay.requests);
    return status;
  }
  HANDLE thread = nullptr;
  status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ReaderThread,
                                nullptr);
  if (NT_SUCCESS(status)) {
    status = ObReferenceObjectByHandle(thread, SYNCHRONIZE, nullptr, KernelMode,
                                       &relay.readerThread, nullptr);
    ZwClose(thread);
  }
  if (!NT_SUCCESS(status)) {
    ZwClose(relay.requests);
    ZwClose(relay.answers);
    return status;
  }
  relay.open = true;
  return STATUS_SUCCESS;
}

ULONG NextRequest() {
  return ULONG(InterlockedIncrement(reinterpret_cast<volatile LONG*>(&relay.nextRequest)));
}

// Sends one request: the header (with `payload` bytes counted) and the payload.
NTSTATUS SendRequest(RelayHeader header, const void* payload) {
  const ULONG total = sizeof header + header.payload;
  UCHAR* message = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, total, kPoolTag));
  if (message == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(message, &header, sizeof header);
  if (header.payload > 0) RtlCopyMemory(message + sizeof header, payload, header.payload);
  KeWaitForSingleObject(&relay.writeLock, Executive, KernelMode, FALSE, nullptr);  // take
  NTSTATUS status = EnsureRelayOpen();
  if (NT_SUCCESS(status) && !WriteExact(relay.requests, message, total)) {
    status = STATUS_DEVICE_NOT_CONNECTED;
  }
  KeSetEvent(&relay.writeLock, IO_NO_INCREMENT, FALSE);  // give back
  ExFreePoolWithTag(message, kPoolTag);
  return status;
}

// Sends a request and waits for its answer; false when it could not be sent
// or no answer came in time.
bool Exchange(RelayHeader header, const void* payload, Waiter* waiter,
              LONGLONG timeout100ns = kAnswerTimeout100ns) {
  header.request = NextRequest();
  waiter->request = header.request;
  waiter->received = 0;
  waiter->status = kRelayFailed;
  KeInitializeEvent(&waiter->answered, NotificationEvent, FALSE);
  KIRQL irql;
  KeAcquireSpinLock(&relay.lock, &irql);
  InsertTailList(&relay.waiters, &waiter->entry);
  KeReleaseSpinLock(&relay.lock, irql);

  bool answered = false;
  if (NT_SUCCESS(SendRequest(header, payload))) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = timeout100ns;
    answered = KeWaitForSingleObject(&waiter->answered, Executive, KernelMode, FALSE, &timeout) ==
               STATUS_SUCCESS;
  }
  KeAcquireSpinLock(&relay.lock, &irql);
  if (!IsListEmpty(&waiter->entry)) RemoveEntryList(&waiter->entry);  // no answer came
  KeReleaseSpinLock(&relay.lock, irql);
  return answered;
}

ULONG HandleOf(PIRP irp) {
  return ULONG(ULONG_PTR(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext));
}

// ------------------------------------------------------------- dispatch ----

VOID NTAPI CancelTransfer(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KIRQL irql;
  KeAcquireSpinLock(&relay.lock, &irql);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&relay.lock, irql);
  CompleteIrp(irp, STATUS_CANCELLED, 0);
}

NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  auto* extension = static_cast<DeviceExtension*>(device->DeviceExtension);
  RelayHeader header{};
  header.kind = kRelayOpen;
  header.handle = ULONG(InterlockedIncrement(reinterpret_cast<volatile LONG*>(&relay.nextHandle)));
  ULONG nameLength = 0;
  while (extension->opened[nameLength] != 0) ++nameLength;
  header.payload = nameLength;
  Waiter waiter{};
  if (!Exchange(header, extension->opened, &waiter)) {
    return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE, 0);
  }
  if (waiter.status != kRelayOk) return CompleteIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
  InterlockedIncrement(&extension->handles);
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext =
      reinterpret_cast<PVOID>(ULONG_PTR(header.handle));
  return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

// Completes the transfers of `file` that are still pending as cancelled.
void CancelTransfersOf(PFILE_OBJECT file) {
  LIST_ENTRY cancelled;
  InitializeListHead(&cancelled);
  KIRQL irql;
  KeAcquireSpinLock(&relay.lock, &irql);
  for (PLIST_ENTRY e = relay.pending.Flink; e != &relay.pending;) {
    PIRP pending = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    e = e->Flink;
    if (IoGetCurrentIrpStackLocation(pending)->FileObject != file) continue;
    if (IoSetCancelRoutine(pending, nullptr) == nullptr) continue;  // being cancelled
    RemoveEntryList(&pending->Tail.Overlay.ListEntry);
    InsertTailList(&cancelled, &pending->Tail.Overlay.ListEntry);
  }
  KeReleaseSpinLock(&relay.lock, irql);
  while (!IsListEmpty(&cancelled)) {
    PLIST_ENTRY e = RemoveHeadList(&cancelled);
    CompleteIrp(CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry), STATUS_CANCELLED, 0);
  }
}

// The handle's last user is gone: cancel its transfers that are still pending.
NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT, PIRP irp) {
  CancelTransfersOf(IoGetCurrentIrpStackLocation(irp)->FileObject);
  return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

// Wine sends no cleanup request, and sends the close as soon as the last
// handle is closed, while transfers may still be pending: they end here.
NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  CancelTransfersOf(IoGetCurrentIrpStackLocation(irp)->FileObject);
  auto* extension = static_cast<DeviceExtension*>(device->DeviceExtension);
  const ULONG handle = HandleOf(irp);
  if (handle != 0) InterlockedDecrement(&extension->handles);
  if (handle != 0) {
    RelayHeader header{};
    header.kind = kRelayClose;
    header.handle = handle;
    Waiter waiter{};
    Exchange(header, nullptr, &waiter);
  }
  return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;  // the player's codes are all buffered
  if ((inSize > 0 || outSize > 0) && buffer == nullptr) {
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
  }
  if (inSize > kRelayMaxPayload || outSize > kRelayMaxPayload) {
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
  }
  RelayHeader header{};
  header.kind = kRelayControl;
  header.handle = HandleOf(irp);
  header.code = code;
  header.length = outSize;
  header.payload = inSize;
  Waiter waiter{};
  waiter.out = buffer;  // the input has been sent by the time the output arrives
  waiter.capacity = outSize;
  if (!Exchange(header, buffer, &waiter)) return CompleteIrp(irp, STATUS_IO_TIMEOUT, 0);
  if (waiter.status != kRelayOk) return CompleteIrp(irp, STATUS_UNSUCCESSFUL, 0);
  return CompleteIrp(irp, STATUS_SUCCESS, waiter.received);
}

// Writes and reads: queued as pending, answered by the reader thread.
NTSTATUS NTAPI DispatchTransfer(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const bool write = stack->MajorFunction == IRP_MJ_WRITE;
  const ULONG length = write ? stack->Parameters.Write.Length : stack->Parameters.Read.Length;
  if (length > kRelayMaxPayload) return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
  void* buffer =
      irp->AssociatedIrp.SystemBuffer ? irp->AssociatedIrp.SystemBuffer : irp->UserBuffer;

  RelayHeader header{};
  header.kind = write ? kRelayWrite : kRelayRead;
  header.handle = HandleOf(irp);
  header.request = NextRequest();
  header.length = length;
  header.payload = write ? length : 0;
  if (write && length > 0 && buffer == nullptr)
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
  irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(ULONG_PTR(header.request));

  IoMarkIrpPending(irp);
  KIRQL irql;
  KeAcquireSpinLock(&relay.lock, &irql);
  InsertTailList(&relay.pending, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, CancelTransfer);
  bool cancelledAlready = false;
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    cancelledAlready = true;
  }
  KeReleaseSpinLock(&relay.lock, irql);
  if (cancelledAlready) {
    CompleteIrp(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  if (!NT_SUCCESS(SendRequest(header, buffer))) {
    PIRP taken = TakePendingIrp(header.request);
    if (taken != nullptr) CompleteIrp(taken, STATUS_DEVICE_NOT_CONNECTED, 0);
  }
  return STATUS_PENDING;
}

// ------------------------------------------------------------- presence ----

// Whether the NUL-terminated `a` is the `bLength` characters at `b`.
bool SameName(const char* a, const char* b, ULONG bLength) {
  ULONG i = 0;
  for (; i < bLength; ++i) {
    if (a[i] != b[i]) return false;
  }
  return a[i] == 0;
}

DeviceExtension* Extension(ULONG slot) {
  return static_cast<DeviceExtension*>(devices[slot]->DeviceExtension);
}

// Creates or deletes the \DosDevices link of a device object.
void SetLink(DeviceExtension* extension, bool linked) {
  if (extension->linked == linked) return;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, extension->link);
  if (!linked) {
    IoDeleteSymbolicLink(&link);
    extension->linked = false;
    return;
  }
  WCHAR path[kNameChars + 16] = {0};
  AppendWide(path, kNameChars + 16, L"\\Device\\");
  ULONG n = WideLength(path);
  for (ULONG i = 0; extension->name[i] != 0; ++i) path[n++] = WCHAR(extension->name[i]);
  path[n] = 0;
  UNICODE_STRING target;
  RtlInitUnicodeString(&target, path);
  extension->linked = NT_SUCCESS(IoCreateSymbolicLink(&link, &target));
}

// Creates the device object `name` (`length` letters and digits) and its link.
void CreateDeviceObject(const char* name, ULONG length) {
  ULONG slot = 0;
  while (slot < kMaxDevices && devices[slot] != nullptr) ++slot;
  if (slot == kMaxDevices) return;
  WCHAR path[kNameChars + 16] = {0};
  AppendWide(path, kNameChars + 16, L"\\Device\\");
  ULONG n = WideLength(path);
  for (ULONG i = 0; i < length; ++i) path[n++] = WCHAR(name[i]);
  path[n] = 0;
  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, path);
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(driverObject, sizeof(DeviceExtension), &deviceName,
                                 FILE_DEVICE_UNKNOWN, 0, FALSE, &device))) {
    return;
  }
  auto* extension = static_cast<DeviceExtension*>(device->DeviceExtension);
  RtlZeroMemory(extension, sizeof *extension);
  for (ULONG i = 0; i < length; ++i) extension->name[i] = name[i];
  AppendWide(extension->link, kNameChars + 16, L"\\DosDevices\\");
  n = WideLength(extension->link);
  for (ULONG i = 0; i < length; ++i) extension->link[n++] = WCHAR(name[i]);
  extension->link[n] = 0;
  const char prefix[] = "\\\\.\\";
  n = 0;
  for (; prefix[n] != 0; ++n) extension->opened[n] = prefix[n];
  for (ULONG i = 0; i < length; ++i) extension->opened[n++] = name[i];
  extension->opened[n] = 0;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  devices[slot] = device;
  SetLink(extension, true);
}

// Whether `name` is one of `names` ('\n'-terminated names, `length` bytes).
bool Listed(const char* names, ULONG length, const char* name) {
  ULONG start = 0;
  for (ULONG i = 0; i < length; ++i) {
    if (names[i] != '\n') continue;
    if (SameName(name, names + start, i - start)) return true;
    start = i + 1;
  }
  return false;
}

bool ValidName(const char* name, ULONG length) {
  if (length == 0 || length >= kNameChars) return false;
  for (ULONG i = 0; i < length; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      return false;
    }
  }
  return true;
}

// Brings the device objects in line with `names`: the links of names no longer
// listed go at once, their device objects once no handle is open on them.
void Present(const char* names, ULONG length) {
  for (ULONG slot = 0; slot < kMaxDevices; ++slot) {
    if (devices[slot] == nullptr) continue;
    DeviceExtension* extension = Extension(slot);
    const bool listed = Listed(names, length, extension->name);
    SetLink(extension, listed);
    if (!listed && InterlockedCompareExchange(&extension->handles, 0, 0) == 0) {
      IoDeleteDevice(devices[slot]);
      devices[slot] = nullptr;
    }
  }
  ULONG start = 0;
  for (ULONG i = 0; i < length; ++i) {
    if (names[i] != '\n') continue;
    const char* name = names + start;
    const ULONG nameLength = i - start;
    start = i + 1;
    if (!ValidName(name, nameLength)) continue;
    bool present = false;
    for (ULONG slot = 0; slot < kMaxDevices && !present; ++slot) {
      present = devices[slot] != nullptr && SameName(Extension(slot)->name, name, nameLength);
    }
    if (!present) CreateDeviceObject(name, nameLength);
  }
}

// The presence thread: asks the service which names the player answers to,
// every 100 ms, until the unload signals stopPresence.
VOID NTAPI PresenceThread(PVOID) {
  static char names[256];
  for (;;) {
    RelayHeader header{};
    header.kind = kRelayNames;
    Waiter waiter{};
    waiter.out = names;
    waiter.capacity = sizeof names;
    if (Exchange(header, nullptr, &waiter, kPresenceAnswer100ns) && waiter.status == kRelayOk) {
      Present(names, waiter.received);
    }
    LARGE_INTEGER period;
    period.QuadPart = kPresencePeriod100ns;
    if (KeWaitForSingleObject(&stopPresence, Executive, KernelMode, FALSE, &period) ==
        STATUS_SUCCESS) {
      break;
    }
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// ---------------------------------------------------------- load, unload ----

VOID NTAPI Unload(PDRIVER_OBJECT) {
  if (presenceThread != nullptr) {
    KeSetEvent(&stopPresence, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(presenceThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(presenceThread);
    presenceThread = nullptr;
  }
  for (ULONG slot = 0; slot < kMaxDevices; ++slot) {
    if (devices[slot] == nullptr) continue;
    SetLink(Extension(slot), false);
    IoDeleteDevice(devices[slot]);
    devices[slot] = nullptr;
  }
  if (relay.open) {
    // The answer stream is open for writing too: a message of kind 0 ends the
    // reader thread.
    RelayHeader stop{};
    WriteExact(relay.answers, &stop, sizeof stop);
    KeWaitForSingleObject(relay.readerThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(relay.readerThread);
    ZwClose(relay.requests);
    ZwClose(relay.answers);
    relay.open = false;
  }
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  driverObject = driver;
  KeInitializeEvent(&relay.writeLock, SynchronizationEvent, TRUE);
  KeInitializeSpinLock(&relay.lock);
  InitializeListHead(&relay.pending);
  InitializeListHead(&relay.waiters);
  KeInitializeEvent(&stopPresence, NotificationEvent, FALSE);
  NTSTATUS status = ReadSettings(registryPath);
  if (!NT_SUCCESS(status)) return status;

  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->MajorFunction[IRP_MJ_READ] = DispatchTransfer;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchTransfer;
  driver->DriverUnload = Unload;

  HANDLE thread = nullptr;
  status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                PresenceThread, nullptr);
  if (!NT_SUCCESS(status)) return status;
  status =
      ObReferenceObjectByHandle(thread, SYNCHRONIZE, nullptr, KernelMode, &presenceThread, nullptr);
  ZwClose(thread);
  if (!NT_SUCCESS(status)) {
    KeSetEvent(&stopPresence, IO_NO_INCREMENT, FALSE);  // the thread ends by itself
    presenceThread = nullptr;
  }
  return status;
}
