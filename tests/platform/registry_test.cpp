// The registry file: formats, value types and sizes, and the query rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "temp_player.h"

namespace {

// Key path under HKEY_LOCAL_MACHINE that the parameterised tests open in SetUp.
const char kParams[] = "SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params";

// The same registry in three encodings of the export format.
std::string Body() {
  // Covers the parser's corners: doubled backslashes and escaped quotes, a hex list continued with
  // a trailing backslash, a QWORD, an empty hex list, the default value @, a comment, a value set
  // and then deleted with =-, and a key deleted, re-added with a subkey and deleted again.
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params]\r\n"
         "\"TotalKiloBytesReserved\"=dword:000003e8\r\n"
         "\"Uninstall Folder\"=\"C:\\\\Program Files\\\\DORN \\\"Marlet\\\"\"\r\n"
         "\"Blob\"=hex:01,02,fe,\\\r\n"
         "  ff,00\r\n"
         "\"Big\"=hex(b):88,77,66,55,44,33,22,11\r\n"
         "\"Empty\"=hex:\r\n"
         "@=\"default\"\r\n"
         "; a comment\r\n"
         "\"Gone\"=dword:00000001\r\n"
         "\"Gone\"=-\r\n"
         "\r\n"
         "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed]\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed\\Again]\r\n"
         "\"x\"=dword:00000002\r\n"
         "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed]\r\n";
}

