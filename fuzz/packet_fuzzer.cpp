// Fuzzes the emulated player's packet handling: arbitrary writes, data phases,
// reads, control codes and reopens against one small player.
//
// The input is a script of steps; each step starts with an operation byte
// (its low 3 bits select the step, the rest is an argument):
//   0 write:    u16 length (at most 8448), then that many bytes (fewer at the end)
//   1 read:     u16 length (at most 8448) into an exactly sized buffer
//   2 control:  code 0x222000 + 4 * (argument % 10), u8 in size, u8 out size
//   3 reopen:   the handle is closed and the player opened again
//   4 NAND:     a well-formed NAND packet for opcode (argument % 6), block and
//               count from the next bytes, direction byte from the firmware's version
//   5 MMC:      a well-formed card packet for opcode (argument % 11), sector and count
//   6, 7 write: a packet of (argument + 3) bytes taken from the input
// Every transfer must report a byte count no larger than asked and, when it
// completes without error, exactly what was asked; the media images keep their
// size; answers are written only within the buffer.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vlyn_emu/device.h"

namespace {

constexpr uint32_t kPagesPerBlock = 8;  // flash type 0
constexpr uint32_t kBlocks = 256;
constexpr uint32_t kCardSectors = 256;
constexpr uint32_t kMaxTransfer = 16 * 528;

// Stops the run, naming the property that does not hold.
void Fail(const char* what, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Fail(#condition, __LINE__))

struct Player {
  std::filesystem::path dir;
  std::unique_ptr<vlyn::emu::Device> device;
  uint64_t flashBytes = 0, cardBytes = 0;
};

uint64_t FileSize(const std::filesystem::path& path) {
  struct stat st {};
  Check(::stat(path.c_str(), &st) == 0);
  return static_cast<uint64_t>(st.st_size);
}

Player& ThePlayer() {
  static Player* player = [] {
    auto* p = new Player;
    char name[] = "/tmp/vlyn-packet-fuzz-XXXXXX";
    Check(mkdtemp(name) != nullptr);
    p->dir = name;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ThePlayer().dir, ignored);
    });
    std::FILE* config = std::fopen((p->dir / "player.json").c_str(), "wb");
    Check(config != nullptr);
    std::fprintf(config, "{\"flashType\": 0, \"badBlocks\": [3], \"card\": {\"sectors\": %u}}\n",
                 kCardSectors);
    std::fclose(config);
    setenv("VLYN_PLAYER", name, 1);
    p->device = vlyn::emu::openDevice("KRMT770r0");
    Check(p->device != nullptr);
    p->flashBytes = FileSize(p->dir / "flash.img");
    p->cardBytes = FileSize(p->dir / "card.img");
    Check(p->flashBytes == uint64_t{kPagesPerBlock} * kBlocks * 528);
    return p;
  }();
  return *player;
}

// Reads the input front to back; past its end every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  size_t left() const { return size_ - at_; }
  uint32_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u16() { return u8() | u8() << 8; }
  const uint8_t* take(size_t n) {
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void Put(std::vector<uint8_t>& p, uint32_t at, uint32_t size, uint32_t value) {
  for (uint32_t i = 0; i < size; ++i) p[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Write(vlyn::emu::Device& device, const uint8_t* bytes, uint32_t length) {
  // An exactly sized copy, so that a read past the data is caught.
  std::vector<uint8_t> copy(bytes, bytes + length);
  const vlyn::emu::Transfer t = device.write(copy.empty() ? nullptr : copy.data(), length);
  Check(t.bytes <= length);
  if (t.completes && t.error == 0) Check(t.bytes == length);
}

void Read(vlyn::emu::Device& device, uint32_t length) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length ? length : 1]);
  const vlyn::emu::Transfer t = device.read(length ? buffer.get() : nullptr, length);
  Check(t.bytes <= length);
  if (t.completes && t.error == 0) Check(t.bytes == length);
}

