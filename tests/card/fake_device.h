// A scripted stand-in for the player: records every packet and data phase the
// library sends and answers reads from a queue, so that tests see the exact
// bytes on the wire.
#ifndef VLYN_TESTS_CARD_FAKE_DEVICE_H
#define VLYN_TESTS_CARD_FAKE_DEVICE_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vlyn.h"
#include "vlyn_emu/device.h"
#include "vlyn_platform/testing.h"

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

class FakeDevice : public emu::Device {
 public:
  explicit FakeDevice(std::shared_ptr<WireLog> log) : log_(std::move(log)) {}
  bool control(uint32_t, const void*, uint32_t, void* out, uint32_t outSize,
               uint32_t* returned) override {
    if (out != nullptr) std::fill_n(static_cast<uint8_t*>(out), outSize, uint8_t(0));
    if (returned != nullptr) *returned = outSize;
    return true;
  }
  emu::Transfer write(const uint8_t* data, uint32_t length) override {
    log_->events.push_back({true, std::vector<uint8_t>(data, data + length), length});
    if (failing()) return {true, 31, 0};
    return {true, 0, length};
  }
  emu::Transfer read(uint8_t* data, uint32_t length) override {
    std::vector<uint8_t> answer;
    if (!log_->answers.empty()) {
      answer = std::move(log_->answers.front());
      log_->answers.pop_front();
    }
    answer.resize(length, 0);
    std::copy(answer.begin(), answer.end(), data);
    log_->events.push_back({false, answer, length});
    if (failing()) return {true, 31, 0};
    return {true, 0, length};
  }

 private:
  bool failing() const { return log_->failTransfer == int(log_->events.size()); }
  std::shared_ptr<WireLog> log_;
};

// Opens a connection to a FakeDevice for the lifetime of the object (no command
// is sent by the open).
class FakeConnection {
 public:
  FakeConnection() : log(std::make_shared<WireLog>()) {
    auto shared = log;
    platform::SetDeviceFactoryForTesting(
        [shared](const std::string&) { return std::make_unique<FakeDevice>(shared); });
    opened = VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_REC) != 0;
    log->clear();
  }
  ~FakeConnection() {
    VlynDDCloseDriver();
    platform::SetDeviceFactoryForTesting(nullptr);
  }
  std::shared_ptr<WireLog> log;
  bool opened = false;
};

}  // namespace vlyn::test

#endif  // VLYN_TESTS_CARD_FAKE_DEVICE_H
