// The MSVC-ABI host of msvc_host.cpp, running the flow of driver_flow.h through
// Vlyn.dll and the player driver: built the same way (clang for the Microsoft
// ABI, lld-link, Vlyn.lib, no C runtime). The functions come from the import
// table, matched to their names through the generated lists, which name the
// exports in the same order. The exit code is the number of unexpected
// results; the test script compares the player it leaves with the one the
// Linux run leaves.
#include "driver_flow.h"
#include "vlyn.h"

// The compiler references this symbol from any code that uses floating point.
extern "C" int _fltused = 0;

// Without a C runtime: the two memory functions the compiler may call.
extern "C" void* memset(void* target, int value, size_t length) {
  volatile unsigned char* at = static_cast<unsigned char*>(target);
  while (length-- > 0) *at++ = static_cast<unsigned char>(value);
  return target;
}
extern "C" void* memcpy(void* target, const void* source, size_t length) {
  volatile unsigned char* to = static_cast<unsigned char*>(target);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  while (length-- > 0) *to++ = *from++;
  return target;
}

namespace {

struct ExportName {
  const char* plain;
  const char* decorated;
};
const ExportName kNames[] = {
#include "vlyn_export_names.inc"
    {nullptr, nullptr}};

void* const volatile kImports[] = {
#include "vlyn_export_refs.inc"
    nullptr};

bool Equal(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void* Find(const char* plain) {
  for (unsigned i = 0; kNames[i].plain != nullptr; ++i) {
    if (Equal(kNames[i].plain, plain)) return kImports[i];
  }
  return nullptr;
}

vlyn::flow::Text out;

}  // namespace

extern "C" int mainCRTStartup() {
  static_assert(sizeof kNames / sizeof kNames[0] == sizeof kImports / sizeof kImports[0],
                "one import per exported name");
  vlyn::flow::Api api;
#define VLYN_FLOW_FILL(fn) api.fn = reinterpret_cast<decltype(&::fn)>(Find(#fn));
  VLYN_FLOW_FUNCTIONS(VLYN_FLOW_FILL)
#undef VLYN_FLOW_FILL
  // The functions every build of the library has.
  if (api.VlynOpenDriver == nullptr || api.VlynMMCReadBlock == nullptr) return 100;
  return vlyn::flow::RunFlow(api, out);
}
