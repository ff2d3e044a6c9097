#include "frame_test_support.h"

#include "vlyn_platform/testing.h"

namespace vlyn::test {
namespace {

class ScriptedDevice final : public emu::Device {
 public:
  explicit ScriptedDevice(std::shared_ptr<DeviceScript> script) : script_(std::move(script)) {}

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

nlohmann::json TracedPlayer(const nlohmann::json& extra) {
  nlohmann::json config = extra;
  config["trace"] = true;
  return config;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

USER_DATA StatusRecord() {
  USER_DATA record = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
  EXPECT_EQ(VlynDDGetStatus(&record), 1);
  return record;
}

void StoreStatusRecord(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  USER_DATA record = {w0, w1, w2, w3};
  EXPECT_EQ(VlynDDSetStatus(&record), 1);
}

void FrameTest::SetUp() {
  allocationsAtStart_ = platform::OutstandingAllocations();
}

void FrameTest::TearDown() {
  VlynCloseDriver();
  VlynDDCloseDriver();
  platform::SetDeviceFactoryForTesting(nullptr);
  EXPECT_EQ(platform::OutstandingAllocations(), allocationsAtStart_);
}

void UseScriptedDevice(const std::shared_ptr<DeviceScript>& script) {
  platform::SetDeviceFactoryForTesting(
      [script](const std::string& name) -> std::unique_ptr<emu::Device> {
        std::lock_guard lock(script->mutex);
        script->openedNames.push_back(name);
        if (!script->answersTo(name)) return nullptr;
        return std::make_unique<ScriptedDevice>(script);
      });
}

void RecordNamesOfEmulatedPlayer(const std::shared_ptr<std::vector<std::string>>& names) {
  platform::SetDeviceFactoryForTesting([names](const std::string& name) {
    names->push_back(name);
    return emu::openDevice(name);
  });
}

}  // namespace vlyn::test
