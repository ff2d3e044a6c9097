// vlynctl info: the player's status, versions, chip, power and status record.
#include <cstdint>

#include "command.h"
#include "packets.h"
#include "report.h"
#include "session.h"
#include "vlyn.h"

namespace vlynctl {
namespace {

// Maps the four device states to the word used both on screen and in the JSON "deviceStatus"
// field; any other value gives "?".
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

// Queries each item in turn and keeps going after a failure, so one unanswered request does not
// hide the rest; only at the end does an unanswered item turn the exit code into a failure.
int RunInfo() {
  Session session(DEVICE_STATUS_NORMAL);
  // Without an open session no query is made, and the command exits with the no-player code.
  if (!session.ok()) return Fail(kExitNoPlayer, NoPlayerMessage());
  json& result = Result();
  bool allAnswered = true;
  // A failed item is stored as JSON null, so its key is present in the result either way, and the
  // run is marked incomplete.
  auto failed = [&allAnswered, &result](const char* what, const char* key) {
    Say("%-16s failed", what);
    result[key] = nullptr;
    allAnswered = false;
  };

  const DEVICE_STATUS status = VlynGetDeviceStatus();
  Say("%-16s %d (%s)", "device status:", int(status), DeviceStatusName(status));
  result["deviceStatus"] = DeviceStatusName(status);
  // A failed device status is still printed and stored, but it counts as an unanswered request for
  // the exit code.
  if (status == DEVICE_STATUS_FAILED) allAnswered = false;

  unsigned long version = 0;
  if (VlynGetDeviceVersion(&version)) {
    Say("%-16s 0x%08lx", "device version:", version);
    result["deviceVersion"] = version;
  } else {
    failed("device version:", "deviceVersion");
  }

  // The chip ID is read twice, with arguments 1 and 0, and printed in decimal and hex
  // respectively.
  const unsigned long chipNumber = VlynGetChipId(1);
  const unsigned long chipWord = VlynGetChipId(0);
  Say("%-16s %lu (mode 1), 0x%08lx (mode 0)", "chip:", chipNumber, chipWord);
  result["chipNumber"] = chipNumber;
  result["chipWord"] = chipWord;

  unsigned long power = 0;
  // The power and flash-size calls are checked against ACCESS_DEVICE_OK, while the other calls are
  // tested as booleans.
  if (VlynGetPowerStatus(&power) == ACCESS_DEVICE_OK) {
    Say("%-16s 0x%06lx", "power:", power);
    result["power"] = power;
  } else {
    failed("power:", "power");
  }

  // Zero-initialised, so every field printed below has a defined value.
  USER_DATA record = {};
  if (VlynGetStatus(&record)) {
    Say("%-16s blocked=%u formatStatus=%u openFlag=%u reserved=%u",
        "status record:", unsigned(record.blocked), unsigned(record.formatStatus),
        unsigned(record.openFlag), unsigned(record.reserved));
    result["statusRecord"] = {{"blocked", record.blocked},
                              {"formatStatus", record.formatStatus},
                              {"openFlag", record.openFlag},
                              {"reserved", record.reserved}};
  } else {
    failed("status record:", "statusRecord");
  }

  uint32_t dcc = 0;
  if (QueryDccVersion(&dcc)) {
    Say("%-16s 0x%x", "DCC version:", unsigned(dcc));
    result["dccVersion"] = dcc;
  } else {
    failed("DCC version:", "dccVersion");
  }

  // flashType starts at 36, a value the print below labels unknown, as does any larger value.
  unsigned long flashType = 36, sizeFailed = 0;
  if (VlynGetFlashSizes(&flashType, &sizeFailed) == ACCESS_DEVICE_OK) {
    Say("%-16s %lu%s", "flash type:", flashType, flashType >= 36 ? " (unknown)" : "");
    result["flashType"] = flashType;
  } else {
    failed("flash type:", "flashType");
  }

  // Any item recorded through failed(), or a failed device status, ends here with the failed exit
  // code after everything has been printed.
  if (!allAnswered) return Fail(kExitFailed, "the player did not answer every request");
  return kExitOk;
}

Action SetupInfo(CLI::App& /*command*/) {
  return RunInfo;
}

const CommandRegistration registration{
    "info", "Print device status, versions, chip number, power, status record and flash type",
    SetupInfo};

}  // namespace
}  // namespace vlynctl
