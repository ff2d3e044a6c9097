// The scripted device as a wire recorder: every packet and data phase the
// library sends is logged and reads are answered from a queue, so that tests
// see the exact bytes on the wire.
#ifndef VLYN_TESTS_WIRE_LOG_H
#define VLYN_TESTS_WIRE_LOG_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "scripted_device.h"
#include "vlyn.h"

namespace vlyn::test {

struct WireLog {
  struct Event {
    bool write;
    std::vector<uint8_t> bytes;  // written bytes; for reads, what was answered
    uint32_t length;             // requested length
  };
  std::vector<Event> events;
  std::deque<std::vector<uint8_t>> answers;  // next read answers, zero-padded
  int failTransfer = 0;                      // 1-based number of the transfer that fails

  void clear() {
    events.clear();
    answers.clear();
    failTransfer = 0;
  }
  std::vector<const Event*> writes() const {
    std::vector<const Event*> out;
    for (const auto& e : events)
      if (e.write) out.push_back(&e);
    return out;
  }
};

// A script that records into `log`: control codes succeed with zero-filled
// outputs of the full size; writes are logged; reads take the next queued
// answer, zero-padded; transfer number log->failTransfer fails.
inline std::shared_ptr<DeviceScript> WireLogScript(const std::shared_ptr<WireLog>& log) {
  auto script = std::make_shared<DeviceScript>();
  script->control = [](uint32_t, const void*, uint32_t, void* out, uint32_t outSize,
                       uint32_t* returned) {
    if (out != nullptr) std::fill_n(static_cast<uint8_t*>(out), outSize, uint8_t(0));
    if (returned != nullptr) *returned = outSize;
    return true;
  };
  auto outcome = [log](uint32_t length) {
    return log->failTransfer == int(log->events.size()) ? emu::Transfer{true, 31, 0}
                                                        : emu::Transfer{true, 0, length};
  };
  script->write = [log, outcome](const uint8_t* data, uint32_t length) {
    log->events.push_back({true, std::vector<uint8_t>(data, data + length), length});
    return outcome(length);
  };
  script->read = [log, outcome](uint8_t* data, uint32_t length) {
    std::vector<uint8_t> answer;
    if (!log->answers.empty()) {
      answer = std::move(log->answers.front());
      log->answers.pop_front();
    }
    answer.resize(length, 0);
    std::copy(answer.begin(), answer.end(), data);
    log->events.push_back({false, answer, length});
    return outcome(length);
  };
  return script;
}

// Opens a connection to a wire-recording device for the lifetime of the object
// (no command is sent by the open).
class FakeConnection {
 public:
  FakeConnection() : log(std::make_shared<WireLog>()) {
    UseScriptedDevice(WireLogScript(log));
    opened = VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_REC) != 0;
    log->clear();
  }
  ~FakeConnection() {
    VlynDDCloseDriver();
    UseEmulatedPlayer();
  }
  FakeConnection(const FakeConnection&) = delete;
  FakeConnection& operator=(const FakeConnection&) = delete;

  std::shared_ptr<WireLog> log;
  bool opened = false;
};

}  // namespace vlyn::test

#endif  // VLYN_TESTS_WIRE_LOG_H
