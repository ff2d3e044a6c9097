// Shows a long operation as a host is meant to follow it: a second thread
// reads VlynGetProgress at a steady rate, draws the phase and percentage, and
// signals the phase event whenever it has taken note of a phase boundary, so
// the library's hand-shake at each boundary goes on at once.
//
// On a terminal each phase is a bar redrawn in place; otherwise a plain line at
// the start, at each quarter and at the end of a phase; nothing with --quiet.
// Output goes to standard error.
#ifndef VLYNCTL_PROGRESS_H
#define VLYNCTL_PROGRESS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vlynctl {

// The bar for one phase: "label [#####.....]  50%" in `width` columns of bar.
std::string ProgressBar(const std::string& label, double percent, int width);

// What the library calls phase n.
const char* PhaseName(uint32_t phase);

class ProgressFollower {
 public:
  // Follows the library's phase and progress. With `value` the follower reads
  // that number instead (the card operations advance a value of the caller's)
  // and shows it under `label`.
  explicit ProgressFollower(const double* value = nullptr, std::string label = {});
  ~ProgressFollower();  // stops the thread and ends the last line
  ProgressFollower(const ProgressFollower&) = delete;
  ProgressFollower& operator=(const ProgressFollower&) = delete;

  // The event to pass as the operation's last argument (null for card values).
  void* event() const { return event_; }
  // Stops following; called by the destructor.
  void stop();

 private:
  void run();
  void show(uint32_t phase, double percent);
  void endLine();

  const double* value_;
  std::string label_;
  void* event_ = nullptr;
  bool terminal_ = false;
  bool quiet_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Display state, touched only by the follower thread (and stop() after join).
  uint32_t shownPhase_ = 0;
  int shownQuarter_ = -1;
  bool lineOpen_ = false;
  int lastPercent_ = -1;
};

}  // namespace vlynctl

#endif  // VLYNCTL_PROGRESS_H
