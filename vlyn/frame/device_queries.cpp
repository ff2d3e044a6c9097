// Device-level commands: the information list, power and chip identity, and the
// open-time query that sets dccVersion.
#include "vlyn/frame/device_queries.h"

#include <windows.h>

#include <cstdio>

#include "vlyn/frame/library_state.h"
#include "vlyn/frame/packet.h"

namespace vlyn {

uint32_t& dccVersion = library.dccVersion;

namespace {

constexpr uint32_t kInfoAnswerBytes = 64;
// Entries lie in bytes 3..62 of the answer: at most 10 of 6 bytes.
constexpr uint32_t kMaxInfoEntries = 10;
constexpr uint32_t kShortAnswerBytes = 3;

struct DeviceInfoEntry {
  uint32_t type;
  uint32_t value;
};

bool DeviceCommand(uint8_t opcode, uint8_t* answer, uint32_t answerLength) {
  const uint8_t packet[3] = {opcode, CLASS_DEVICE, 0};
  return SendCommand(packet, sizeof packet, answer, answerLength);
}

// The information query: the answer's entries (the count is limited to what
// 64 bytes hold). False when a transfer failed.
bool QueryDeviceInfo(DeviceInfoEntry* entries, uint32_t* count) {
  uint8_t answer[kInfoAnswerBytes] = {};
  if (!DeviceCommand(CMD_GET_INFO, answer, sizeof answer)) return false;
  uint32_t n = Get24(answer);
  if (n > kMaxInfoEntries) n = kMaxInfoEntries;
  for (uint32_t i = 0; i < n; ++i) {
    entries[i].type = Get24(answer + 3 + 6 * i);
    entries[i].value = Get24(answer + 6 + 6 * i);
  }
  *count = n;
  return true;
}

}  // namespace

uint8_t NandDirection(uint8_t flag) {
  return dccVersion > 0x100 ? flag : 0;
}

bool DecodeDeviceInfo(uint32_t* type0, uint32_t* type1, uint32_t* type2) {
  DeviceInfoEntry entries[kMaxInfoEntries];
  uint32_t count = 0;
  if (!QueryDeviceInfo(entries, &count)) return false;
  uint32_t* outputs[3] = {type0, type1, type2};
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].type < 3 && outputs[entries[i].type] != nullptr) {
      *outputs[entries[i].type] = entries[i].value;
    }
  }
  return true;
}

void RunOpenTimeQuery() {
  dccVersion = 0;
  DeviceInfoEntry entries[kMaxInfoEntries];
  uint32_t count = 0;
  if (QueryDeviceInfo(entries, &count)) {
    for (uint32_t i = 0; i < count; ++i) {
      if (entries[i].type == 1) {
        dccVersion = entries[i].value;
        break;
      }
    }
  }
  char line[64];
  std::snprintf(line, sizeof line, "Smartmedia DCC Version: %x\n", unsigned(dccVersion));
  OutputDebugStringA(line);
}

bool QueryPower(uint32_t* power) {
  uint8_t answer[kShortAnswerBytes] = {};
  if (!DeviceCommand(CMD_GET_POWER, answer, sizeof answer)) return false;
  *power = Get24(answer);
  return true;
}

bool QueryChipNumber(uint32_t* chipNumber) {
  uint8_t answer[kShortAnswerBytes] = {};
  if (!DeviceCommand(CMD_GET_CHIP_ID, answer, sizeof answer)) return false;
  *chipNumber = Get16(answer + 1) == 0x3410 ? 3410 : 3400;
  return true;
}

}  // namespace vlyn
