// The connection with the player: the four opens, the close, and the short
// status calls made under the library lock.
#include <windows.h>

#include "vlyn.h"
#include "vlyn/frame/device_queries.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/transport.h"

namespace vlyn {
namespace {

// The chip number of the 3410 chip, also the answer whenever the player does
// not say otherwise.
constexpr unsigned long kChip3410 = 3410;
// Information entries of type 0 up to this value mark a player that has no
// chip-id command.
constexpr uint32_t kChipQueryThreshold = 0x100;

// An open: the transport step `open` and the open-time query run while the
// lock is held, so that no locked call on another thread meets a half-made
// connection.
template <typename Open>
int OpenConnection(Open open, DEVICE_STATUS mode) {
  LibraryLockGuard guard;
  if (!open()) return 0;
  SetConnectionOpen(true);
  if (mode == DEVICE_STATUS_NORMAL) RunOpenTimeQuery();
  return 1;
}

}  // namespace
}  // namespace vlyn

using namespace vlyn;

// Each open refuses (0) while a connection is open and leaves that one as it is:
// the transport open refuses, and the lock is then left alone.

int VlynOpenDriver(DEVICE_STATUS mode) {
  return OpenConnection([&] { return VlynDDOpenDriver(0, 1, mode); }, mode);
}

int VlynOpenDriverEx(char deviceNumber, DEVICE_STATUS mode) {
  return OpenConnection([&] { return VlynDDOpenDriver(deviceNumber, 0, mode); }, mode);
}

int VlynOpenDriverNoBlock(char deviceNumber, DEVICE_STATUS mode) {
  return OpenConnection([&] { return VlynDDOpenDriverNoBlock(deviceNumber, 0, mode); }, mode);
}

int VlynOpenDriverNoBlockEx(DEVICE_STATUS mode) {
  return OpenConnection([&] { return VlynDDOpenDriverNoBlock(0, 1, mode); }, mode);
}

int VlynCloseDriver() {
  // Holding the lock while closing lets an operation running on another thread
  // finish first; calls waiting for the lock then find the connection closed.
  LibraryLockGuard guard;
  if (!VlynDDCloseDriver()) return 0;
  SetConnectionOpen(false);
  return 1;
}

int VlynGetStatus(USER_DATA* data) {
  LibraryLockGuard guard;
  if (!guard.held()) return 0;
  return VlynDDGetStatus(data);
}

int VlynSetStatus(USER_DATA* data) {
  LibraryLockGuard guard;
  if (!guard.held()) return 0;
  return VlynDDSetStatus(data);
}

DEVICE_STATUS VlynGetDeviceStatus() {
  LibraryLockGuard guard;
  if (!guard.held()) return DEVICE_STATUS_FAILED;
  return DEVICE_STATUS(VlynDDGetDeviceStatus());
}

int VlynGetDeviceVersion(unsigned long* version) {
  LibraryLockGuard guard;
  if (!guard.held()) return 0;
  return VlynDDGetDeviceVersion(version) ? 1 : 0;
}

unsigned long VlynGetChipId(unsigned char mode) {
  if (mode == 1) {
    // Players whose information list carries no type-0 entry above 0x100, or
    // that cannot be asked, have the 3410 chip; so has one whose chip-id
    // command cannot be sent or answered.
    uint32_t type0 = 0;
    if (!DecodeDeviceInfo(&type0, nullptr, nullptr) || type0 <= kChipQueryThreshold) {
      return kChip3410;
    }
    uint32_t chipNumber = kChip3410;
    return QueryChipNumber(&chipNumber) ? chipNumber : kChip3410;
  }
  LibraryLockGuard guard;
  if (!guard.held()) return DEFAULT_CHIP_WORD;
  return VlynDDGetChipId();
}

ACCESS_DEVICE_STATUS VlynGetPowerStatus(unsigned long* power) {
  LibraryLockGuard guard;
  uint32_t value = 0;
  if (!guard.held() || power == nullptr || !QueryPower(&value)) return ACCESS_DEVICE_FAILED;
  *power = value;
  return ACCESS_DEVICE_OK;
}
