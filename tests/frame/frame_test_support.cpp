/*
 * Implements the helpers the frame tests share: traced player settings, trace lines filtered by
 * prefix, the four-word status record read and stored through transport calls, and device opens
 * routed through a name recorder. FrameTest notes the allocation count in SetUp. In TearDown it
 * closes both the connection and the transport, drops any device factory, and checks the count is
 * back at its start.
 */
#include "frame_test_support.h"

#include "vlyn_platform/testing.h"

namespace vlyn::test {
nlohmann::json TracedPlayer(const nlohmann::json& extra) {
  nlohmann::json config = extra;
  config["trace"] = true;
  return config;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // rfind with position 0 only matches the prefix at the start of the line; an empty prefix
    // matches every line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

USER_DATA StatusRecord() {
  // The record is prefilled with 0xEEEEEEEE, so any word that the read does not fill stays visibly
  // wrong instead of looking like a real 0.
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
  // Both closes run because either one alone can leave the other level's handle or lock in place;
  // a failing close is harmless here.
  VlynCloseDriver();
  VlynDDCloseDriver();
  platform::SetDeviceFactoryForTesting(nullptr);
  EXPECT_EQ(platform::OutstandingAllocations(), allocationsAtStart_);
}

void RecordNamesOfEmulatedPlayer(const std::shared_ptr<std::vector<std::string>>& names) {
  // The factory captures the shared list by value, so the list stays alive as long as the factory
  // is installed.
  platform::SetDeviceFactoryForTesting([names](const std::string& name) {
    names->push_back(name);
    return emu::openDevice(name);
  });
}

}  // namespace vlyn::test
