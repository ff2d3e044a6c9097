// vlynctl info: the player's status, versions, chip, power and status record.
#include <cstdint>
#include <cstdio>

#include "command.h"
#include "session.h"
#include "vlyn.h"

namespace vlynctl {
namespace {

const char* DeviceStatusName(DEVICE_STATUS status) {
  switch (status) {
    case DEVICE_STATUS_FAILED:
      return "failed";
    case DEVICE_STATUS_NORMAL:
      return "normal";
    case DEVICE_STATUS_REC:
      return "recovery";
    case DEVICE_STATUS_NO_DATA:
      return "no data";
  }
  return "?";
}

uint32_t Get24(const unsigned char* p) {
  return p[0] | p[1] << 8 | uint32_t(p[2]) << 16;
}

// The DCC version straight from the player: the information command (0x03,
// class 0) and the first type-1 entry of its 64-byte answer (0 when absent).
bool QueryDccVersion(uint32_t* version) {
  unsigned char packet[3] = {0x03, 0x00, 0x00};
  unsigned char answer[64] = {};
  if (!VlynDDWrite(packet, sizeof packet) || !VlynDDRead(answer, sizeof answer)) return false;
  uint32_t count = Get24(answer);
  if (count > 10) count = 10;
  *version = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (Get24(answer + 3 + 6 * i) == 1) {
      *version = Get24(answer + 6 + 6 * i);
      break;
    }
  }
  return true;
}

int RunInfo() {
  Session session(DEVICE_STATUS_NORMAL);
  if (!session.ok()) return kExitNoPlayer;
  bool allAnswered = true;
  auto failed = [&allAnswered](const char* what) {
    std::printf("%-16s failed\n", what);
    allAnswered = false;
  };

  const DEVICE_STATUS status = VlynGetDeviceStatus();
  std::printf("%-16s %d (%s)\n", "device status:", int(status), DeviceStatusName(status));
  if (status == DEVICE_STATUS_FAILED) allAnswered = false;

  unsigned long version = 0;
  if (VlynGetDeviceVersion(&version)) {
    std::printf("%-16s 0x%08lx\n", "device version:", version);
  } else {
    failed("device version:");
  }

  const unsigned long chipNumber = VlynGetChipId(1);
  const unsigned long chipWord = VlynGetChipId(0);
  std::printf("%-16s %lu (mode 1), 0x%08lx (mode 0)\n", "chip:", chipNumber, chipWord);

  unsigned long power = 0;
  if (VlynGetPowerStatus(&power) == ACCESS_DEVICE_OK) {
    std::printf("%-16s 0x%06lx\n", "power:", power);
  } else {
    failed("power:");
  }

  USER_DATA record = {};
  if (VlynGetStatus(&record)) {
    std::printf("%-16s blocked=%u formatStatus=%u openFlag=%u reserved=%u\n",
                "status record:", unsigned(record.blocked), unsigned(record.formatStatus),
                unsigned(record.openFlag), unsigned(record.reserved));
  } else {
    failed("status record:");
  }

  uint32_t dcc = 0;
  if (QueryDccVersion(&dcc)) {
    std::printf("%-16s 0x%x\n", "DCC version:", unsigned(dcc));
  } else {
    failed("DCC version:");
  }

  if (!allAnswered) {
    PrintError("the player did not answer every request");
    return kExitFailed;
  }
  return kExitOk;
}

Action SetupInfo(CLI::App& /*command*/) {
  return RunInfo;
}

const CommandRegistration registration{
    "info", "Print device status, versions, chip number, power and the driver's status record",
    SetupInfo};

}  // namespace
}  // namespace vlynctl
