// The one scripted stand-in for the player, for tests that need what the
// emulated player cannot show: exact bytes on the wire, transfers that stay
// pending or fail in chosen ways, opens that are refused. Every hook of the
// script may be replaced by the test; the device the platform layer owns calls
// them for each control code, write and read.
#ifndef VLYN_TESTS_SCRIPTED_DEVICE_H
#define VLYN_TESTS_SCRIPTED_DEVICE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vlyn_emu/device.h"

namespace vlyn::test {

struct DeviceScript {
  std::mutex mutex;
  std::vector<std::string> openedNames;  // every name asked for, opened or not
  std::function<bool(const std::string&)> answersTo = [](const std::string&) { return true; };
  std::function<bool(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned)>
      control = [](uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t* returned) {
        *returned = 0;
        return true;
      };
  std::function<emu::Transfer(const uint8_t*, uint32_t)> write = [](const uint8_t*, uint32_t n) {
    return emu::Transfer{true, 0, n};
  };
  std::function<emu::Transfer(uint8_t*, uint32_t)> read = [](uint8_t*, uint32_t n) {
    return emu::Transfer{true, 0, n};
  };
  // Called when the layer closes a device it opened (its last handle).
  std::function<void()> closed = [] {};
};

// Routes every device open to `script` until UseEmulatedPlayer (or the next
// call). Names go to answersTo; those it accepts open a device on the script.
void UseScriptedDevice(const std::shared_ptr<DeviceScript>& script);
// Device names reach the emulated player again.
void UseEmulatedPlayer();

// UseScriptedDevice for the lifetime of the object.
class ScriptedDeviceScope {
 public:
  explicit ScriptedDeviceScope(const std::shared_ptr<DeviceScript>& script) {
    UseScriptedDevice(script);
  }
  ~ScriptedDeviceScope() { UseEmulatedPlayer(); }
  ScriptedDeviceScope(const ScriptedDeviceScope&) = delete;
  ScriptedDeviceScope& operator=(const ScriptedDeviceScope&) = delete;
};

}  // namespace vlyn::test

#endif  // VLYN_TESTS_SCRIPTED_DEVICE_H
