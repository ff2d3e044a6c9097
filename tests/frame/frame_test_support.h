// Helpers of the frame tests: a fixture that checks the library is closed, the
// emulated player restored and every buffer released at the end. The scripted
// device for cases the emulated player cannot show is in scripted_device.h.
#ifndef VLYN_TESTS_FRAME_SUPPORT_H
#define VLYN_TESTS_FRAME_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scripted_device.h"
#include "temp_player.h"
#include "vlyn.h"
#include "vlyn_emu/device.h"

namespace vlyn::test {

using Json = nlohmann::json;

// Player settings with the trace on, plus `extra`.
nlohmann::json TracedPlayer(const nlohmann::json& extra = nlohmann::json::object());

// Trace lines that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix);

// Reads the status record through the transport; fails the test when it cannot.
USER_DATA StatusRecord();
void StoreStatusRecord(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Closes whatever is open, restores the emulated player and checks that no
  // buffer obtained by the library is still held.
  void TearDown() override;
  size_t allocationsAtStart() const { return allocationsAtStart_; }

 private:
  size_t allocationsAtStart_ = 0;
};

// Records the names asked for and hands them on to the emulated player.
void RecordNamesOfEmulatedPlayer(const std::shared_ptr<std::vector<std::string>>& names);

}  // namespace vlyn::test

#endif  // VLYN_TESTS_FRAME_SUPPORT_H
