// NandReadPages on the emulated player: pages the caller takes whole and that
// fill whole 64-byte units arrive straight in the caller's buffer, the others
// through the staging buffer; what each path leaves in the caller's buffer and
// in the staging buffer, on success and when the read fails.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_player.h"
#include "test_bytes.h"
#include "vlyn.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/nand.h"
#include "vlyn_emu/inspect.h"

namespace vlyn {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

constexpr uint32_t kType = 4;  // 32 pages per block
constexpr uint32_t kPages = 32;
constexpr uint32_t kBlock = 12;
constexpr uint32_t kRaw = 528;
constexpr uint8_t kStagingFill = 0xA5;
constexpr uint8_t kDstFill = 0x5A;
constexpr size_t kGuard = 64;  // bytes after the expected end of dst that must stay

uint32_t AddressOf(uint32_t page) {
  return (kBlock * kPages + page) * 512;
}

// A traced player whose drive 0 has its buffers, the staging buffer filled
// with kStagingFill, and block kBlock written as data pages.
class ReadPlayer {
 public:
  explicit ReadPlayer(json extra = json::object()) : player_(Config(extra)) { open(); }
  ~ReadPlayer() { close(); }

  bool ready() const { return ready_; }
  const test::TempPlayer& player() const { return player_; }

  void open() {
    ready_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0 && CreateDriveBuffers(0, kType);
    if (!ready_) return;
    FlashStateFor(0)->flashType = kType;
    fillStaging();
  }
  void close() {
    ReleaseDriveBuffers(0);
    VlynCloseDriver();
  }
  // Reopens with `extra` merged into the settings.
  void reopen(const json& extra) {
    close();
    player_.configure(Config(extra));
    open();
  }

  void fillStaging() {
    std::memset(FlashStateFor(0)->staging(), kStagingFill, FlashStateFor(0)->stagingBytes());
  }
  Bytes staging() const {
    const auto* s = FlashStateFor(0)->staging();
    return Bytes(s, s + FlashStateFor(0)->stagingBytes());
  }
  // The first `copy` bytes of `count` raw pages from `first`, packed, as
  // flash.img holds them.
  Bytes expected(uint32_t first, uint32_t count, uint32_t copy) const {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
      const auto page = emu::inspect::readPage(player_.dir(), kBlock * kPages + first + i);
      if (!page) return {};
      out.insert(out.end(), page->begin(), page->begin() + copy);
    }
    return out;
  }
  // Transfers of the handle so far (every one of them completed).
  size_t transfers() const {
    size_t n = 0;
    for (const auto& line : emu::inspect::traceLines(player_.dir())) {
      if (line.rfind("W ", 0) == 0 || line.rfind("R ", 0) == 0) ++n;
    }
    return n;
  }

 private:
  static json Config(const json& extra) {
    json config = {{"flashType", kType}, {"trace", true}};
    config.update(extra);
    return config;
  }
  test::TempPlayer player_;
  bool ready_ = false;
};

struct ReadCase {
  uint32_t first, count, copy;
  bool direct;  // the pages arrive straight in dst
};

const ReadCase kReadCases[] = {
    {0, 32, kRaw, true},  // a whole block: 264 units
    {4, 8, kRaw, true},   // 8 pages: 66 units
    {2, 3, kRaw, false},  // 1584 bytes: not whole units
    {5, 1, kRaw, false},  // one page: 528 bytes
    {0, 32, 512, false},  // data bytes only: copied out of the staging buffer
    {1, 4, 16, false},    // a short prefix of each page
};

TEST(NandReadPagesPaths, EachPathDeliversThePagesAndLeavesTheStagingBufferAsDocumented) {
  ReadPlayer player;
  ASSERT_TRUE(player.ready());
  const Bytes data = test::Pattern(kPages * 512, 7);
  ASSERT_EQ(NandWritePages(data.data(), kPages, AddressOf(0), kRaw, 512, 3, 0, 0, 0, 0, nullptr),
            1);
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " pages from " << c.first << ", " << c.copy << " bytes each");
    player.fillStaging();
    const size_t size = size_t(c.count) * c.copy;
    Bytes dst(size + kGuard, kDstFill);
    ASSERT_EQ(NandReadPages(dst.data(), c.count, AddressOf(c.first), kRaw, c.copy, 0), 1);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + size), player.expected(c.first, c.count, c.copy));
    EXPECT_EQ(Bytes(dst.begin() + size, dst.end()), Bytes(kGuard, kDstFill));
    const Bytes staging = player.staging();
    if (c.direct) {
      EXPECT_EQ(staging, Bytes(staging.size(), kStagingFill));
    } else {
      const Bytes raw = player.expected(c.first, c.count, kRaw);
      EXPECT_TRUE(std::equal(raw.begin(), raw.end(), staging.begin()));
      // The padding of the last unit arrives as zeros.
      const size_t units = (raw.size() + 63) / 64 * 64;
      EXPECT_EQ(Bytes(staging.begin() + raw.size(), staging.begin() + units),
                Bytes(units - raw.size(), 0));
    }
  }
}

// The read that carries the pages fails (the player is gone from that
// transfer on): 0, and the player wrote nothing into either buffer.
TEST(NandReadPagesPaths, FailedReadLeavesBothBuffers) {
  ReadPlayer player;
  ASSERT_TRUE(player.ready());
  const size_t atOpen = player.transfers();
  for (const uint32_t copy : {kRaw, 512u}) {
    SCOPED_TRACE(copy);
    std::filesystem::remove(player.player().file("unplugged"));
    // Transfer atOpen + 1 is the packet, atOpen + 2 the read.
    player.reopen({{"faults", {{"unplugAt", atOpen + 2}}}});
    ASSERT_TRUE(player.ready());
    Bytes dst(kPages * copy, kDstFill);
    EXPECT_EQ(NandReadPages(dst.data(), kPages, AddressOf(0), kRaw, copy, 0), 0);
    // The packet went out; the read after it failed.
    const auto trace = emu::inspect::traceLines(player.player().dir());
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().rfind("W 21 0301", 0), 0u) << trace.back();
    EXPECT_EQ(dst, Bytes(dst.size(), kDstFill));
    const Bytes staging = player.staging();
    EXPECT_EQ(staging, Bytes(staging.size(), kStagingFill));
    EXPECT_TRUE(std::filesystem::exists(player.player().file("unplugged")));
  }
}

}  // namespace
}  // namespace vlyn
