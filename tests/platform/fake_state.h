// What the platform tests make of the scripted device: each transfer
// completes, stays pending or fails as the test says, and every call is counted.
#ifndef VLYN_TESTS_PLATFORM_FAKE_STATE_H
#define VLYN_TESTS_PLATFORM_FAKE_STATE_H

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scripted_device.h"
#include "vlyn_emu/device.h"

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

// The scripted device (scripted_device.h) driven by a FakeState: answers
// every control code with the 4-byte word 0x12345678, completes, leaves
// pending, fails or cuts short each transfer as the mode says (a completed read
// fills the buffer with 0xA5), counts every call and notes its closing.
inline std::shared_ptr<vlyn::test::DeviceScript> FakeStateScript(
    const std::shared_ptr<FakeState>& state) {
  auto script = std::make_shared<vlyn::test::DeviceScript>();
  script->answersTo = [state](const std::string& name) {
    {
      std::lock_guard lock(state->mutex);
      state->openedNames.push_back(name);
    }
    if (name.rfind("FAKE", 0) != 0) return false;
    ++state->opens;
    return true;
  };
  script->control = [state](uint32_t, const void*, uint32_t, void* out, uint32_t outSize,
                            uint32_t* returned) {
    ++state->controls;
    if (state->controlFails) return false;
    const uint32_t answer = 0x12345678;
    const uint32_t moved = outSize < 4 ? outSize : 4;
    if (moved) std::memcpy(out, &answer, moved);
    *returned = moved;
    return true;
  };
  auto outcome = [state](uint32_t length) -> vlyn::emu::Transfer {
    switch (state->mode.load()) {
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
  };
  script->write = [state, outcome](const uint8_t*, uint32_t length) {
    ++state->writes;
    return outcome(length);
  };
  script->read = [state, outcome](uint8_t* data, uint32_t length) {
    ++state->reads;
    vlyn::emu::Transfer result = outcome(length);
    if (result.completes && result.error == 0) std::memset(data, 0xA5, result.bytes);
    return result;
  };
  script->closed = [state] { state->destroyed = true; };
  return script;
}

// Routes opens to the FakeState's scripted device: it answers to "FAKE<n>";
// every name asked for is noted. The destructor restores the emulated player.
class FakeDeviceFactory {
 public:
  explicit FakeDeviceFactory(const std::shared_ptr<FakeState>& state)
      : scope_(FakeStateScript(state)) {}

 private:
  vlyn::test::ScriptedDeviceScope scope_;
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

#endif  // VLYN_TESTS_PLATFORM_FAKE_STATE_H
