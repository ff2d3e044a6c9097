// The player driver: device names, control codes, transfer numbering and the
// injected faults, in front of the firmware and the media.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "firmware.h"
#include "player_config.h"
#include "player_media.h"
#include "trace.h"
#include "vlyn_emu/device.h"

namespace vlyn::emu {
namespace {

// Win32 error codes delivered with a failed transfer.
constexpr uint32_t kErrorGenFailure = 31;            // the firmware refused the transfer
constexpr uint32_t kErrorInvalidParameter = 87;      // a request the driver cannot take
constexpr uint32_t kErrorDeviceNotConnected = 1167;  // the player is unplugged

constexpr uint32_t kReadUserData = 0x222000;
constexpr uint32_t kWriteUserData = 0x222004;
constexpr uint32_t kReconfigure = 0x222008;
constexpr uint32_t kDeviceVersion = 0x222018;
constexpr uint32_t kDeviceMode = 0x22201C;
constexpr uint32_t kChipIdentity = 0x222020;

constexpr uint32_t kUserDataBytes = 16;
constexpr char kUserDataFile[] = "userdata.bin";
// Present once a transfer reached faults.unplugAt; opens fail while it exists
// and faults.unplugAt is configured.
constexpr char kUnpluggedFile[] = "unplugged";

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool AnswersTo(const PlayerConfig& config, std::string name) {
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  const std::string number = std::to_string(config.deviceNumber);
  if (config.recovery) return EqualsIgnoringCase(name, "VlynRecDevice" + number);
  return EqualsIgnoringCase(name, "KRMT770r" + number) ||
         EqualsIgnoringCase(name, "KRMT770u" + number);
}

std::array<uint8_t, kUserDataBytes> LoadUserData(const std::filesystem::path& dir) {
  std::array<uint8_t, kUserDataBytes> record{};
  std::ifstream in(dir / kUserDataFile, std::ios::binary);
  in.read(reinterpret_cast<char*>(record.data()), record.size());
  return record;
}

// True when the whole record reached the file.
bool StoreUserData(const std::filesystem::path& dir, const uint8_t* record) {
  std::ofstream out(dir / kUserDataFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(record), kUserDataBytes);
  out.close();
  return !out.fail();
}

// Calls on one device object never overlap: the platform layer makes them
// with its device file's lock held, one request at a time, so the object
// takes no lock of its own.
class EmulatedDevice final : public Device {
 public:
  EmulatedDevice(std::filesystem::path dir, PlayerConfig config)
      : dir_(std::move(dir)),
        config_(std::move(config)),
        media_(dir_, config_),
        firmware_(config_, media_),
        trace_(dir_, config_.trace),
        injectsTransferFaults_(config_.faults.unplugAt || !config_.faults.timeoutAt.empty()) {}

  ~EmulatedDevice() override { trace_.close(); }

  const TraceLog& trace() const { return trace_; }
  void openMedia() { media_.openAll(); }

  bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) override {
    if (returned) *returned = 0;
    const bool ok = runControl(code, in, inSize, out, outSize, returned);
    trace_.control(code, ok);
    return ok;
  }

  Transfer write(const uint8_t* data, uint32_t length) override {
    const uint32_t number = ++transfers_;
    if (data || length == 0) trace_.write(data, length);
    if (injectsTransferFaults_ || !data) {
      if (auto stop = stopBefore(number, data, "write without data")) return *stop;
    }
    if (auto error = firmware_.write(data, length); !error.empty()) return refuse(number, error);
    return Transfer{true, 0, length};
  }

  Transfer read(uint8_t* data, uint32_t length) override {
    const uint32_t number = ++transfers_;
    if (injectsTransferFaults_ || !data) {
      if (auto stop = stopBefore(number, data, "read without a buffer")) return *stop;
    }
    if (auto error = firmware_.read(data, length); !error.empty()) return refuse(number, error);
    trace_.read(data, length);
    return Transfer{true, 0, length};
  }

 private:
  // What ends transfer `number` before the firmware sees it: an unplugged
  // player, an injected time-out, or no buffer (refused as `noBuffer`). The
  // firmware drops any command under way. Nothing when the transfer goes ahead.
  std::optional<Transfer> stopBefore(uint32_t number, const void* buffer, const char* noBuffer) {
    if (Transfer gone; unplugged(number, &gone)) return gone;
    if (Contains(config_.faults.timeoutAt, number)) {
      firmware_.reset();
      return Transfer{false, 0, 0};
    }
    if (!buffer) {
      firmware_.reset();
      return refuse(number, noBuffer, kErrorInvalidParameter);
    }
    return std::nullopt;
  }

  // From faults.unplugAt on, every transfer fails and the player stays gone.
  bool unplugged(uint32_t number, Transfer* result) {
    if (!gone_ && config_.faults.unplugAt) {
      if (number >= *config_.faults.unplugAt) {
        gone_ = true;
        std::ofstream(dir_ / kUnpluggedFile) << "unplugged at transfer " << number << "\n";
      } else {
        // Another handle on this player may have reached the unplug.
        std::error_code ignored;
        gone_ = std::filesystem::exists(dir_ / kUnpluggedFile, ignored);
      }
    }
    if (!gone_) return false;
    firmware_.reset();
    *result = Transfer{true, kErrorDeviceNotConnected, 0};
    return true;
  }

