// A scripted device for the platform tests: each transfer completes, stays
// pending or fails as the test says, and every call is counted.
#ifndef VLYN_TESTS_PLATFORM_FAKE_DEVICE_H
#define VLYN_TESTS_PLATFORM_FAKE_DEVICE_H

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vlyn_emu/device.h"
#include "vlyn_platform/testing.h"

namespace vlyn::platform::test {

enum class TransferMode { kComplete, kPending, kFail, kShort };

// What the test controls and observes; shared with the device the layer owns.
struct FakeState {
  std::atomic<TransferMode> mode{TransferMode::kComplete};
  std::atomic<bool> controlFails{false};
  std::atomic<int> controls{0}, writes{0}, reads{0}, opens{0};
  std::atomic<bool> destroyed{false};
  std::mutex mutex;
  std::vector<std::string> openedNames;  // every name the factory was asked for
};

class FakeDevice : public vlyn::emu::Device {
 public:
  explicit FakeDevice(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
  ~FakeDevice() override { state_->destroyed = true; }

  // Answers every control code with the 4-byte word 0x12345678.
  bool control(uint32_t, const void*, uint32_t, void* out, uint32_t outSize,
               uint32_t* returned) override {
    ++state_->controls;
    if (state_->controlFails) return false;
    const uint32_t answer = 0x12345678;
    const uint32_t moved = outSize < 4 ? outSize : 4;
    if (moved) std::memcpy(out, &answer, moved);
    *returned = moved;
    return true;
  }

  vlyn::emu::Transfer write(const uint8_t*, uint32_t length) override {
    ++state_->writes;
    return outcome(length);
  }

  // Fills the buffer with 0xA5 when the read completes.
  vlyn::emu::Transfer read(uint8_t* data, uint32_t length) override {
    ++state_->reads;
    vlyn::emu::Transfer result = outcome(length);
    if (result.completes && result.error == 0) std::memset(data, 0xA5, result.bytes);
    return result;
  }

 private:
  vlyn::emu::Transfer outcome(uint32_t length) const {
    switch (state_->mode.load()) {
      case TransferMode::kComplete:
        return {true, 0, length};
      case TransferMode::kPending:
        return {false, 0, 0};
      case TransferMode::kFail:
        return {true, ERROR_GEN_FAILURE, 0};
      case TransferMode::kShort:
        return {true, 0, length / 2};
    }
    return {};
  }

  std::shared_ptr<FakeState> state_;
};

// Installs a factory that answers to "FAKE<n>" with a FakeDevice sharing `state`;
// the destructor restores the emulated player.
class FakeDeviceFactory {
 public:
  explicit FakeDeviceFactory(std::shared_ptr<FakeState> state) {
    SetDeviceFactoryForTesting(
        [state](const std::string& name) -> std::unique_ptr<vlyn::emu::Device> {
          {
            std::lock_guard lock(state->mutex);
            state->openedNames.push_back(name);
          }
          if (name.rfind("FAKE", 0) != 0) return nullptr;
          ++state->opens;
          return std::make_unique<FakeDevice>(state);
        });
  }
  ~FakeDeviceFactory() { SetDeviceFactoryForTesting(nullptr); }
  FakeDeviceFactory(const FakeDeviceFactory&) = delete;
  FakeDeviceFactory& operator=(const FakeDeviceFactory&) = delete;
};

// Completion routines record here: error, bytes, record and the running thread.
struct Completion {
  DWORD error;
  DWORD bytes;
  LPOVERLAPPED overlapped;
  std::thread::id thread;
  bool operator==(const Completion&) const = default;
};

class CompletionLog {
 public:
  static void Routine(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    Instance().add({error, bytes, overlapped, std::this_thread::get_id()});
  }
  static CompletionLog& Instance() {
    static CompletionLog log;
    return log;
  }
  void add(const Completion& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<Completion> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Completion> entries_;
};

}  // namespace vlyn::platform::test

#endif  // VLYN_TESTS_PLATFORM_FAKE_DEVICE_H
