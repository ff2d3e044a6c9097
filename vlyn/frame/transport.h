// The driver transport: the one device handle, its event, overlapped record and
// bounce buffer. The transfer and control-code calls themselves are the
// VlynDD... exports of vlyn.h.
#ifndef VLYN_FRAME_TRANSPORT_H
#define VLYN_FRAME_TRANSPORT_H

#include <cstdint>

namespace vlyn {

// Driver control codes (device type 0x22, any access, buffered method).
inline constexpr uint32_t IOCTL_GET_USER_DATA = 0x222000;
inline constexpr uint32_t IOCTL_SET_USER_DATA = 0x222004;
inline constexpr uint32_t IOCTL_RECONFIGURE = 0x222008;
inline constexpr uint32_t IOCTL_GET_DEVICE_VERSION = 0x222018;
inline constexpr uint32_t IOCTL_GET_DEVICE_STATUS = 0x22201C;
inline constexpr uint32_t IOCTL_GET_CHIP_ID = 0x222020;

// Answer of the chip-identity queries when the driver cannot be asked.
inline constexpr uint32_t DEFAULT_CHIP_WORD = 0x066F3410;

// Size of the page-aligned buffer that receives reads of lengths that are not
// a multiple of 64.
inline constexpr uint32_t BOUNCE_BUFFER_BYTES = 4096;
// Every transfer moves a whole multiple of this many bytes.
inline constexpr uint32_t TRANSFER_UNIT = 64;
// Time a transfer may take before it is cancelled.
inline constexpr uint32_t TRANSFER_TIMEOUT_MS = 1000;

// True while a device is open (between a successful transport open and its close).
bool TransportIsOpen();

// True when the device-version control code succeeds: the check with which the
// long flash operations make sure the player still answers before they start.
bool DeviceVersionAnswers();

// The stem of the normal device names for this Windows version: "KRMT770r" on
// the NT family and on Windows 4.90 and later, else "KRMT770u".
const char* NormalDeviceStem();

}  // namespace vlyn

#endif  // VLYN_FRAME_TRANSPORT_H
