// The driver flow (driver_flow.h) through libvlyn.so and the emulated player
// that VLYN_PLAYER names (a fresh directory: the flow writes its player.json):
// the Linux half of the comparison with Vlyn.dll and the player driver under
// Wine. Exit code 0 when no call failed unexpectedly.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver_flow.h"

// Weak references: a function libvlyn.so does not define yet is null.
#define VLYN_FLOW_WEAK(fn) __attribute__((weak)) decltype(::fn) fn;
VLYN_FLOW_FUNCTIONS(VLYN_FLOW_WEAK)
#undef VLYN_FLOW_WEAK

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* dir = std::getenv("VLYN_PLAYER");
  if (dir == nullptr || *dir == 0) {
    std::fprintf(stderr, "vlyn_driver_flow: VLYN_PLAYER names no player directory\n");
    return 2;
  }
  std::FILE* json = std::fopen((std::string(dir) + "/player.json").c_str(), "wb");
  if (json == nullptr || std::fputs(vlyn::flow::kPlayerJson, json) < 0 || std::fclose(json) != 0) {
    std::fprintf(stderr, "vlyn_driver_flow: cannot write player.json in %s\n", dir);
    return 2;
  }
  vlyn::flow::Api api;
#define VLYN_FLOW_FILL(fn) api.fn = &::fn;
  VLYN_FLOW_FUNCTIONS(VLYN_FLOW_FILL)
#undef VLYN_FLOW_FILL
  static vlyn::flow::Text out;
  const int failures = vlyn::flow::RunFlow(api, out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return failures == 0 ? 0 : 1;
}
