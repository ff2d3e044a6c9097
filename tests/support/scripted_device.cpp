/*
 * Points the platform's device factory at a DeviceScript. Each open records the name, asks
 * answersTo, and when accepted returns a ScriptedDevice whose control, write and read calls go
 * straight to the script's hooks. Destroying that device calls the script's closed hook.
 */
#include "scripted_device.h"

#include "vlyn_platform/testing.h"

namespace vlyn::test {
namespace {

class ScriptedDevice final : public emu::Device {
 public:
  // Shared ownership keeps the script alive as long as any device or the factory refers to it.
  explicit ScriptedDevice(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {}
  ~ScriptedDevice() override { script_->closed(); }

  bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) override {
    return script_->control(code, in, inSize, out, outSize, returned);
  }
  emu::Transfer write(const uint8_t* data, uint32_t length) override {
    return script_->write(data, length);
  }
  emu::Transfer read(uint8_t* data, uint32_t length) override {
    return script_->read(data, length);
  }

 private:
  std::shared_ptr<DeviceScript> script_;
};

}  // namespace

void UseScriptedDevice(const std::shared_ptr<DeviceScript>& script) {
  platform::SetDeviceFactoryForTesting(
      [script](const std::string& name) -> std::unique_ptr<emu::Device> {
        {
          // The name is recorded under the script's mutex before answersTo runs, so refused names
          // are listed too.
          std::lock_guard lock(script->mutex);
          script->openedNames.push_back(name);
        }
        // A null device is what a refused open returns to the platform layer.
        if (!script->answersTo(name)) return nullptr;
        return std::make_unique<ScriptedDevice>(script);
      });
}

void UseEmulatedPlayer() {
  platform::SetDeviceFactoryForTesting(nullptr);
}

}  // namespace vlyn::test
