// One command packet and its 64-byte answer, against the emulated player.
#include <benchmark/benchmark.h>

#include "temp_player.h"
#include "vlyn.h"

namespace {

void BM_PacketRoundTrip(benchmark::State& state) {
  vlyn::test::TempPlayer player;
  if (!VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED)) {
    state.SkipWithError("no emulated player");
    return;
  }
  unsigned char packet[3] = {0x03, 0x00, 0x00};  // the information command
  unsigned char answer[64] = {};
  for (auto _ : state) {
    if (!VlynDDWrite(packet, sizeof packet) || !VlynDDRead(answer, sizeof answer)) {
      state.SkipWithError("transfer failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  VlynDDCloseDriver();
}
BENCHMARK(BM_PacketRoundTrip);

}  // namespace

BENCHMARK_MAIN();
