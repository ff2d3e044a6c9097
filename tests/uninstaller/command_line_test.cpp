// The setup program's command line formed from the registry value's bytes.
// Each value sits in a heap block of exactly its byte count, and the command
// line in a block of exactly the size passed, so AddressSanitizer reports any
// read or write past either.
#include "command_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using uninstaller::FormSetupCommandLine;
using uninstaller::kCommandLineSize;
using uninstaller::kFolderBufferSize;

struct Formed {
  bool ok;
  std::string commandLine;
};

Formed Form(const std::string& value, std::size_t commandLineSize = kCommandLineSize) {
  std::unique_ptr<char[]> folder(new char[value.size() > 0 ? value.size() : 1]);
  value.copy(folder.get(), value.size());
  std::unique_ptr<char[]> out(new char[commandLineSize > 0 ? commandLineSize : 1]);
  const bool ok = FormSetupCommandLine(folder.get(), value.size(), out.get(), commandLineSize);
  return {ok, commandLineSize > 0 ? std::string(out.get()) : std::string()};
}

struct Case {
  const char* name;
  std::string value;
  std::optional<std::string> expected;  // none: the value forms no command line
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, FormsTheQuotedProgramPathOrRefuses) {
  const Case& c = GetParam();
  const Formed formed = Form(c.value);
  if (!c.expected) {
    EXPECT_FALSE(formed.ok);
    EXPECT_EQ(formed.commandLine, "");
  } else {
    EXPECT_TRUE(formed.ok);
    EXPECT_EQ(formed.commandLine, *c.expected);
  }
}

const std::string k255(255, 'a');

INSTANTIATE_TEST_SUITE_P(
    Values, CommandLineTest,
    testing::Values(
        Case{"Folder", std::string("C:\\Marlet\0", 10), "\"C:\\Marlet\\setup.exe\""},
        Case{"FolderWithSpaces", std::string("C:\\Program Files\\DORN\\Marlet 120\0", 33),
             "\"C:\\Program Files\\DORN\\Marlet 120\\setup.exe\""},
        // A string stored without its terminator: the bytes returned, no more.
        Case{"Unterminated", "D:\\Setup", "\"D:\\Setup\\setup.exe\""},
        // Several strings (REG_MULTI_SZ) or bytes after the terminator: the first.
        Case{"StopsAtFirstZero", std::string("C:\\A\0C:\\B\0\0", 10), "\"C:\\A\\setup.exe\""},
        Case{"NoBytes", "", "\"\\setup.exe\""},
        Case{"EmptyString", std::string(1, '\0'), "\"\\setup.exe\""},
        // 255 characters and the terminator fill the buffer exactly.
        Case{"LongestThatFits", k255 + std::string(1, '\0'), "\"" + k255 + "\\setup.exe\""},
        // All 256 bytes without a zero: the value did not fit with its terminator.
        Case{"FillsBufferWithoutZero", std::string(kFolderBufferSize, 'a'), std::nullopt},
        Case{"FillsBufferWithoutZeroPathLike", "C:\\" + std::string(kFolderBufferSize - 3, 'b'),
             std::nullopt},
        Case{"MoreThanTheBuffer", std::string(kFolderBufferSize + 1, 'a'), std::nullopt},
        // A quote would end the quoted program path early.
        Case{"Quote", std::string("C:\\x\" & C:\\evil\0", 16), std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CommandLineSizeTest, WritesNothingPastTheGivenSize) {
  const std::string value("C:\\Marlet\0", 10);
  const std::string expected = "\"C:\\Marlet\\setup.exe\"";
  // Exactly the command line and its terminator.
  EXPECT_TRUE(Form(value, expected.size() + 1).ok);
  EXPECT_EQ(Form(value, expected.size() + 1).commandLine, expected);
  // One byte less: refused, and the buffer left an empty string.
  const Formed tooSmall = Form(value, expected.size());
  EXPECT_FALSE(tooSmall.ok);
  EXPECT_EQ(tooSmall.commandLine, "");
  EXPECT_FALSE(Form(value, 0).ok);
}

TEST(CommandLineSizeTest, NullFolderWithBytesIsRefused) {
  char out[kCommandLineSize];
  EXPECT_FALSE(FormSetupCommandLine(nullptr, 4, out, sizeof out));
  EXPECT_TRUE(FormSetupCommandLine(nullptr, 0, out, sizeof out));
  EXPECT_STREQ(out, "\"\\setup.exe\"");
}

}  // namespace
