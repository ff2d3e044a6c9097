// One fixed sequence of library calls against a fresh emulated player, run the
// same way through libvlyn.so on Linux (vlyn_driver_flow), through Vlyn.dll and
// the player driver under Wine (vlyn_driver_tests.exe --group flow), and by the
// MSVC-ABI host (vlyn_msvc_host_driver.exe). Each call's result goes to `out`
// as one line; the test script compares the outputs and the players'
// flash.img, card.img, userdata.bin and trace.log.
//
// The functions are reached through a table that each side fills (weak
// references on Linux, export names on Windows): a function the library does
// not define yet is left out of the sequence on every side alike. No C or C++
// library is used, so that the host built without a C runtime runs it too.
#ifndef VLYN_TESTS_WINDOWS_DRIVER_FLOW_H
#define VLYN_TESTS_WINDOWS_DRIVER_FLOW_H

#include <cstddef>
#include <cstdint>

#include "vlyn.h"

// Every function the flow calls.
#define VLYN_FLOW_FUNCTIONS(X)     \
  X(VlynOpenDriver)                \
  X(VlynCloseDriver)               \
  X(VlynGetStatus)                 \
  X(VlynSetStatus)                 \
  X(VlynGetDeviceStatus)           \
  X(VlynGetDeviceVersion)          \
  X(VlynGetChipId)                 \
  X(VlynGetPowerStatus)            \
  X(VlynDDWrite)                   \
  X(VlynDDRead)                    \
  X(VlynDDGetDeviceStatus)         \
  X(VlynDDReconfigure)             \
  X(VlynGetFlashSizes)             \
  X(VlynFatPrepareSupported)       \
  X(VlynBuildBlockStatus)          \
  X(VlynGetFirmwareVersion)        \
  X(VlynQuickFormatKest)           \
  X(VlynGetFileVersion)            \
  X(VlynProgramKestMedia)          \
  X(VlynFatFormatEx)               \
  X(VlynFatEraseDataArea)          \
  X(VlynFreeMemoryDevice)          \
  X(VlynMMCDetectMedia)            \
  X(VlynMMCReadStatus)             \
  X(VlynMMCReadCID)                \
  X(VlynMMCReadOCR)                \
  X(VlynMMCReadCSD)                \
  X(VlynMMCReadBlock)              \
  X(VlynMMCReadMultipleBlock)      \
  X(VlynMMCWriteBlock)             \
  X(VlynMMCWriteMultipleBlock)     \
  X(VlynMMCErase)                  \
  X(VlynMMCEraseFileSystemSectors) \
  X(VlynMMCFormat)

namespace vlyn::flow {

// One file of the firmware set the flow programs.
struct FlowFile {
  char letter;
  uint32_t isSRecord;
  unsigned char* image;
  unsigned long length;
  unsigned char* prefix;
  unsigned long prefixLength;
};

// kFlowFiles, kFlowFileCount and kFlowBootFile: tools/firmware-sample/set.
#include "flow_file_set.inc"

struct Api {
#define VLYN_FLOW_MEMBER(fn) decltype(&::fn) fn = nullptr;
  VLYN_FLOW_FUNCTIONS(VLYN_FLOW_MEMBER)
#undef VLYN_FLOW_MEMBER
};

// The player.json of both players: a 16 MiB flash (row 4) and a 2 MiB card.
constexpr char kPlayerJson[] =
    "{\"trace\": true, \"flashType\": 4, \"badBlocks\": [7, 300],\n"
    " \"card\": {\"sectors\": 4096, \"eraseUnit\": 32}}\n";

// The flow's output: text in a fixed buffer (cut off when full).
class Text {
 public:
  Text& operator<<(const char* text) {
    while (*text != 0) Put(*text++);
    return *this;
  }
  // Numbers in decimal; every value of the flow fits 32 bits (no 64-bit
  // division, which would need a run-time helper in the host without one).
  Text& operator<<(long value) {
    uint32_t magnitude = uint32_t(value);
    if (value < 0) {
      Put('-');
      magnitude = 0u - magnitude;
    }
    char digits[12];
    int count = 0;
    do {
      digits[count++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) Put(digits[--count]);
    return *this;
  }
  Text& operator<<(int value) { return *this << static_cast<long>(value); }
  Text& operator<<(char c) {
    Put(c);
    return *this;
  }
  Text& operator<<(unsigned value) { return *this << static_cast<long>(value); }
  Text& operator<<(unsigned long value) { return *this << static_cast<long>(value); }
  // `value` in hexadecimal with a leading 0x (0 alone for zero).
  Text& Hex(uint32_t value) {
    if (value == 0) return *this << "0";
    *this << "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 0xF;
      if (digit != 0 || started) Put("0123456789abcdef"[digit]);
      started = started || digit != 0;
    }
    return *this;
  }
  Text& Bytes(const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      Put("0123456789abcdef"[data[i] >> 4]);
      Put("0123456789abcdef"[data[i] & 0xF]);
    }
    return *this;
  }
  const char* data() const { return data_; }
  size_t size() const { return length_; }

