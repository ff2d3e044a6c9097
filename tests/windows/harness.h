// A small test harness for the Windows test program (no GoogleTest build for
// mingw-w64 is needed): cases register themselves, CHECK records a failure and
// goes on, REQUIRE ends the case. The summary line is "N passed, M failed,
// K skipped".
#ifndef VLYN_TESTS_WINDOWS_HARNESS_H
#define VLYN_TESTS_WINDOWS_HARNESS_H

#include <cstdio>
#include <string>
#include <vector>

namespace vlyn::wintest {

struct Case {
  const char* group;
  const char* name;
  void (*body)();
};

inline std::vector<Case>& Registry() {
  static std::vector<Case> cases;
  return cases;
}

struct Registrar {
  Registrar(const char* group, const char* name, void (*body)()) {
    Registry().push_back({group, name, body});
  }
};

// Outcome of the case that runs now.
struct CaseState {
  int failures = 0;
  bool skipped = false;
  std::string skipReason;
};
inline CaseState& Current() {
  static CaseState state;
  return state;
}

struct AbortCase {};

inline void Fail(const char* file, int line, const std::string& what) {
  ++Current().failures;
  std::printf("    FAILED %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

// Marks the running case skipped (a part of the library that is not built yet).
inline void Skip(const std::string& reason) {
  Current().skipped = true;
  Current().skipReason = reason;
  throw AbortCase{};
}

// Runs every registered case of `group` (a comma-separated list of groups
// also works), one line per case, then the summary line
// "<label>: N passed, M failed, K skipped". Returns the exit status: 0 when
// none failed and at least one passed.
inline int RunCases(const std::string& group, const std::string& label) {
  int passed = 0, failed = 0, skipped = 0;
  for (const Case& c : Registry()) {
    if (("," + group + ",").find(std::string(",") + c.group + ",") == std::string::npos) continue;
    Current() = {};
    std::printf("[ RUN  ] %s.%s\n", c.group, c.name);
    try {
      c.body();
    } catch (const AbortCase&) {
    }
    const CaseState& state = Current();
    if (state.failures > 0) {
      ++failed;
      std::printf("[ FAIL ] %s.%s\n", c.group, c.name);
    } else if (state.skipped) {
      ++skipped;
      std::printf("[ SKIP ] %s.%s (%s)\n", c.group, c.name, state.skipReason.c_str());
    } else {
      ++passed;
      std::printf("[  OK  ] %s.%s\n", c.group, c.name);
    }
  }
  std::printf("%s: %d passed, %d failed, %d skipped\n", label.c_str(), passed, failed, skipped);
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace vlyn::wintest

#define VLYN_CAT2(a, b) a##b
#define VLYN_CAT(a, b) VLYN_CAT2(a, b)

// Defines and registers a case in `group` that runs only in that group's run.
#define WIN_TEST(group, name)                                                           \
  static void VLYN_CAT(test_, name)();                                                  \
  static ::vlyn::wintest::Registrar VLYN_CAT(registrar_, name)(#group, #name,           \
                                                               &VLYN_CAT(test_, name)); \
  static void VLYN_CAT(test_, name)()

#define CHECK(cond)                                                             \
  do {                                                                          \
    if (!(cond)) ::vlyn::wintest::Fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
  } while (0)

#define CHECK_EQ(a, b)                                                                        \
  do {                                                                                        \
    const auto va_ = (a);                                                                     \
    const auto vb_ = (b);                                                                     \
    if (!(va_ == vb_)) {                                                                      \
      ::vlyn::wintest::Fail(__FILE__, __LINE__,                                               \
                            std::string("CHECK_EQ(" #a ", " #b "): ") + std::to_string(va_) + \
                                " != " + std::to_string(vb_));                                \
    }                                                                                         \
  } while (0)

#define REQUIRE(cond)                                                  \
  do {                                                                 \
    if (!(cond)) {                                                     \
      ::vlyn::wintest::Fail(__FILE__, __LINE__, "REQUIRE(" #cond ")"); \
      throw ::vlyn::wintest::AbortCase{};                              \
    }                                                                  \
  } while (0)

#endif  // VLYN_TESTS_WINDOWS_HARNESS_H
