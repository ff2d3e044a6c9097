// Black-box helpers for the conformance tests: they reach the library only
// through its public interface (libvlyn.so) and look at the emulated player
// only through the files of its directory (flash.img, card.img, trace.log).
#ifndef VLYN_TESTS_CONFORMANCE_H
#define VLYN_TESTS_CONFORMANCE_H

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_player.h"
#include "vlyn.h"
#include "vlyn_events.h"

namespace conform {

using vlyn::test::TempPlayer;
using Bytes = std::vector<uint8_t>;

constexpr int kRaw = 528;
constexpr uint8_t kMagic0 = 0x51, kMagic1 = 0x5A;

struct Geometry {
  uint32_t pagesPerBlock, blockCount, logicalBlockCount;
};

inline Geometry GeometryOf(int type) {
  if (type == 0) return {8, 256, 250};
  if (type == 1 || type == 2) return {8, 512, 250};
  if (type == 3) return {16, 1024, 1000};
  if (type == 12) return {32, 9126, 9000};
  return {32, 1024u * (type - 3), 1000u * (type - 3)};
}

// --- flash.img ---------------------------------------------------------------

// A flash image, or a window of whole blocks of it, held in memory.
class FlashImage {
 public:
  FlashImage(int type, Bytes bytes, uint32_t firstBlock = 0)
      : g_(GeometryOf(type)), first_(firstBlock), bytes_(std::move(bytes)) {}
  static FlashImage Erased(int type) {
    Geometry g = GeometryOf(type);
    return FlashImage(type, Bytes(size_t(g.blockCount) * g.pagesPerBlock * kRaw, 0xFF));
  }
  // Blocks [first, first + count) of the player's flash.img (all by default).
  static FlashImage Load(const TempPlayer& player, int type, uint32_t first = 0,
                         uint32_t count = 0) {
    Geometry g = GeometryOf(type);
    if (count == 0) count = g.blockCount - first;
    size_t blockBytes = size_t(g.pagesPerBlock) * kRaw;
    Bytes bytes(blockBytes * count);
    std::ifstream in(player.file("flash.img"), std::ios::binary);
    in.seekg(std::streamoff(blockBytes * first));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (size_t(in.gcount()) != bytes.size()) ADD_FAILURE() << "flash.img too short";
    return FlashImage(type, std::move(bytes), first);
  }
  // Writes the image (or window) into flash.img at its place; a whole image
  // replaces the file.
  void Save(const TempPlayer& player) const {
    std::fstream out;
    if (first_ == 0 && bytes_.size() == size_t(g_.blockCount) * g_.pagesPerBlock * kRaw) {
      out.open(player.file("flash.img"), std::ios::out | std::ios::binary | std::ios::trunc);
    } else {
      out.open(player.file("flash.img"), std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(std::streamoff(size_t(first_) * g_.pagesPerBlock * kRaw));
    }
    out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
  }
  const Geometry& geometry() const { return g_; }
  size_t size() const { return bytes_.size(); }
  uint8_t* page(uint32_t block, uint32_t page) {
    return bytes_.data() + (size_t(block - first_) * g_.pagesPerBlock + page) * kRaw;
  }
  const uint8_t* page(uint32_t block, uint32_t page) const {
    return bytes_.data() + (size_t(block - first_) * g_.pagesPerBlock + page) * kRaw;
  }
  const uint8_t* spare(uint32_t block, uint32_t pg) const { return page(block, pg) + 512; }
  uint8_t* spare(uint32_t block, uint32_t pg) { return page(block, pg) + 512; }
  Bytes block(uint32_t b) const {
    const uint8_t* p = page(b, 0);
    return Bytes(p, p + size_t(g_.pagesPerBlock) * kRaw);
  }
  bool BlockIs(uint32_t b, uint8_t value) const {
    const uint8_t* p = page(b, 0);
    for (size_t i = 0; i < size_t(g_.pagesPerBlock) * kRaw; ++i)
      if (p[i] != value) return false;
    return true;
  }
  bool PageIs(uint32_t b, uint32_t pg, uint8_t value) const {
    const uint8_t* p = page(b, pg);
    for (int i = 0; i < kRaw; ++i)
      if (p[i] != value) return false;
    return true;
  }
  // Tag bytes seen by the scan: spare 4-7 of the first page.
  void SetTag(uint32_t b, uint8_t dataStatus, uint8_t blockStatus, uint8_t s6, uint8_t s7) {
    uint8_t* s = spare(b, 0);
    s[4] = dataStatus;
    s[5] = blockStatus;
    s[6] = s6;
    s[7] = s7;
  }
  // A system block of file `letter`: magic on page 0, 'M' + letter on page 1,
  // optionally four version words on pages 2-5.
  void MarkSystem(uint32_t b, uint8_t letter, const uint16_t* words = nullptr) {
    for (uint32_t p = 0; p < 2; ++p) {
      spare(b, p)[4] = 0;
      spare(b, p)[5] = 0;
    }
    spare(b, 0)[6] = kMagic0;
    spare(b, 0)[7] = kMagic1;
    spare(b, 1)[6] = 'M';
    spare(b, 1)[7] = letter;
    if (words)
      for (int i = 0; i < 4; ++i) {
        spare(b, 2 + i)[6] = uint8_t(words[i]);
        spare(b, 2 + i)[7] = uint8_t(words[i] >> 8);
      }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Geometry g_;
  uint32_t first_;
  Bytes bytes_;
};

// --- SmartMedia spare fields, computed here from their definition ----------

inline std::array<uint8_t, 3> Ecc256(const uint8_t* d) {
  uint8_t col = 0;
  uint8_t lp[16] = {};
  for (int i = 0; i < 256; ++i) {
    col ^= d[i];
    int p = __builtin_parity(d[i]);
    for (int k = 0; k < 8; ++k) lp[2 * k + ((i >> k) & 1)] ^= uint8_t(p);
  }
  auto c = [&](int k) { return (col >> k) & 1; };
  int cp[6] = {c(0) ^ c(2) ^ c(4) ^ c(6), c(1) ^ c(3) ^ c(5) ^ c(7), c(0) ^ c(1) ^ c(4) ^ c(5),
               c(2) ^ c(3) ^ c(6) ^ c(7), c(0) ^ c(1) ^ c(2) ^ c(3), c(4) ^ c(5) ^ c(6) ^ c(7)};
  uint8_t e0 = 0, e1 = 0, e2 = 0x03;
  for (int j = 0; j < 8; ++j) {
    e0 |= uint8_t(lp[j] << j);
    e1 |= uint8_t(lp[8 + j] << j);
  }
  for (int k = 0; k < 6; ++k) e2 |= uint8_t(cp[k] << (2 + k));
  return {uint8_t(~e0), uint8_t(~e1), uint8_t(e2 ^ 0xFC)};
}

inline std::array<uint8_t, 2> BlockAddress(uint32_t b) {
  b &= 0x3FF;
  uint8_t lo = uint8_t(0x10 | ((b >> 7) & 7));
  uint8_t hi = uint8_t((b & 0x7F) << 1);
  if (__builtin_popcount(b) % 2 == 0) hi |= 1;
  return {lo, hi};
}

// --- trace.log -----------------------------------------------------------------

struct Packet {
  size_t length;
  Bytes head;  // at most the first 64 bytes
};

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Every write of the trace, in order.
inline std::vector<Packet> Writes(const TempPlayer& player) {
  std::vector<Packet> out;
  for (const std::string& line : player.traceLines()) {
    if (line.rfind("W ", 0) != 0) continue;
    size_t sp = line.find(' ', 2);
    Packet p;
    p.length = std::stoul(line.substr(2, sp - 2));
    p.head = sp == std::string::npos ? Bytes{} : FromHex(line.substr(sp + 1));
    out.push_back(std::move(p));
  }
  return out;
}

// Command packets of one class and opcode (a NAND or card command: byte 1 is
// the class, and the packet lengths the commands use).
inline std::vector<Packet> Commands(const TempPlayer& player, uint8_t cls, uint8_t opcode,
                                    size_t length) {
  std::vector<Packet> out;
  for (Packet& p : Writes(player))
    if (p.length == length && p.head.size() >= 3 && p.head[0] == opcode && p.head[1] == cls)
      out.push_back(std::move(p));
  return out;
}

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t Le24(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}
inline uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// --- progress and the phase hand-shake ------------------------------------

// Plays the host's part of the hand-shake with a manual-reset event that it
// keeps signalled: when it finds the event reset, the library is waiting at a
// stage boundary, so it notes (phase, progress) as a boundary and signals.
// Every other look at VlynGetProgress is noted in seen() when it changed.
class ProgressWatcher {
 public:
  ProgressWatcher() : event_(CreateEventA(nullptr, 1, 1, nullptr)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ProgressWatcher() {
    Stop();
    CloseHandle(event_);
  }
  void* event() const { return event_; }
  void Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
  }
  using Marks = std::vector<std::pair<unsigned long, double>>;
  Marks seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // The states at which the library waited for the host, in order.
  Marks boundaries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boundaries_;
  }

 private:
  void Run() {
    while (!stop_) {
      bool waiting = WaitForSingleObject(event_, 0) != 0;
      double progress = -1;
      unsigned long phase = 0;
      VlynGetProgress(&progress, &phase);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.empty() || seen_.back().first != phase || seen_.back().second != progress)
          seen_.emplace_back(phase, progress);
        if (waiting) boundaries_.emplace_back(phase, progress);
      }
      if (waiting) SetEvent(event_);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  void* event_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Marks seen_, boundaries_;
  std::thread thread_;
};

inline std::pair<unsigned long, double> Progress() {
  double progress = -1;
  unsigned long phase = 0;
  VlynGetProgress(&progress, &phase);
  return {phase, progress};
}

// --- a connected player ------------------------------------------------------

inline nlohmann::json PlayerConfig(int flashType, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json config = {{"flashType", flashType}, {"trace", true}};
  for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = it.value();
  return config;
}

// Opens the driver in normal mode for the life of the object.
class Connection {
 public:
  Connection() { opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) == 1; }
  ~Connection() {
    if (opened_) VlynCloseDriver();
  }
  bool ok() const { return opened_; }

