// The player directory's trace.log and emu.log.
//
// trace.log (only when player.json says "trace": true) gets one line per event:
//   OPEN <name> | CLOSE | W <length> <hex> | R <length> <hex> | IOCTL 0x<code> ok|fail
// with the hex of at most the first 64 bytes, lower case, no spaces.
// emu.log gets a line for every transfer the firmware refuses, saying why
// (also only with "trace": true), and for every player.json that cannot be used.
#ifndef VLYN_EMU_TRACE_H
#define VLYN_EMU_TRACE_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace vlyn::emu {

// Lower-case hex of at most the first 64 bytes of `data`.
std::string TraceHex(const uint8_t* data, uint32_t length);

// Appends `line` and a newline to `file`. Serialised process-wide, so lines of
// several open handles never interleave.
void AppendLine(const std::filesystem::path& file, const std::string& line);

class TraceLog {
 public:
  TraceLog(std::filesystem::path dir, bool enabled) : dir_(std::move(dir)), enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  void open(const std::string& name) const;
  void close() const;
  // Without trace these cost one test, inline, on every transfer.
  void write(const uint8_t* data, uint32_t length) const {
    if (enabled_) transfer('W', data, length);
  }
  void read(const uint8_t* data, uint32_t length) const {
    if (enabled_) transfer('R', data, length);
  }
  void control(uint32_t code, bool ok) const;
  // Why the firmware refused a transfer (emu.log).
  void refused(uint32_t transfer, const std::string& reason) const;

 private:
  void line(const std::string& text) const;
  void transfer(char kind, const uint8_t* data, uint32_t length) const;

  std::filesystem::path dir_;
  bool enabled_;
};

}  // namespace vlyn::emu

#endif  // VLYN_EMU_TRACE_H
