// What a command tells the person or the script that ran it: text lines on
// standard output, or with --json one JSON document at the end; errors on
// standard error (and in the document), naming their cause and the fix.
#ifndef VLYNCTL_REPORT_H
#define VLYNCTL_REPORT_H

#include <nlohmann/json.hpp>
#include <string>

namespace vlynctl {

using nlohmann::json;

// The command's machine-readable result, printed by Finish with --json.
json& Result();

// A text line on standard output (not with --json).
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A detail line on standard error, only with -v.
void Detail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "vlynctl: <message>" to standard error (also with --quiet).
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports an error and returns `exitCode`; the JSON document gets "error".
int Fail(int exitCode, const std::string& message);

// Prints the JSON document (with --json) and returns `exitCode`.
int Finish(int exitCode);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vlynctl

#endif  // VLYNCTL_REPORT_H