std::string Utf16WithBom(const std::string& text) {
  // Prepends the FF FE little-endian byte-order mark and widens each byte with a zero high byte,
  // so only ASCII text comes out as valid UTF-16.
  std::string out = "\xFF\xFE";
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

struct Query {
  LSTATUS status;
  DWORD type;
  DWORD size;
  std::vector<uint8_t> data;
};

// Queries `name` of `key` into a buffer of `capacity` bytes (filled with 0xCC).
Query QueryValue(HKEY key, const char* name, DWORD capacity = 256) {
  // Type starts at the 0xDEAD sentinel and the buffer at 0xCC, so a test can see which outputs a
  // call left alone; size goes in as the capacity and comes back as the stored size.
  Query q{0, 0xDEAD, capacity, std::vector<uint8_t>(capacity, 0xCC)};
  q.status = RegQueryValueExA(key, name, nullptr, &q.type, q.data.data(), &q.size);
  return q;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

class RegistryTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Chooses the header and encoding: UTF-16 with a byte-order mark and CRLF, the older REGEDIT4
    // header with LF, or otherwise UTF-8 under the version 5 header.
    const std::string encoding = GetParam();
    if (encoding == "utf-16") {
      player_.writeRegistry(Utf16WithBom("Windows Registry Editor Version 5.00\r\n\r\n" + Body()));
    } else if (encoding == "regedit4") {
      player_.writeRegistry("REGEDIT4\n\n" + Body());
    } else {
      player_.writeRegistry("Windows Registry Editor Version 5.00\r\n\r\n" + Body());
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, KEY_QUERY_VALUE, &key_), ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  vlyn::test::TempPlayer player_;
  HKEY key_ = nullptr;
};

TEST_P(RegistryTest, ValuesHaveTheirTypesAndSizes) {
  // Data is the raw little-endian bytes, so dword:000003e8 reads back as e8 03 00 00, and the two
  // lines of Blob join into five bytes.
  struct {
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"TotalKiloBytesReserved", REG_DWORD, Bytes({0xe8, 0x03, 0, 0})},
      {"Blob", REG_BINARY, Bytes({1, 2, 0xfe, 0xff, 0})},
      {"Big", REG_QWORD, Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
      {"Empty", REG_BINARY, {}},
      {nullptr, REG_SZ, Bytes({'d', 'e', 'f', 'a', 'u', 'l', 't', 0})},
      {"", REG_SZ, Bytes({'d', 'e', 'f', 'a', 'u', 'l', 't', 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // A null name and an empty name both reach the default value written as @.
    Query q = QueryValue(key_, c.name);
    ASSERT_EQ(q.status, ERROR_SUCCESS);
    EXPECT_EQ(q.type, c.type);
    // The size is checked before the buffer is cut to it, so the compare covers exactly the stored
    // bytes; the empty hex list gives REG_BINARY of size 0.
    ASSERT_EQ(q.size, c.data.size());
    q.data.resize(q.size);
    EXPECT_EQ(q.data, c.data);
  }
  // The string keeps its escaped backslashes and quotes once, and its NUL.
  const std::string folder = "C:\\Program Files\\DORN \"Marlet\"";
  Query q = QueryValue(key_, "Uninstall Folder");
  ASSERT_EQ(q.status, ERROR_SUCCESS);
  EXPECT_EQ(q.type, static_cast<DWORD>(REG_SZ));
  ASSERT_EQ(q.size, folder.size() + 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(q.data.data()), folder.c_str());
}

TEST_P(RegistryTest, BufferTooSmallGivesMoreDataAndTheNeededSize) {
  // The 8-byte number does not fit the 4 bytes a DWORD reader offers.
  Query q = QueryValue(key_, "Big", 4);
  EXPECT_EQ(q.status, ERROR_MORE_DATA);
  EXPECT_EQ(q.size, 8u);
  EXPECT_EQ(q.data, Bytes({0xCC, 0xCC, 0xCC, 0xCC}));  // untouched

  // The string needs 31 bytes: 30 characters once its escapes are undone, plus the NUL.
  q = QueryValue(key_, "Uninstall Folder", 5);
  EXPECT_EQ(q.status, ERROR_MORE_DATA);
  EXPECT_EQ(q.size, 31u);

  q = QueryValue(key_, "TotalKiloBytesReserved", 4);  // exactly enough
  EXPECT_EQ(q.status, ERROR_SUCCESS);
  EXPECT_EQ(q.size, 4u);
}

TEST_P(RegistryTest, SizeOnlyAndTypeOnlyQueries) {
  DWORD size = 0;
  // With no buffer, only the size or only the type is filled in and the call succeeds.
  EXPECT_EQ(RegQueryValueExA(key_, "Big", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "Blob", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  uint8_t buffer[4];
  // A buffer without a size pointer, or a non-null reserved pointer, is rejected as an invalid
  // parameter.
  EXPECT_EQ(RegQueryValueExA(key_, "Blob", nullptr, &type, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "Blob", &reserved, &type, nullptr, &size),
            ERROR_INVALID_PARAMETER);
}

TEST_P(RegistryTest, MissingAndDeletedValuesAreNotFound) {
  // A value deleted with =-, one never written and a prefix of a real name all miss, and the
  // sentinel type and the size stay as passed in.
  for (const char* name : {"Gone", "Nothing", "TotalKiloBytesReserve"}) {
    SCOPED_TRACE(name);
    Query q = QueryValue(key_, name, 4);
    EXPECT_EQ(q.status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(q.type, 0xDEADu);
    EXPECT_EQ(q.size, 4u);
  }
}

TEST_P(RegistryTest, KeysAndNamesCompareWithoutCase) {
  HKEY key = nullptr;
  // Every part of the path and the value name below differ in case from the file.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\dorn\\DORN MARLET 120 MP3 PLAYER\\params",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  Query q = QueryValue(key, "totalkilobytesRESERVED");
  EXPECT_EQ(q.status, ERROR_SUCCESS);
  EXPECT_EQ(q.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_P(RegistryTest, KeysOpenStepByStepAndParentsExist) {
  HKEY software = nullptr, params = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
  ASSERT_EQ(
      RegOpenKeyExA(software, "DORN\\DORN Marlet 120 MP3 Player\\Params", 0, KEY_READ, &params),
      ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(params, "TotalKiloBytesReserved").status, ERROR_SUCCESS);
  // Values belong only to the key that holds them, not to its ancestors.
  EXPECT_EQ(QueryValue(software, "TotalKiloBytesReserved").status, ERROR_FILE_NOT_FOUND);
  RegCloseKey(params);
  RegCloseKey(software);
}

TEST_P(RegistryTest, MissingOrDeletedKeysAreNotFound) {
  // A sibling, a deleted key, a subkey re-added before the second delete, and a bare prefix of the
  // real key name all fail, and the out handle is set to null over its non-null start.
  for (const char* path : {"SOFTWARE\\DORN\\Other", "SOFTWARE\\Removed", "SOFTWARE\\Removed\\Again",
                           "SOFTWARE\\DORN\\DORN Marlet 120"}) {
    SCOPED_TRACE(path);
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
  }
  HKEY key = nullptr;
  // The file's keys live under HKEY_LOCAL_MACHINE only; the same path under HKEY_CURRENT_USER is
  // missing.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kParams, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Encodings, RegistryTest, ::testing::Values("utf-8", "utf-16", "regedit4"));

TEST(RegistryFileTest, MissingFileIsAnEmptyRegistry) {
  vlyn::test::TempPlayer player;  // writes no registry file
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
  // Root keys are always there; they simply hold nothing.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(key, "TotalKiloBytesReserved").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(RegistryFileTest, FileWithoutHeaderIsEmpty) {
  vlyn::test::TempPlayer player;
  // The body alone, without a header line, is ignored as a whole.
  player.writeRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params]\n"
      "\"TotalKiloBytesReserved\"=dword:00000010\n");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryFileTest, FileIsReadAfreshOnEveryCall) {
  vlyn::test::TempPlayer player;
  player.setReservedKilobytes(16);
  HKEY key = nullptr;
  // The key is opened once and queried after each rewrite, so the handle must keep working while
  // the file changes under it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  Query q = QueryValue(key, "TotalKiloBytesReserved", 4);
  ASSERT_EQ(q.status, ERROR_SUCCESS);
  EXPECT_EQ(q.data, Bytes({16, 0, 0, 0}));

  player.setReservedKilobytes(0x12345678);
  // Stored little-endian, 0x12345678 reads back as 78 56 34 12.
  q = QueryValue(key, "TotalKiloBytesReserved", 4);
  ASSERT_EQ(q.status, ERROR_SUCCESS);
  EXPECT_EQ(q.data, Bytes({0x78, 0x56, 0x34, 0x12}));

  player.setReservedKilobytes(std::nullopt);  // the key without the value
  EXPECT_EQ(QueryValue(key, "TotalKiloBytesReserved", 4).status, ERROR_FILE_NOT_FOUND);

  player.writeRegistry("REGEDIT4\n");  // the key itself is gone
  // Any failure status will do once the key's path is gone; the handle itself still closes.
  EXPECT_NE(QueryValue(key, "TotalKiloBytesReserved", 4).status, ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(RegistryFileTest, MalformedValueLinesAreSkipped) {
  vlyn::test::TempPlayer player;
  // Nine hex digits overflow a DWORD, and non-hex digits, an unterminated string or a name without
  // = each drop only their own line, while dword:7 shows a short hex number is accepted.
  player.writeRegistry(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\K]\n"
      "\"TooLong\"=dword:123456789\n"
      "\"NotHex\"=dword:xyz\n"
      "\"BadBytes\"=hex:01,zz\n"
      "\"Unterminated\"=\"abc\n"
      "\"Good\"=dword:7\n"
      "\"Wide\"=hex(2):41,00,42,00,00,00\n"
      "\"NoKey\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const char* name : {"TooLong", "NotHex", "BadBytes", "Unterminated", "NoKey"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QueryValue(key, name).status, ERROR_FILE_NOT_FOUND);
  }
  Query q = QueryValue(key, "Good", 4);
  EXPECT_EQ(q.status, ERROR_SUCCESS);
  EXPECT_EQ(q.data, Bytes({7, 0, 0, 0}));
  // Version 5 files keep strings in UTF-16; the ANSI call sees narrow text.
  q = QueryValue(key, "Wide", 16);
  EXPECT_EQ(q.status, ERROR_SUCCESS);
  // hex(2) is REG_EXPAND_SZ; its UTF-16 bytes 41 00 42 00 00 00 reach the caller as the three
  // bytes A, B, NUL.
  EXPECT_EQ(q.type, static_cast<DWORD>(REG_EXPAND_SZ));
  q.data.resize(q.size);
  EXPECT_EQ(q.data, Bytes({'A', 'B', 0}));
  RegCloseKey(key);
}

TEST(RegistryFileTest, DefaultLocationFollowsXdgConfigHome) {
  vlyn::test::TempPlayer player;
  // Both variables are saved first so the test can put them back at the end for the tests that
  // follow.
  const char* savedRegistry = std::getenv("VLYN_REGISTRY");
  const std::string registry = savedRegistry ? savedRegistry : "";
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string xdg = savedXdg ? savedXdg : "";

  const std::filesystem::path config = player.dir() / "config";
  std::filesystem::create_directories(config / "vlyn");
  std::ofstream(config / "vlyn" / "registry.reg") << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Here]\n";
  // With VLYN_REGISTRY unset, the file must be found at $XDG_CONFIG_HOME/vlyn/registry.reg.
  unsetenv("VLYN_REGISTRY");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Here", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  setenv("VLYN_REGISTRY", registry.c_str(), 1);
  if (savedXdg) {
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(RegistryFileTest, KeyHandlesAreChecked) {
  vlyn::test::TempPlayer player;
  player.setReservedKilobytes(1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed key handle is rejected by a second close, a query and an open beneath it; a null out
  // pointer is an invalid parameter.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(QueryValue(key, "TotalKiloBytesReserved").status, ERROR_INVALID_HANDLE);
  HKEY sub = nullptr;
  EXPECT_EQ(RegOpenKeyExA(key, "x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  // An event is not a key, and RegCloseKey does not close it.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(event)), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(event));
  // Closing a root key reports success.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// Only a regular file of at most 4 MiB is read, without blocking: a FIFO, a
// device or a huge file gives the call a reason instead of a hang or an
// exhausted memory.
TEST(RegistryFileTest, OnlySmallRegularFilesAreRead) {
  vlyn::test::TempPlayer player;
  // The registry file's path comes from VLYN_REGISTRY; each step below replaces it with a
  // different kind of file.
  const std::filesystem::path file = std::getenv("VLYN_REGISTRY");
  const std::string head =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params]\n"
      "\"TotalKiloBytesReserved\"=dword:00000010\n";
  HKEY key = nullptr;
  auto open = [&] { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, KEY_QUERY_VALUE, &key); };

  // 4u << 20 is 4,194,304 bytes, exactly 4 MiB padded after the valid head, and it is still
  // parsed.
  vlyn::test::MakeLargeFile(file, 4u << 20, head);  // the largest file read
  ASSERT_EQ(open(), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(key, "TotalKiloBytesReserved", 4).data, Bytes({16, 0, 0, 0}));

  // One byte more makes a query through the key already open fail with ERROR_FILE_TOO_LARGE, and a
  // fresh open fails the same way, while closing the key still works.
  vlyn::test::MakeLargeFile(file, (4u << 20) + 1, head);
  EXPECT_EQ(QueryValue(key, "TotalKiloBytesReserved", 4).status, ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(open(), ERROR_FILE_TOO_LARGE);

  // A link to /dev/zero is not a regular file and gives ERROR_BAD_FILE_TYPE instead of an endless
  // read.
  ASSERT_TRUE(vlyn::test::MakeLink(file, "/dev/zero"));
  EXPECT_EQ(open(), ERROR_BAD_FILE_TYPE);

  ASSERT_TRUE(vlyn::test::MakeFifo(file));
  LSTATUS status = ERROR_SUCCESS;
  // Opening a FIFO with no writer would normally block, so the open must return within the
  // helper's limit and refuse the file.
  EXPECT_TRUE(vlyn::test::FinishesWithin([&] { status = open(); }, file));
  EXPECT_EQ(status, ERROR_BAD_FILE_TYPE);
}

}  // namespace
