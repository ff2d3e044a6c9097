// The messages between the player driver (vlynplayer.sys) and the player
// service that executes what the driver's device objects receive.
//
// Two one-way byte streams (FIFOs in the player directory under Wine): the
// driver writes requests to "relay-requests", the service writes answers to
// "relay-answers". Every message is a RelayHeader followed by `payload` bytes;
// all fields are little-endian 32-bit words. The service answers requests in
// the order they arrive, one answer per request (the answer echoes `request`).
//
// Plain C layout: the driver (freestanding, no C++ library) and the Linux
// service include the same header.
#ifndef VLYN_PLATFORM_WINDOWS_DRIVER_RELAY_PROTOCOL_H
#define VLYN_PLATFORM_WINDOWS_DRIVER_RELAY_PROTOCOL_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// Request kinds (the answer carries the same kind).
enum RelayKind : uint32_t {
  kRelayOpen = 1,     // payload: the device name as opened ("\\.\KRMT770r0"); handle: new id
  kRelayClose = 2,    // handle closed
  kRelayControl = 3,  // code: control code; length: output size; payload: input bytes
  kRelayWrite = 4,    // payload: the bytes written
  kRelayRead = 5,     // length: bytes requested
  kRelayNames = 6,    // answer payload: the device names the player answers to now,
                      // each followed by '\n' (none while it is absent)
};

// Answer status values for open and control.
constexpr uint32_t kRelayOk = 0;
constexpr uint32_t kRelayFailed = 1;

struct RelayHeader {
  uint32_t kind;     // RelayKind
  uint32_t handle;   // the driver's id of the open handle
  uint32_t request;  // the driver's id of this request
  uint32_t code;     // control code (kRelayControl)
  uint32_t length;   // requested output (control) or read length
  uint32_t status;   // answer: kRelayOk/kRelayFailed, or the transfer's Win32 error code
  uint32_t pending;  // answer of a transfer: 1 when it never completes (stays pending)
  uint32_t payload;  // bytes that follow the header
};
static_assert(sizeof(RelayHeader) == 32, "relay header is eight 32-bit words");

// Largest payload either side accepts: a transfer of one NAND block with spare
// areas is far below this.
constexpr uint32_t kRelayMaxPayload = 1u << 20;

#endif  // VLYN_PLATFORM_WINDOWS_DRIVER_RELAY_PROTOCOL_H