std::vector<uint8_t> NandPacket(uint32_t opcodeIndex, Input& in) {
  static const uint8_t kOpcodes[] = {0x00, 0x01, 0x03, 0x04, 0x06, 0x0C};
  const uint8_t opcode = kOpcodes[opcodeIndex % 6];
  const uint32_t block = in.u8() % (kBlocks + 2);
  const uint32_t page = in.u8() % kPagesPerBlock;
  const uint32_t count = in.u8() % (kPagesPerBlock + 2);
  const uint8_t in80 = 0x80, out40 = 0x40;
  const uint32_t address = (block * kPagesPerBlock + page) * 512;
  std::vector<uint8_t> p;
  switch (opcode) {
    case 0x00:
      p.assign(15, 0);
      Put(p, 2, 1, out40);
      Put(p, 3, 4, address);
      Put(p, 9, 2, (count & 1) ? 264 : 528);
      break;
    case 0x01:
    case 0x03:
      p.assign(21, 0);
      Put(p, 2, 1, opcode == 0x01 ? out40 : in80);
      Put(p, 3, 4, address);
      Put(p, 9, 2, 528);
      Put(p, 12, 3, count);
      Put(p, 15, 3, (528 * count + 63) / 64);
      break;
    case 0x04:
      p.assign(15, 0);
      Put(p, 2, 1, out40);
      Put(p, 3, 4, block * kPagesPerBlock * 512);
      Put(p, 9, 2, kPagesPerBlock);
      break;
    case 0x06:
      p.assign(6, 0);
      Put(p, 2, 1, in80);
      break;
    default: {
      const uint32_t blocks = in.u8() + 1;
      p.assign(24, 0);
      Put(p, 2, 1, in80);
      Put(p, 3, 4, block * kPagesPerBlock * 512);
      Put(p, 9, 2, 528);
      Put(p, 12, 3, blocks);
      Put(p, 15, 3, kPagesPerBlock * 512);
      Put(p, 18, 3, (6 * blocks + 63) / 64);
      break;
    }
  }
  p[0] = opcode;
  p[1] = 1;
  return p;
}

std::vector<uint8_t> MmcPacket(uint32_t opcodeIndex, Input& in) {
  static const struct {
    uint32_t length;
    uint8_t flag;
  } kLayouts[] = {{6, 0},     {6, 0},     {6, 0x80},  {6, 0x80},  {6, 0x80}, {24, 0x40},
                  {12, 0x80}, {15, 0x80}, {12, 0x40}, {15, 0x40}, {18, 0x40}};
  const uint32_t opcode = opcodeIndex % 11;
  std::vector<uint8_t> p(kLayouts[opcode].length, 0);
  p[0] = static_cast<uint8_t>(opcode);
  p[1] = 2;
  p[2] = kLayouts[opcode].flag;
  const uint32_t sector = in.u8() % (kCardSectors + 2);
  const uint32_t count = in.u8() % 17;
  if (opcode == 5) {
    for (uint32_t i = 6; i < 22; ++i) p[i] = static_cast<uint8_t>(in.u8());
  } else if (opcode >= 6) {
    Put(p, 6, 4, sector * 512);
    if (opcode == 7 || opcode == 9) Put(p, 12, 2, count);
    if (opcode == 10) Put(p, 12, 4, (sector + count) * 512);
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Player& player = ThePlayer();
  Input in(data, size);
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    const uint32_t op = in.u8();
    const uint32_t arg = op >> 3;
    switch (op & 7) {
      case 0: {
        uint32_t length = in.u16() % (kMaxTransfer + 1);
        if (length > in.left()) length = static_cast<uint32_t>(in.left());
        Write(*player.device, in.take(length), length);
        break;
      }
      case 1:
        Read(*player.device, in.u16() % (kMaxTransfer + 1));
        break;
      case 2: {
        const uint32_t code = 0x222000 + 4 * (arg % 10);
        const uint32_t inSize = in.u8() % 21, outSize = in.u8() % 21;
        std::vector<uint8_t> input(inSize, static_cast<uint8_t>(arg));
        std::vector<uint8_t> output(outSize + 1, 0xCC);
        uint32_t returned = 0xFFFFFFFF;
        player.device->control(code, inSize ? input.data() : nullptr, inSize,
                               outSize ? output.data() : nullptr, outSize, &returned);
        Check(returned <= outSize && output[outSize] == 0xCC);
        break;
      }
      case 3:
        player.device.reset();
        player.device = vlyn::emu::openDevice("KRMT770r0");
        Check(player.device != nullptr);
        break;
      case 4: {
        const std::vector<uint8_t> p = NandPacket(arg, in);
        Write(*player.device, p.data(), static_cast<uint32_t>(p.size()));
        break;
      }
      case 5: {
        const std::vector<uint8_t> p = MmcPacket(arg, in);
        Write(*player.device, p.data(), static_cast<uint32_t>(p.size()));
        break;
      }
      default: {
        uint32_t length = arg + 3;
        if (length > in.left()) length = static_cast<uint32_t>(in.left());
        Write(*player.device, in.take(length), length);
        break;
      }
    }
  }
  Check(FileSize(player.dir / "flash.img") == player.flashBytes);
  Check(FileSize(player.dir / "card.img") == player.cardBytes);
  return 0;
}
