#include "vlyn_emu/device.h"

namespace vlyn::emu {

std::unique_ptr<Device> openDevice(const std::string& /*name*/) { return nullptr; }

}  // namespace vlyn::emu