 private:
  void Put(char c) {
    if (length_ + 1 < sizeof data_) {
      data_[length_++] = c;
      data_[length_] = 0;
    }
  }
  char data_[16384] = {};
  size_t length_ = 0;
};

inline void Fill(unsigned char* data, size_t length, unsigned char value) {
  for (size_t i = 0; i < length; ++i) data[i] = value;
}

inline bool Same(const unsigned char* a, const unsigned char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A checksum of a buffer, to print long data in one word.
inline uint32_t Sum(const unsigned char* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = sum * 31u + data[i];
  return sum;
}

// Runs the sequence; returns the number of calls that failed where success
// was expected (the outputs are compared as well).
inline int RunFlow(const Api& api, Text& out) {
  int failures = 0;
  auto expect = [&](bool ok, const char* what) {
    if (!ok) {
      ++failures;
      out << "UNEXPECTED " << what << "\n";
    }
  };
  auto skipped = [&](const char* what) { out << what << ": not built\n"; };

  // Connection and device queries. Every call is made on a line of its own,
  // before its result is printed: the order of the player's trace is fixed.
  int r = api.VlynOpenDriver(DEVICE_STATUS_NORMAL);
  out << "VlynOpenDriver = " << r << "\n";
  expect(r == 1, "open");
  if (r != 1) return failures;
  r = int(api.VlynGetDeviceStatus());
  out << "VlynGetDeviceStatus = " << r << "\n";
  r = int(api.VlynDDGetDeviceStatus());
  out << "VlynDDGetDeviceStatus = " << r << "\n";
  unsigned long version = 0;
  r = api.VlynGetDeviceVersion(&version);
  out << "VlynGetDeviceVersion = " << r << ", ";
  out.Hex(uint32_t(version)) << "\n";
  for (int mode = 0; mode < 3; ++mode) {
    const unsigned long chip = api.VlynGetChipId(static_cast<unsigned char>(mode));
    out << "VlynGetChipId(" << mode << ") = " << chip << "\n";
  }
  unsigned long power = 0;
  r = int(api.VlynGetPowerStatus(&power));
  out << "VlynGetPowerStatus = " << r << ", ";
  out.Hex(uint32_t(power)) << "\n";
  auto printStatus = [&](const USER_DATA& status) {
    out << "{" << status.blocked << " " << status.formatStatus << " " << status.openFlag << " ";
    out.Hex(status.reserved) << "}\n";
  };
  USER_DATA status{};
  r = api.VlynGetStatus(&status);
  out << "VlynGetStatus = " << r << ", ";
  printStatus(status);
  USER_DATA changed = status;
  changed.reserved = 0x5A5A1234;
  changed.formatStatus = 3;
  r = api.VlynSetStatus(&changed);
  out << "VlynSetStatus = " << r << "\n";
  status = USER_DATA{};
  r = api.VlynGetStatus(&status);
  out << "VlynGetStatus = " << r << ", ";
  printStatus(status);
  expect(status.reserved == 0x5A5A1234 && status.formatStatus == 3, "status record kept");
  r = api.VlynDDReconfigure();
  out << "VlynDDReconfigure = " << r << "\n";

  // Raw packets: the information list (64-byte answer) and the power value (a
  // 3-byte read through the bounce buffer).
  unsigned char packet[3] = {0x03, 0, 0};
  unsigned char answer[64];
  Fill(answer, sizeof answer, 0xEE);
  r = api.VlynDDWrite(packet, 3);
  out << "VlynDDWrite(03) = " << r << "\n";
  r = api.VlynDDRead(answer, 64);
  out << "VlynDDRead(64) = " << r << ", ";
  out.Bytes(answer, 32) << "\n";
  packet[0] = 0x0A;
  Fill(answer, sizeof answer, 0xEE);
  r = api.VlynDDWrite(packet, 3);
  out << "VlynDDWrite(0a) = " << r << "\n";
  r = api.VlynDDRead(answer, 3);
  out << "VlynDDRead(3) = " << r << ", ";
  out.Bytes(answer, 4) << "\n";
  // A read with no answer pending: the firmware refuses it.
  r = api.VlynDDRead(answer, 64);
  out << "VlynDDRead(64) unasked = " << r << "\n";

  // Flash.
  unsigned long flashTypes[4] = {0, 0, 0, 0};
  unsigned long failed = 0;
  r = int(api.VlynGetFlashSizes(&flashTypes[0], &failed));
  out << "VlynGetFlashSizes = " << r << ", type " << flashTypes[0] << ", failed " << failed << "\n";
  expect(r == ACCESS_DEVICE_OK, "flash sizes");
  r = int(api.VlynFatPrepareSupported(0));
  out << "VlynFatPrepareSupported = " << r << "\n";
  // The sample firmware set: file versions, scan, FAT format with the files,
  // scan, program, version query, quick format.
  static unsigned char* images[12];
  static unsigned long lengths[12];
  static unsigned char* prefixes[12];
  static unsigned long prefixLengths[12];
  static BinaryFilesInformation files;
  files = BinaryFilesInformation{};
  files.fileCount = kFlowFileCount;
  files.bootFileNumber = kFlowBootFile;
  for (uint32_t i = 0; i < kFlowFileCount; ++i) {
    images[i] = kFlowFiles[i].image;
    lengths[i] = kFlowFiles[i].length;
    prefixes[i] = kFlowFiles[i].prefix;
    prefixLengths[i] = kFlowFiles[i].prefixLength;
    files.fileLetter[i] = static_cast<uint8_t>(kFlowFiles[i].letter);
    files.isSRecord[i] = kFlowFiles[i].isSRecord;
  }
  auto versions = [&](const VersionPair* first, const VersionPair* second) {
    for (uint32_t i = 0; i < kFlowFileCount; ++i) {
      out << "  " << kFlowFiles[i].letter << " " << int(first[i].first) << "."
          << int(first[i].second) << "." << int(second[i].first) << "." << int(second[i].second)
          << "\n";
    }
  };
  // One long operation: its status on a line; `fn` null (not built yet) skips it.
  auto operation = [&](const char* name, bool built, auto call) {
    if (!built) {
      skipped(name);
      return false;
    }
    const int status = int(call());
    out << name << " = " << status << "\n";
    expect(status == PROGRAM_MEDIA_OK, name);
    return status == PROGRAM_MEDIA_OK;
  };
  if (operation("VlynGetFileVersion", api.VlynGetFileVersion != nullptr,
                [&] { return api.VlynGetFileVersion(images, lengths, &files); })) {
    versions(files.fileVersion12, files.fileVersion34);
  }
  operation("VlynBuildBlockStatus", api.VlynBuildBlockStatus != nullptr,
            [&] { return api.VlynBuildBlockStatus(flashTypes, 0, 0, &files, nullptr); });
  operation("VlynFatFormatEx", api.VlynFatFormatEx != nullptr, [&] {
    return api.VlynFatFormatEx(flashTypes, 0, 1, images, lengths, prefixes, prefixLengths, &files,
                               nullptr);
  });
  operation("VlynBuildBlockStatus", api.VlynBuildBlockStatus != nullptr,
            [&] { return api.VlynBuildBlockStatus(flashTypes, 0, 0, &files, nullptr); });
  operation("VlynProgramKestMedia", api.VlynProgramKestMedia != nullptr, [&] {
    return api.VlynProgramKestMedia(flashTypes, 0, images, lengths, prefixes, prefixLengths, &files,
                                    nullptr);
  });
  if (operation("VlynGetFirmwareVersion", api.VlynGetFirmwareVersion != nullptr,
                [&] { return api.VlynGetFirmwareVersion(flashTypes, 0, &files); })) {
    versions(files.flashVersion12, files.flashVersion34);
  }
  operation("VlynQuickFormatKest", api.VlynQuickFormatKest != nullptr,
            [&] { return api.VlynQuickFormatKest(flashTypes, 0, 1, &files, nullptr); });
  r = api.VlynFreeMemoryDevice(0);
  out << "VlynFreeMemoryDevice = " << r << "\n";

  // Memory card.
  unsigned long sectors = 0;
  unsigned char cardStatus = 0xEE, attribute = 0xEE, eraseUnit = 0xEE;
  r = api.VlynMMCDetectMedia(0, &sectors, &cardStatus, &attribute, &eraseUnit);
  out << "VlynMMCDetectMedia = " << r << ", " << sectors << " sectors, status " << int(cardStatus)
      << ", attribute " << int(attribute) << ", unit " << int(eraseUnit) << "\n";
  expect(r == 1 && sectors == 4096, "card detected");
  unsigned short word = 0;
  r = api.VlynMMCReadStatus(0, &word);
  out << "VlynMMCReadStatus = " << r << ", ";
  out.Hex(word) << "\n";
  MMC_CID cid{};
  r = api.VlynMMCReadCID(0, &cid, &cardStatus);
  out << "VlynMMCReadCID = " << r << ", status " << int(cardStatus) << ", ";
  out.Bytes(cid.data, sizeof cid.data) << "\n";
  unsigned long ocr = 0;
  r = api.VlynMMCReadOCR(0, &ocr, &cardStatus);
  out << "VlynMMCReadOCR = " << r << ", status " << int(cardStatus) << ", ";
  out.Hex(uint32_t(ocr)) << "\n";
  MMC_CSD csd{};
  r = api.VlynMMCReadCSD(0, &csd, &cardStatus);
  out << "VlynMMCReadCSD = " << r << ", status " << int(cardStatus) << ", ";
  out.Bytes(csd.data, sizeof csd.data) << "\n";

  static unsigned char blocks[4 * 512];
  for (size_t i = 0; i < sizeof blocks; ++i) blocks[i] = static_cast<unsigned char>(i * 13 + 7);
  static unsigned char back[4 * 512];
  r = api.VlynMMCWriteBlock(0, 5, blocks);
  out << "VlynMMCWriteBlock(5) = " << r << "\n";
  r = api.VlynMMCWriteMultipleBlock(0, 40, 4, blocks);
  out << "VlynMMCWriteMultipleBlock(40, 4) = " << r << "\n";
  Fill(back, sizeof back, 0);
  r = api.VlynMMCReadBlock(0, 5, back);
  out << "VlynMMCReadBlock(5) = " << r << ", sum ";
  out.Hex(Sum(back, 512)) << "\n";
  expect(Same(back, blocks, 512), "card block read back");
  Fill(back, sizeof back, 0);
  r = api.VlynMMCReadMultipleBlock(0, 40, 4, back);
  out << "VlynMMCReadMultipleBlock(40, 4) = " << r << ", sum ";
  out.Hex(Sum(back, sizeof back)) << "\n";
  expect(Same(back, blocks, sizeof back), "card blocks read back");
  r = api.VlynMMCErase(0, 41, 2, &cardStatus);
  out << "VlynMMCErase(41, 2) = " << r << ", status " << int(cardStatus) << "\n";
  Fill(back, sizeof back, 0xEE);
  r = api.VlynMMCReadMultipleBlock(0, 40, 4, back);
  out << "VlynMMCReadMultipleBlock(40, 4) = " << r << ", sum ";
  out.Hex(Sum(back, sizeof back)) << "\n";
  if (api.VlynMMCFormat != nullptr) {
    double progress = 0;
    r = api.VlynMMCFormat(0, sectors, &progress);
    out << "VlynMMCFormat = " << r << ", progress " << (progress == 100.0 ? "100" : "not 100")
        << "\n";
  } else {
    skipped("VlynMMCFormat");
  }

  r = api.VlynCloseDriver();
  out << "VlynCloseDriver = " << r << "\n";
  out << "flow: " << failures << " unexpected\n";
  return failures;
}

}  // namespace vlyn::flow

#endif  // VLYN_TESTS_WINDOWS_DRIVER_FLOW_H