  Transfer refuse(uint32_t number, const std::string& reason, uint32_t error = kErrorGenFailure) {
    trace_.refused(number, reason);
    return Transfer{true, error, 0};
  }

  bool runControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                  uint32_t* returned) {
    if (gone_) return false;
    if (Contains(config_.faults.controlFail, code)) return false;
    // Buffer sizes each code takes.
    uint32_t wantIn = 0, wantOut = 0;
    switch (code) {
      case kReadUserData:
        wantOut = kUserDataBytes;
        break;
      case kWriteUserData:
        wantIn = kUserDataBytes;
        break;
      case kReconfigure:
        break;
      case kDeviceVersion:
      case kDeviceMode:
      case kChipIdentity:
        wantOut = 4;
        break;
      default:
        return false;
    }
    if (inSize != wantIn || outSize != wantOut) return false;
    if ((wantIn && !in) || (wantOut && !out)) return false;
    if (Contains(config_.faults.controlNoData, code)) return true;

    auto answer32 = [&](uint32_t value) {
      std::memcpy(out, &value, 4);  // little-endian host, as the driver's
      if (returned) *returned = 4;
      return true;
    };
    switch (code) {
      case kReadUserData: {
        const auto record = LoadUserData(dir_);
        std::memcpy(out, record.data(), kUserDataBytes);
        if (returned) *returned = kUserDataBytes;
        return true;
      }
      case kWriteUserData:
        // The driver keeps the record; a record it could not keep is a failure.
        return StoreUserData(dir_, static_cast<const uint8_t*>(in));
      case kReconfigure:
        if (reconfigureFailures_ < config_.faults.reconfigureFail) {
          ++reconfigureFailures_;
          return false;
        }
        firmware_.reset();
        return true;
      case kDeviceVersion:
        if (!config_.deviceVersion) return false;
        return answer32(*config_.deviceVersion);
      case kDeviceMode:
        return answer32(config_.deviceMode);
      case kChipIdentity:
        return answer32(config_.chipId);
    }
    return false;
  }

  std::filesystem::path dir_;
  PlayerConfig config_;
  PlayerMedia media_;
  Firmware firmware_;
  TraceLog trace_;
  // Whether player.json names an unplug or time-outs: without them no
  // transfer stops before the firmware (except one without a buffer).
  const bool injectsTransferFaults_;
  uint32_t transfers_ = 0;
  uint64_t reconfigureFailures_ = 0;
  bool gone_ = false;
};

// Why the last open of the player failed, kept in the player directory so that
// a host can tell a person the cause; removed by a successful open. Each reason
// goes to emu.log once per process, not once per device name a host tries.
constexpr char kOpenErrorFile[] = "open-error";

void RecordOpenFailure(const std::filesystem::path& dir, const std::string& reason) {
  static std::mutex mutex;
  static std::string lastLogged;
  std::lock_guard<std::mutex> lock(mutex);
  try {
    std::ofstream(dir / kOpenErrorFile, std::ios::trunc) << reason << '\n';
    const std::string key = dir.string() + '\n' + reason;
    if (key != lastLogged) {
      AppendLine(dir / "emu.log", reason);
      lastLogged = key;
    }
  } catch (...) {
  }
}

}  // namespace

std::unique_ptr<Device> openDevice(const std::string& name) {
  const char* player = std::getenv("VLYN_PLAYER");
  if (!player || !*player) return nullptr;
  const std::filesystem::path dir(player);
  try {
    std::filesystem::create_directories(dir);
    std::string error;
    std::optional<PlayerConfig> config = LoadPlayerConfig(dir, &error);
    if (!config) {
      RecordOpenFailure(dir, "player.json not used: " + error);
      return nullptr;
    }
    if (!AnswersTo(*config, name)) return nullptr;
    if (config->faults.unplugAt && std::filesystem::exists(dir / kUnpluggedFile)) {
      RecordOpenFailure(dir, "unplugged: the file 'unplugged' exists and faults.unplugAt is set");
      return nullptr;
    }

    if (!std::filesystem::exists(dir / kUserDataFile)) {
      const uint8_t empty[kUserDataBytes] = {};
      StoreUserData(dir, empty);
    }
    auto device = std::make_unique<EmulatedDevice>(dir, std::move(*config));
    device->openMedia();
    device->trace().open(name);
    std::error_code ignored;
    std::filesystem::remove(dir / kOpenErrorFile, ignored);
    return device;
  } catch (const std::exception& e) {
    RecordOpenFailure(dir, std::string("open failed: ") + e.what());
    return nullptr;
  }
}

std::vector<std::string> deviceNames() {
  const char* player = std::getenv("VLYN_PLAYER");
  if (!player || !*player) return {};
  const std::filesystem::path dir(player);
  try {
    if (!std::filesystem::is_directory(dir)) return {};
    std::string error;
    std::optional<PlayerConfig> config = LoadPlayerConfig(dir, &error);
    if (!config) return {};
    if (config->faults.unplugAt && std::filesystem::exists(dir / kUnpluggedFile)) return {};
    const std::string number = std::to_string(config->deviceNumber);
    if (config->recovery) return {"VlynRecDevice" + number};
    return {"KRMT770r" + number, "KRMT770u" + number};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vlyn::emu
