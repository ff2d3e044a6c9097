// Hooks for tests of the Linux platform layer and of the code above it.
#ifndef VLYN_PLATFORM_TESTING_H
#define VLYN_PLATFORM_TESTING_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vlyn_emu/device.h"

namespace vlyn::platform {

// Replaces how device names are opened (null restores the emulated player).
using DeviceFactory = std::function<std::unique_ptr<vlyn::emu::Device>(const std::string& name)>;
void SetDeviceFactoryForTesting(DeviceFactory factory);
// Buffers obtained with VirtualAlloc and not yet released.
size_t OutstandingAllocations();
// Lets the next `successes` VirtualAlloc calls succeed and makes every later
// one fail with ERROR_NOT_ENOUGH_MEMORY, until called again; SIZE_MAX (the
// start value) lets every call succeed.
void FailAllocationsAfterForTesting(size_t successes);

}  // namespace vlyn::platform

#endif  // VLYN_PLATFORM_TESTING_H