 private:
  bool opened_ = false;
};

inline BinaryFilesInformation FileSet(const std::string& letters, uint32_t bootFile = 1) {
  BinaryFilesInformation info;
  std::memset(&info, 0, sizeof info);
  info.fileCount = uint32_t(letters.size());
  info.bootFileNumber = bootFile;
  for (size_t i = 0; i < letters.size(); ++i) info.fileLetter[i] = uint8_t(letters[i]);
  return info;
}

// A binary firmware file of `length` bytes (at least 15) carrying a version tag.
inline Bytes TaggedBinary(size_t length, uint8_t seed, const uint16_t (&words)[4]) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = uint8_t(seed + i * 7 + (i >> 9));
  std::memcpy(&out[length - 15], "Version", 7);
  for (int i = 0; i < 4; ++i) {
    out[length - 8 + 2 * i] = uint8_t(words[i]);
    out[length - 7 + 2 * i] = uint8_t(words[i] >> 8);
  }
  return out;
}

// System image of a binary file: 510 file bytes per 512-byte sector.
inline Bytes PackSectors(const Bytes& file) {
  size_t chunks = (file.size() + 509) / 510;
  Bytes out(chunks * 512, 0);
  for (size_t k = 0; k < chunks; ++k) {
    size_t n = std::min<size_t>(510, file.size() - k * 510);
    std::memcpy(&out[k * 512], &file[k * 510], n);
  }
  return out;
}

}  // namespace conform

#endif  // VLYN_TESTS_CONFORMANCE_H
