// The player service behind vlynplayer.sys under Wine: executes what the
// driver's device objects receive against the emulated player of a player
// directory, exactly as the Linux platform layer does for libvlyn.so.
//
//   vlyn_player_service DIR
//
// Creates the FIFOs DIR/relay-requests and DIR/relay-answers (when missing),
// serves the player described by DIR (player.json, flash.img, card.img,
// trace.log ...) and runs until it is ended by a signal. Messages are those of
// platform/windows/driver/relay_protocol.h, answered in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "relay_protocol.h"
#include "vlyn_emu/device.h"

namespace {

bool ReadExact(int fd, void* buffer, size_t length) {
  auto* at = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= size_t(n);
  }
  return true;
}

bool WriteExact(int fd, const void* buffer, size_t length) {
  const auto* at = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = write(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= size_t(n);
  }
  return true;
}

// Opens (creating when missing) one FIFO of the relay, for reading and
// writing so that the open never waits for the other side.
int OpenFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

class Service {
 public:
  // Executes one request; fills `answer` (its header fields) and `payload`.
  void Execute(const RelayHeader& request, const std::vector<uint8_t>& in, RelayHeader& answer,
               std::vector<uint8_t>& payload) {
    answer = request;
    answer.status = kRelayFailed;
    answer.pending = 0;
    answer.payload = 0;
    payload.clear();
    switch (request.kind) {
      case kRelayOpen: {
        const std::string name(in.begin(), in.end());
        std::unique_ptr<vlyn::emu::Device> device = vlyn::emu::openDevice(name);
        if (device) {
          handles_[request.handle] = std::move(device);
          answer.status = kRelayOk;
        }
        return;
      }
      case kRelayClose:
        handles_.erase(request.handle);
        answer.status = kRelayOk;
        return;
      case kRelayNames:
        for (const std::string& name : vlyn::emu::deviceNames()) {
          payload.insert(payload.end(), name.begin(), name.end());
          payload.push_back('\n');
        }
        answer.status = kRelayOk;
        answer.payload = uint32_t(payload.size());
        return;
      default:
        break;
    }
    const auto found = handles_.find(request.handle);
    if (found == handles_.end()) {
      if (request.kind != kRelayControl) answer.status = 6;  // ERROR_INVALID_HANDLE
      return;
    }
    vlyn::emu::Device& device = *found->second;
    switch (request.kind) {
      case kRelayControl: {
        payload.resize(request.length);
        uint32_t returned = 0;
        const bool ok =
            device.control(request.code, in.empty() ? nullptr : in.data(), uint32_t(in.size()),
                           payload.empty() ? nullptr : payload.data(), request.length, &returned);
        payload.resize(ok && returned <= request.length ? returned : 0);
        answer.status = ok ? kRelayOk : kRelayFailed;
        break;
      }
      case kRelayWrite: {
        const vlyn::emu::Transfer t = device.write(in.data(), uint32_t(in.size()));
        answer.status = t.error;
        answer.pending = t.completes ? 0 : 1;
        answer.length = t.bytes;
        break;
      }
      case kRelayRead: {
        payload.assign(request.length, 0);
        const vlyn::emu::Transfer t = device.read(payload.data(), request.length);
        answer.status = t.error;
        answer.pending = t.completes ? 0 : 1;
        payload.resize(t.bytes <= request.length ? t.bytes : 0);
        break;
      }
      default:
        answer.status = kRelayFailed;
        break;
    }
    answer.payload = uint32_t(payload.size());
  }

 private:
  std::map<uint32_t, std::unique_ptr<vlyn::emu::Device>> handles_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vlyn_player_service DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  setenv("VLYN_PLAYER", dir.c_str(), 1);
  const int requests = OpenFifo(dir + "/relay-requests");
  const int answers = OpenFifo(dir + "/relay-answers");
  if (requests < 0 || answers < 0) {
    std::fprintf(stderr, "vlyn_player_service: cannot open the relay FIFOs in %s: %s\n",
                 dir.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("vlyn_player_service: serving %s\n", dir.c_str());
  std::fflush(stdout);

  Service service;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  for (;;) {
    RelayHeader request{};
    if (!ReadExact(requests, &request, sizeof request)) break;
    if (request.payload > kRelayMaxPayload) break;  // the stream is out of step
    in.resize(request.payload);
    if (!in.empty() && !ReadExact(requests, in.data(), in.size())) break;
    RelayHeader answer{};
    service.Execute(request, in, answer, out);
    if (!WriteExact(answers, &answer, sizeof answer) ||
        (!out.empty() && !WriteExact(answers, out.data(), out.size()))) {
      break;
    }
  }
  return 1;
}
