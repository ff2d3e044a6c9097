/*
 * Writes trace events as text lines into files in a player directory. Each TraceLog method formats
 * one event and passes it to line(), which appends to trace.log only when tracing is enabled.
 * refused() appends to emu.log under the same flag. AppendLine reopens the file in append mode for
 * every line under one process-wide mutex, so no file handle stays open between calls.
 */
#include "trace.h"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace vlyn::emu {
namespace {

// A function-local static, so the mutex is built on first use and every caller shares it.
std::mutex& FileMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string TraceHex(const uint8_t* data, uint32_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // A 528-byte transfer shows 64 bytes, which gives 128 hex characters.
  const uint32_t shown = length < 64 ? length : 64;
  std::string hex;
  hex.reserve(shown * 2);
  for (uint32_t i = 0; i < shown; ++i) {
    // The high nibble comes first, so the byte 0x3A becomes "3a".
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 0x0F]);
  }
  return hex;
}

void AppendLine(const std::filesystem::path& file, const std::string& line) {
  std::lock_guard<std::mutex> lock(FileMutex());
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << line << '\n';
}

void TraceLog::line(const std::string& text) const {
  if (enabled_) AppendLine(dir_ / "trace.log", text);
}

// The name as the host opened it, with its "\\.\" device prefix.
void TraceLog::open(const std::string& name) const {
  const std::string prefix = "\\\\.\\";
  // rfind at position 0 is a prefix test. A name that already starts with the prefix is kept as it
  // is.
  line("OPEN " + (name.rfind(prefix, 0) == 0 ? name : prefix + name));
}

void TraceLog::close() const {
  line("CLOSE");
}

void TraceLog::transfer(char kind, const uint8_t* data, uint32_t length) const {
  line(std::string(1, kind) + " " + std::to_string(length) + " " + TraceHex(data, length));
}

void TraceLog::control(uint32_t code, bool ok) const {
  // Returns before formatting when tracing is off, although line() checks the flag again.
  if (!enabled_) return;
  char text[48];
  std::snprintf(text, sizeof text, "IOCTL 0x%x %s", static_cast<unsigned>(code),
                ok ? "ok" : "fail");
  line(text);
}

void TraceLog::refused(uint32_t transfer, const std::string& reason) const {
  if (enabled_)
    AppendLine(dir_ / "emu.log", "transfer " + std::to_string(transfer) + ": " + reason);
}

}  // namespace vlyn::emu
