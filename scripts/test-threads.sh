#!/usr/bin/env bash
# The thread-relevant tests under ThreadSanitizer: the multi-threaded stress
# tests, the frame's thread, progress, connection and transport tests, and the
# platform layer's events, waits, devices, critical sections and counted buffers. Any
# report fails the run. Called by scripts/test.sh; takes a minute or two.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
build=build/tsan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLYN_TSAN=ON -DVLYN_TESTS=ON \
  -DVLYN_BENCHMARKS=OFF -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$build" -j "$jobs" --target thread_stress_tests frame_tests platform_tests \
  emu_media_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
run() {
  local binary=$1 filter=$2
  echo "ThreadSanitizer: $binary ($filter)"
  "$build/tests/$binary" --gtest_filter="$filter" --gtest_brief=1
}
run threads/thread_stress_tests '*'
run frame/frame_tests 'Threads*:ProgressThreads*:Progress*:Connection*:Transport*'
run platform/platform_tests 'Event*:Handle*:CriticalSection*:VirtualAlloc*:Sleep*:Device*'
# The flash image's SIGBUS guard, whose handler ThreadSanitizer calls itself.
run emu_media/emu_media_tests 'MappedGuard*:NandFlashTest.*Cut*'
echo "ThreadSanitizer: clean"
