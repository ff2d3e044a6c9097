// Helpers for driving the emulated player's Device directly.
#ifndef VLYN_TESTS_EMU_TEST_UTIL_H
#define VLYN_TESTS_EMU_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_player.h"
#include "test_bytes.h"
#include "vlyn_emu/device.h"

namespace vlyn::emu::test {

using Bytes = std::vector<uint8_t>;

// True when the transfer completed with every byte moved and no error.
inline bool Done(const Transfer& t, uint32_t length) {
  return t.completes && t.error == 0 && t.bytes == length;
}

inline bool Send(Device& device, const Bytes& data) {
  return Done(device.write(data.data(), static_cast<uint32_t>(data.size())),
              static_cast<uint32_t>(data.size()));
}

// Reads `length` bytes; nothing when the read did not complete in full.
inline std::optional<Bytes> Receive(Device& device, uint32_t length) {
  Bytes data(length, 0xA5);
  if (!Done(device.read(data.data(), length), length)) return std::nullopt;
  return data;
}

// A packet of `length` zero bytes with the given fields, each (offset, size, value).
struct Field {
  uint32_t offset, size, value;
};
inline Bytes Packet(uint32_t length, std::initializer_list<Field> fields) {
  Bytes packet(length, 0);
  for (const Field& f : fields) {
    for (uint32_t i = 0; i < f.size; ++i)
      packet.at(f.offset + i) = static_cast<uint8_t>(f.value >> (8 * i));
  }
  return packet;
}

using vlyn::test::Get24;
using vlyn::test::Get32;
using vlyn::test::Pattern;

// A player described by `config` with one open handle.
class PlayerFixture : public ::testing::Test {
 protected:
  void open(const nlohmann::json& config, const std::string& name = "KRMT770r0") {
    device_.reset();
    player_.reset();  // restores the environment before the next player sets it
    player_ = std::make_unique<vlyn::test::TempPlayer>(config);
    device_ = openDevice(name);
    ASSERT_NE(device_, nullptr) << config.dump() << "\n" << emuLog();
  }
  std::string emuLog() const {
    const auto log = player_->readFile("emu.log");
    return std::string(log.begin(), log.end());
  }
  void reopen(const std::string& name = "KRMT770r0") {
    device_.reset();
    device_ = openDevice(name);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    device_.reset();
    player_.reset();
  }

  Device& device() { return *device_; }
  const vlyn::test::TempPlayer& player() const { return *player_; }

  std::unique_ptr<vlyn::test::TempPlayer> player_;
  std::unique_ptr<Device> device_;
};

}  // namespace vlyn::emu::test

#endif  // VLYN_TESTS_EMU_TEST_UTIL_H
