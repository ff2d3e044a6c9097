/*
 * Output helpers shared by the commands. Text lines go to standard output unless --json is set,
 * while details and errors go to standard error. Every result, and the first error, is gathered in
 * one JSON object that Finish prints together with the exit code.
 */
#include "report.h"

#include <cstdarg>
#include <cstdio>

#include "options.h"

namespace vlynctl {
namespace {

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The list is measured on a copy because vsnprintf consumes it; a negative length gives an empty
  // string.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  // size()+1 lets vsnprintf write its terminator into the slot that std::string keeps past the
  // text.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

json& Result() {
  static json result = json::object();
  return result;
}

void Say(const char* format, ...) {
  if (Global().json) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
}

void Detail(const char* format, ...) {
  if (Global().verbose == 0) return;
  va_list args;
  va_start(args, format);
  std::fputs("vlynctl: ", stderr);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void PrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  std::fprintf(stderr, "vlynctl: %s\n", text.c_str());
}

int Fail(int exitCode, const std::string& message) {
  PrintError("%s", message.c_str());
  // Only the first error is kept in the document.
  if (!Result().contains("error")) Result()["error"] = message;
  return exitCode;
}

int Finish(int exitCode) {
  if (Global().json) {
    Result()["exitCode"] = exitCode;
    std::printf("%s\n", Result().dump(2).c_str());
  }
  std::fflush(stdout);
  return exitCode;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

}  // namespace vlynctl
