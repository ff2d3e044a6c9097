// Every status the library returns, in words: its name, what it means and what
// a person can do about it, and the exit code it leads to.
#ifndef VLYNCTL_STATUS_TEXT_H
#define VLYNCTL_STATUS_TEXT_H

#include <string>

#include "vlyn.h"

namespace vlynctl {

struct StatusText {
  const char* name;   // the enumeration value's name
  const char* cause;  // what went wrong
  const char* fix;    // what to do about it
};

StatusText DescribeStatus(PROGRAM_MEDIA_STATUS status);

// "<operation>: <cause> [<name>, status <n>]; <fix>".
std::string StatusMessage(const std::string& operation, PROGRAM_MEDIA_STATUS status);

// The exit code for a failed operation: 4 for a bad file, 6 for capacity,
// 5 for a write that did not verify, 3 otherwise.
int ExitCodeFor(PROGRAM_MEDIA_STATUS status);

}  // namespace vlynctl

#endif  // VLYNCTL_STATUS_TEXT_H
