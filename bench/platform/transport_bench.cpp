// The cost of the transport and the platform layer under it: the six transfers
// of a block cycle (erase: command and answer; write: command and 32 raw pages;
// read: command and 32 raw pages) against a scripted device that completes
// every transfer at once without touching the bytes, beside memcpy of the
// block's 32 raw pages.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/ratio.h"
#include "support/ratio_main.h"
#include "vlyn.h"
#include "vlyn_emu/device.h"
#include "vlyn_platform/testing.h"

namespace {

constexpr unsigned long kCommandBytes = 64;
constexpr unsigned long kBlockBytes = 32 * 528;

// Completes every transfer at once, all bytes moved, and answers every
// control code.
class NullDevice final : public vlyn::emu::Device {
 public:
  bool control(uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t* returned) override {
    *returned = 0;
    return true;
  }
  vlyn::emu::Transfer write(const uint8_t*, uint32_t length) override { return {true, 0, length}; }
  vlyn::emu::Transfer read(uint8_t*, uint32_t length) override { return {true, 0, length}; }
};

// The driver open on a NullDevice; closed with the object.
class IdleDevice {
 public:
  IdleDevice() : opened_(Open()), command_(kCommandBytes, 0x11), block_(kBlockBytes, 0x22) {}
  ~IdleDevice() {
    VlynDDCloseDriver();
    vlyn::platform::SetDeviceFactoryForTesting(nullptr);
  }
  bool opened() const { return opened_; }

  // The six transfers; false when one of them failed.
  bool cycle() {
    bool ok = true;
    for (int step = 0; step < 3; ++step) {
      ok = VlynDDWrite(command_.data(), kCommandBytes) == 1 && ok;
      ok = (step == 1 ? VlynDDWrite(block_.data(), kBlockBytes)
                      : VlynDDRead(step == 0 ? command_.data() : block_.data(),
                                   step == 0 ? kCommandBytes : kBlockBytes)) == 1 &&
           ok;
    }
    return ok;
  }

 private:
  static bool Open() {
    vlyn::platform::SetDeviceFactoryForTesting(
        [](const std::string&) { return std::make_unique<NullDevice>(); });
    return VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED) == 1;
  }
  bool opened_;
  std::vector<unsigned char> command_, block_;
};

void BM_SixTransfers(benchmark::State& state) {
  IdleDevice device;
  if (!device.opened()) {
    state.SkipWithError("the driver did not open");
    return;
  }
  for (auto _ : state) {
    if (!device.cycle()) {
      state.SkipWithError("a transfer failed");
      break;
    }
  }
}
BENCHMARK(BM_SixTransfers);

bool RunRatios() {
  IdleDevice device;
  if (!device.opened()) {
    std::printf("the driver did not open\n");
    return false;
  }
  std::vector<uint8_t> source(kBlockBytes, 0x5A), copy(kBlockBytes);
  bool ok = true;
  std::vector<vlyn::bench::TimedSide> sides = {
      {"memcpy",
       [&] {
         std::memcpy(copy.data(), source.data(), source.size());
         asm volatile("" : : "r"(copy.data()) : "memory");
       }},
      {"six transfers", [&] { ok = device.cycle() && ok; }},
  };
  vlyn::bench::TimeInterleaved(sides);
  if (!ok) {
    std::printf("a transfer failed\n");
    return false;
  }
  char detail[96];
  std::snprintf(detail, sizeof detail, "%.3f us vs %.2f us", sides[1].seconds * 1e6,
                sides[0].seconds * 1e6);
  vlyn::bench::PrintRatio("transport/six-transfers-vs-memcpy", sides[1].seconds / sides[0].seconds,
                          detail);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return vlyn::bench::RatioBenchmarkMain(argc, argv, RunRatios);
}
