// player.json: defaults, number forms and the extension keys.
#include "player_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>

namespace vlyn::emu {
namespace {

// An empty object fails on no key and yields every default.
TEST(EmuPlayerConfig, DefaultsForAnEmptyObject) {
  std::string error;
  auto config = ParsePlayerConfig("{}", &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->deviceNumber, 0u);
  EXPECT_FALSE(config->recovery);
  EXPECT_EQ(config->flashType, 11u);
  EXPECT_FALSE(config->flashAnswer);
  EXPECT_EQ(config->dccVersion, 0x210u);
  EXPECT_EQ(config->firmwareDccVersion(), 0x210u);
  EXPECT_EQ(config->chipWord, 0x3410);
  EXPECT_EQ(config->power, 0u);
  EXPECT_EQ(config->deviceVersion, 0x100u);
  EXPECT_EQ(config->deviceMode, 1u);
  EXPECT_EQ(config->chipId, 0x066F3410u);
  EXPECT_TRUE(config->badBlocks.empty());
  EXPECT_FALSE(config->faults.unplugAt);
  EXPECT_EQ(config->faults.reconfigureFail, 0u);
  EXPECT_FALSE(config->card);
  EXPECT_FALSE(config->trace);
}

TEST(EmuPlayerConfig, ReadsEveryKey) {
  std::string error;
  auto config = ParsePlayerConfig(R"({
    "deviceNumber": 4, "recovery": true, "flashType": "0x3", "flashAnswer": [0, 0, 0, 0, 2, 0],
    "dccVersion": "0x100", "chipWord": 13312, "power": 66051, "deviceVersion": null,
    "chipId": "0x1", "badBlocks": [1, 2],
    "faults": {"eraseFail": [3], "programFail": [4], "timeoutAt": [5, 6], "unplugAt": 7,
               "controlFail": [2236440], "controlNoData": ["0x22201C"], "reconfigureFail": 3},
    "card": {"sectors": 100}, "trace": true, "comment": "ignored"})",
                                  &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->deviceNumber, 4u);
  // "recovery": true without a deviceMode key gives mode 2. The second parse shows an explicit
  // deviceMode wins over it.
  EXPECT_EQ(config->deviceMode, 2u);  // recovery default
  EXPECT_EQ(config->flashType, 3u);
  EXPECT_EQ((*config->flashAnswer)[4], 2);
  EXPECT_EQ(config->dccVersion, 0x100u);
  // Decimal 13312 is 0x3400.
  EXPECT_EQ(config->chipWord, 0x3400);
  // 66051 is 0x010203; the 0x1000000 refusal below shows power must fit in 24 bits.
  EXPECT_EQ(config->power, 0x010203u);
  // A null deviceVersion leaves the field empty.
  EXPECT_FALSE(config->deviceVersion);
  EXPECT_EQ(config->chipId, 1u);
  EXPECT_EQ(config->badBlocks, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(config->faults.eraseFail, std::vector<uint32_t>{3});
  EXPECT_EQ(config->faults.programFail, std::vector<uint32_t>{4});
  EXPECT_EQ(config->faults.timeoutAt, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(config->faults.unplugAt, 7u);
  // List entries accept both decimal numbers and "0x" strings: 2236440 is 0x222018.
  EXPECT_EQ(config->faults.controlFail, std::vector<uint32_t>{0x222018});
  EXPECT_EQ(config->faults.controlNoData, std::vector<uint32_t>{0x22201C});
  EXPECT_EQ(config->faults.reconfigureFail, 3u);
  ASSERT_TRUE(config->card);
  EXPECT_EQ(config->card->sectors, 100u);
  // Giving only sectors leaves eraseUnit at 32 and attribute at 0.
  EXPECT_EQ(config->card->eraseUnit, 32);
  EXPECT_EQ(config->card->attribute, 0);
  EXPECT_TRUE(config->trace);

  config = ParsePlayerConfig(R"({"recovery": true, "deviceMode": 1})", &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->deviceMode, 1u);
}

// Strings hold digits from their first character: no blanks, no sign (a minus
// would otherwise wrap around to a small number).
TEST(EmuPlayerConfig, NumberStringsStartWithADigit) {
  for (const char* text : {" -18446744073709551611", "-18446744073709551611", " 5", "\t5", "+5",
                           "-0", "", "0x", "5 "}) {
    std::string error;
    const nlohmann::json config = {{"flashType", text}};
    EXPECT_FALSE(ParsePlayerConfig(config.dump(), &error)) << '"' << text << '"';
    EXPECT_NE(error.find("not a number"), std::string::npos) << error;
  }
  for (const auto& [text, value] :
       {std::pair{"5", 5u}, std::pair{"0x5", 5u}, std::pair{"010", 8u}}) {
    const nlohmann::json config = {{"flashType", text}};
    // A null error pointer is accepted on a successful parse.
    auto parsed = ParsePlayerConfig(config.dump(), nullptr);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->flashType, value) << text;
  }
}

// The firmware goes by the entries its information answer carries: the first
// ten. A type-1 entry beyond them is one no host can see.
TEST(EmuPlayerConfig, FirmwareDccVersionComesFromTheEntriesSent) {
  nlohmann::json entries = nlohmann::json::array();
  // Ten type-0 entries, then a type-1 entry as the eleventh, which lies beyond the entries
  // counted, so the version is 0.
  for (int i = 0; i < 10; ++i) entries.push_back({0, i});
  entries.push_back({1, 0x210});
  auto config = ParsePlayerConfig(nlohmann::json{{"infoEntries", entries}}.dump(), nullptr);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->firmwareDccVersion(), 0u);

  // Entry 9 is the tenth, still inside the first ten, so its 0x100 counts.
  entries[9] = {1, 0x100};
  config = ParsePlayerConfig(nlohmann::json{{"infoEntries", entries}}.dump(), nullptr);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->firmwareDccVersion(), 0x100u);
}

TEST(EmuPlayerConfig, RefusesValuesOutOfRange) {
  // Refusals include flashType 36 and -1, chipWord above 16 bits, entries that are not pairs, an
  // answer byte of 256, wrong JSON types, chipId 2^32 and a fractional number.
  for (const char* text :
       {"null", R"({"flashType": 36})", R"({"flashType": -1})", R"({"chipWord": 65536})",
        R"({"power": "0x1000000"})", R"({"infoEntries": [[1]]})", R"({"infoEntries": [[1, 2, 3]]})",
        R"({"flashAnswer": [0, 0, 0, 0, 256, 0]})", R"({"badBlocks": 3})", R"({"faults": []})",
        R"({"card": {"eraseUnit": 300}})", R"({"deviceNumber": "twelve"})",
        R"({"recovery": "yes"})", R"({"chipId": 4294967296})", R"({"dccVersion": 1.5})"}) {
    std::string error;
    EXPECT_FALSE(ParsePlayerConfig(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace vlyn::emu
