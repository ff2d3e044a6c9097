// "TotalKiloBytesReserved" as whole flash blocks.
#include "vlyn/frame/registry_params.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_player.h"

namespace vlyn::test {
namespace {

// The header and key line that each test prepends to a value line to make a registry file.
constexpr const char* kKeyLine =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params]\r\n";

// Blocks are the kilobytes times 1024, divided by page bytes times pages per block, rounded up.
// For example, 1000 KB is 1024000 bytes, which over 16384 is 62.5 and rounds up to 63; over 8192
// it gives 125. A page size or page count of zero gives 0.
TEST(RegistryParamsTest, KilobytesBecomeWholeBlocks) {
  struct Case {
    std::optional<uint32_t> kilobytes;
    unsigned pageBytes, pagesPerBlock, expected;
  };
  const Case cases[] = {
      {std::nullopt, 512, 32, 0},  // key without the value
      {0, 512, 32, 0},
      {16, 512, 32, 1},  // exactly one 16384-byte block
      {17, 512, 32, 2},
      {1000, 512, 32, 63},
      {1000, 512, 16, 125},
      {16, 512, 0, 0},
      {16, 0, 32, 0},
      {4194303, 512, 32, 262144},  // the largest byte count that fits 32 bits
      // Byte counts beyond 32 bits describe no reserved area, never a small
      // wrapped-around one.
      {4194304, 512, 32, 0},
      {4194305, 512, 32, 0},
      {0xFFFFFFFF, 512, 32, 0},
  };
  TempPlayer player;
  for (const Case& c : cases) {
    // A missing value is traced as ~0u.
    SCOPED_TRACE(c.kilobytes.value_or(~0u));
    player.setReservedKilobytes(c.kilobytes);
    EXPECT_EQ(ReadReservedBlocks(c.pageBytes, c.pagesPerBlock), c.expected);
  }
}

TEST(RegistryParamsTest, MissingKeyOrRegistryGivesZero) {
  TempPlayer player;
  // With no registry file, or with the value under a different key, the result is 0.
  EXPECT_EQ(ReadReservedBlocks(512, 32), 0u);  // no registry file
  player.writeRegistry(std::string("Windows Registry Editor Version 5.00\r\n\r\n") +
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\Other]\r\n"
                       "\"TotalKiloBytesReserved\"=dword:00000010\r\n");
  EXPECT_EQ(ReadReservedBlocks(512, 32), 0u);
}

TEST(RegistryParamsTest, OnlyAFourByteValueCounts) {
  TempPlayer player;
  // An eight-byte value and a two-byte value are both ignored. The four-byte 0x11 is 17 KB, which
  // rounds up to 2 blocks.
  player.writeRegistry(std::string(kKeyLine) +
                       "\"TotalKiloBytesReserved\"=hex(b):10,00,00,00,00,00,00,00\r\n");
  EXPECT_EQ(ReadReservedBlocks(512, 32), 0u);
  player.writeRegistry(std::string(kKeyLine) + "\"TotalKiloBytesReserved\"=hex:10,00\r\n");
  EXPECT_EQ(ReadReservedBlocks(512, 32), 0u);
  player.writeRegistry(std::string(kKeyLine) + "\"TotalKiloBytesReserved\"=hex:11,00,00,00\r\n");
  EXPECT_EQ(ReadReservedBlocks(512, 32), 2u);
}

// The value is read again on each call, so a change between calls is seen: 16 KB gives 1 block,
// then 48 KB gives 3.
TEST(RegistryParamsTest, ReadAfreshOnEveryCall) {
  TempPlayer player;
  player.setReservedKilobytes(16);
  EXPECT_EQ(ReadReservedBlocks(512, 32), 1u);
  player.setReservedKilobytes(48);
  EXPECT_EQ(ReadReservedBlocks(512, 32), 3u);
}

}  // namespace
}  // namespace vlyn::test
