/*
 * Draws the progress of a long operation on standard error from a second thread. The constructor
 * starts run(), which polls either a caller's double or VlynGetProgress every 20 ms and passes
 * each reading to show(). When it follows the library, run() also signals the event at 0 and at
 * 100 percent. show() and endLine() keep the display state. stop() sets the flag and joins, and
 * only then ends the line and closes the event.
 */
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "options.h"
#include "vlyn.h"
#include "vlyn_events.h"

namespace vlynctl {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr int kBarWidth = 30;

double Clamp(double percent) {
  if (!(percent >= 0.0)) return 0.0;  // also NaN
  return percent > 100.0 ? 100.0 : percent;
}

}  // namespace

std::string ProgressBar(const std::string& label, double percent, int width) {
  percent = Clamp(percent);
  // Example: 50 percent in 30 columns fills 15 with '#' and leaves 15 as '.'.
  const int filled = int(percent * width / 100.0);
  std::string bar = label + " [";
  bar.append(size_t(filled), '#');
  bar.append(size_t(width - filled), '.');
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", int(percent));
  return bar + tail;
}

const char* PhaseName(uint32_t phase) {
  switch (phase) {
    case 1:
      return "preparing";
    case 2:
      return "scanning the flash";
    case 3:
      return "erasing the data area and the set's blocks";
    case 4:
      return "rewriting the system area";
    case 5:
      return "writing the system files";
    case 7:
      return "writing the data-drive layout";
    case 8:
      return "erasing the data area";
  }
  // Phase 6 and any unlisted number fall through to this.
  return "working";
}

ProgressFollower::ProgressFollower(const double* value, std::string label)
    : value_(value), label_(std::move(label)) {
  quiet_ = Global().quiet || Global().json;
  terminal_ = isatty(STDERR_FILENO) != 0;
  // Only the library path has an event; by the Win32 argument order it is auto-reset and starts
  // unsignalled.
  if (value_ == nullptr) event_ = CreateEventA(nullptr, 0, 0, nullptr);
  // The thread starts last, after every field it reads has been set.
  thread_ = std::thread([this] { run(); });
}

ProgressFollower::~ProgressFollower() {
  stop();
}

void ProgressFollower::stop() {
  // A second call, such as the destructor's after an explicit stop, finds the thread already
  // joined and returns.
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
  endLine();
  if (event_ != nullptr) CloseHandle(event_);
  event_ = nullptr;
}

void ProgressFollower::run() {
  while (true) {
    // The flag is read before polling, so the pass that sees it still draws and signals the final
    // value once.
    const bool last = stopping_.load();
    uint32_t phase = 0;
    double percent = 0.0;
    if (value_ != nullptr) {
      __atomic_load(value_, &percent, __ATOMIC_RELAXED);
      // A caller's value has no phase; setting 1 makes it always shown.
      phase = 1;
    } else {
      unsigned long libraryPhase = 0;
      VlynGetProgress(&percent, &libraryPhase);
      phase = uint32_t(libraryPhase);
    }
    if (phase != 0) show(phase, percent);
    // At a boundary the library has reset the event and waits for it: a stage
    // stands at 0 when it opens and at 100 when it closes. Signalling on every
    // poll that sees either releases the wait as soon as the display shows it.
    if (event_ != nullptr && (percent == 0.0 || percent >= 100.0)) SetEvent(event_);
    if (last) break;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ProgressFollower::show(uint32_t phase, double percent) {
  if (quiet_) return;
  percent = Clamp(percent);
  const std::string label =
      value_ != nullptr ? label_ : "phase " + std::to_string(phase) + " " + PhaseName(phase);
  if (phase != shownPhase_) {
    endLine();
    shownPhase_ = phase;
    shownQuarter_ = -1;
    lastPercent_ = -1;
  }
  if (terminal_) {
    if (int(percent) == lastPercent_) return;
    lastPercent_ = int(percent);
    std::fprintf(stderr, "\r%s", ProgressBar(label, percent, kBarWidth).c_str());
    lineOpen_ = true;
  } else {
    // Without a terminal, a line appears only when the quarter grows. 60 percent gives quarter 2
    // and prints 50%, and a jump from 10 to 80 prints only 75%.
    const int quarter = int(percent / 25.0);
    if (quarter <= shownQuarter_) return;
    shownQuarter_ = quarter;
    std::fprintf(stderr, "%s: %d%%\n", label.c_str(), quarter * 25);
  }
  std::fflush(stderr);
}

void ProgressFollower::endLine() {
  if (lineOpen_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  lineOpen_ = false;
}

}  // namespace vlynctl
