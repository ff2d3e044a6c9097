// Device-level commands: information list, power value, chip word.
#include "emu_test_util.h"

namespace vlyn::emu::test {
namespace {

using nlohmann::json;
using EmuDeviceCommands = PlayerFixture;

// Sends the packet and reads one 64-byte answer. On failure it returns 64 zero bytes, so the index
// checks that follow stay in range.
Bytes Ask(Device& device, const Bytes& packet) {
  EXPECT_TRUE(Send(device, packet));
  auto answer = Receive(device, 64);
  EXPECT_TRUE(answer);
  return answer.value_or(Bytes(64, 0));
}

TEST_F(EmuDeviceCommands, InformationListDefaultsAndReplacement) {
  open({{"dccVersion", 0x0100}});
  // The answer is a 24-bit count at byte 0, then 6-byte entries, each a 24-bit kind and a 24-bit
  // value. The configured dcc version shows up as kind 1's value.
  Bytes info = Ask(device(), {0x03, 0, 0});
  EXPECT_EQ(Get24(info, 0), 3u);
  EXPECT_EQ(Get24(info, 3), 0u);
  EXPECT_EQ(Get24(info, 6), 0x000123u);
  EXPECT_EQ(Get24(info, 9), 1u);
  EXPECT_EQ(Get24(info, 12), 0x000100u);
  EXPECT_EQ(Get24(info, 15), 2u);
  EXPECT_EQ(Get24(info, 18), 1u);
  EXPECT_EQ(Bytes(info.begin() + 21, info.end()), Bytes(43, 0));

  open({{"infoEntries", {{1, 0x210}, {1, 0x99}, {7, "0xABCDEF"}}}});
  info = Ask(device(), {0x03, 0, 0});
  EXPECT_EQ(Get24(info, 0), 3u);
  EXPECT_EQ(Get24(info, 3), 1u);
  EXPECT_EQ(Get24(info, 6), 0x210u);
  EXPECT_EQ(Get24(info, 12), 0x99u);
  EXPECT_EQ(Get24(info, 15), 7u);
  EXPECT_EQ(Get24(info, 18), 0xABCDEFu);

  // Twelve entries: the count says 12, the answer holds the first ten.
  json many = json::array();
  // Only ten entries fit: 3 + 10*6 = 63. Entry 9 holds kind 19 and value 109, and byte 63 stays
  // zero.
  for (uint32_t i = 0; i < 12; ++i) many.push_back({i + 10, i + 100});
  open({{"infoEntries", many}});
  info = Ask(device(), {0x03, 0, 0});
  EXPECT_EQ(Get24(info, 0), 12u);
  EXPECT_EQ(Get24(info, 3 + 6 * 9), 19u);
  EXPECT_EQ(Get24(info, 6 + 6 * 9), 109u);
  EXPECT_EQ(info[63], 0);

  open({{"infoEntries", json::array()}});
  // An empty list gives count 0 and no entries, so all 64 bytes are zero.
  EXPECT_EQ(Ask(device(), {0x03, 0, 0}), Bytes(64, 0));
}

TEST_F(EmuDeviceCommands, PowerAndChipWord) {
  open({{"power", 0x030201}, {"chipWord", 0x3400}});
  Bytes power = Ask(device(), {0x0A, 0, 0});
  // The power value goes out in 3 bytes, least significant first.
  EXPECT_EQ(power[0], 0x01);
  EXPECT_EQ(power[1], 0x02);
  EXPECT_EQ(power[2], 0x03);
  EXPECT_EQ(Bytes(power.begin() + 3, power.end()), Bytes(61, 0));
  Bytes chip = Ask(device(), {0x0C, 0, 0});
  EXPECT_EQ(chip[1], 0x00);
  EXPECT_EQ(chip[2], 0x34);

  open(json::object());
  EXPECT_EQ(Get24(Ask(device(), {0x0A, 0, 0}), 0), 0u);
  chip = Ask(device(), {0x0C, 0, 0});
  // With no chipWord configured, byte 1 reads 0x10 while byte 2 stays 0x34.
  EXPECT_EQ(chip[1], 0x10);
  EXPECT_EQ(chip[2], 0x34);
}

TEST_F(EmuDeviceCommands, MalformedDevicePacketsFail) {
  open(json::object());
  // Flag bytes 0x80 and 0x40, trailing extra bytes and the three other opcodes all fail to send,
  // and none of them leaves an answer behind.
  const Bytes cases[] = {
      {0x03, 0, 0x80}, {0x03, 0, 0x40}, {0x0A, 0, 0, 0}, {0x0C, 0, 0, 0, 0, 0},
      {0x04, 0, 0},    {0x00, 0, 0},    {0x06, 0, 0},
  };
  for (const Bytes& packet : cases) {
    EXPECT_FALSE(Send(device(), packet)) << ::testing::PrintToString(packet);
    EXPECT_EQ(Receive(device(), 64), std::nullopt);
  }
}

}  // namespace
}  // namespace vlyn::emu::test
