// The emulated player as the Linux platform layer sees it: one device object per
// open handle, reached by its device name.
//
// The platform layer turns CreateFileA("\\.\NAME") into openDevice("NAME"),
// DeviceIoControl into control(), and WriteFileEx/ReadFileEx into write()/read(),
// whose Transfer result tells how and whether the overlapped request completes.
#ifndef VLYN_EMU_DEVICE_H
#define VLYN_EMU_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vlyn::emu {

// How the driver completes one overlapped transfer.
struct Transfer {
  bool completes = true;  // false: the request stays pending until it is cancelled
  uint32_t error = 0;     // Win32 error code delivered to the completion routine
  uint32_t bytes = 0;     // bytes moved
};

class Device {
 public:
  virtual ~Device() = default;  // logs CLOSE

  // One driver control code. Returns false when the driver fails the request;
  // *returned receives the number of output bytes written.
  virtual bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* returned) = 0;

  // One overlapped write of `length` bytes (a command packet or a data phase).
  virtual Transfer write(const uint8_t* data, uint32_t length) = 0;

  // One overlapped read requesting `length` bytes into `data`.
  virtual Transfer read(uint8_t* data, uint32_t length) = 0;
};

// Opens the device object NAME (the part after "\\.\") of the player that
// VLYN_PLAYER describes. Returns null when no player answers to that name (no
// VLYN_PLAYER, another device number or stem, an unplugged player).
std::unique_ptr<Device> openDevice(const std::string& name);

// The device names (without "\\.\") that an open of the player VLYN_PLAYER
// describes would accept now: "KRMT770r<n>" and "KRMT770u<n>", or
// "VlynRecDevice<n>" in recovery; none without a player, with a player.json that
// cannot be used, or while the player is unplugged. Opens nothing and creates
// no media: a driver uses it to present the device objects of a plugged-in player.
std::vector<std::string> deviceNames();

}  // namespace vlyn::emu

#endif  // VLYN_EMU_DEVICE_H
