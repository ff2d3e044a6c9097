/*
 * Opens the player and identifies its flash, runs the library's block scan with a progress
 * follower, and supplies PageReaders. One PageReader reads from the player through the raw page
 * export, the other from a dump file. ViewPlayerFlash combines the player reader with the
 * configured reservation to build a FlashView. RequireReservation checks that such a reservation
 * exists and is positive.
 */
#include "flash_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "command.h"
#include "late_exports.h"
#include "options.h"
#include "packets.h"
#include "progress.h"
#include "report.h"
#include "status_text.h"

namespace vlynctl {

// The two failures get different exit codes: no session is kExitNoPlayer, a failed identification
// is kExitFailed with the session's message.
int OpenFlash(Session& session) {
  if (!session.ok()) return Fail(kExitNoPlayer, NoPlayerMessage());
  std::string error;
  if (!session.identifyFlash(&error)) return Fail(kExitFailed, error);
  Result()["flashType"] = session.flashType();
  Detail("flash type %u", unsigned(session.flashType()));
  return kExitOk;
}

PROGRAM_MEDIA_STATUS ScanWithProgress(Session& session, BinaryFilesInformation* files) {
  if (!VLYNCTL_PROVIDES(VlynBuildBlockStatus)) return PROGRAM_MEDIA_SCAN_FAILED;
  ProgressFollower follower;
  VlynSetPhase(1, 0.0, nullptr);  // the scan reports phase 2 only after phase 1
  return VlynBuildBlockStatus(session.flashTypes(), 0, 0, files, follower.event());
}

PageReader PlayerPageReader(Session& session) {
  // The DCC version is captured by value, so the returned reader does not refer to the session.
  const uint32_t dcc = session.dccVersion();
  return [dcc](uint32_t page, uint32_t count, unsigned char* out) {
    // Splits a request into chunks of at most kMaxPagesPerRead pages. Each chunk lands at out plus
    // done × kRawPageBytes. The reader returns false at the first failed chunk; earlier chunks are
    // already in out.
    for (uint32_t done = 0; done < count;) {
      const uint32_t n = std::min(kMaxPagesPerRead, count - done);
      if (!ReadRawPages(dcc, page + done, n, out + size_t(done) * kRawPageBytes)) return false;
      done += n;
    }
    return true;
  };
}

std::shared_ptr<PageReader> DumpPageReader(const std::string& path, uint32_t flashType,
                                           std::string* error) {
  // The flash type is checked first because the expected file size depends on its geometry.
  const auto geometry = GeometryOf(flashType);
  if (!geometry) {
    *error = Format("--type %u: the flash type must be 0..35", unsigned(flashType));
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (fd >= 0) close(fd);
    *error = "cannot read the dump " + path;
    return nullptr;
  }
  // The size must match exactly. Type 3, for example, needs 1024 blocks × 16 pages × 528 bytes =
  // 8,650,752 bytes. The first factor is widened to off_t so the product is computed in off_t.
  const off_t expected = off_t(geometry->blockCount) * geometry->pagesPerBlock * kRawPageBytes;
  if (info.st_size != expected) {
    close(fd);
    *error = Format(
        "%s holds %lld bytes, but a flash of type %u is %lld bytes (%u blocks of %u pages of 528 "
        "bytes): give the flash type it was dumped from",
        path.c_str(), static_cast<long long>(info.st_size), unsigned(flashType),
        static_cast<long long>(expected), unsigned(geometry->blockCount),
        unsigned(geometry->pagesPerBlock));
    return nullptr;
  }
  // The descriptor is owned by a shared_ptr whose deleter closes it. It stays open while any copy
  // of the reader exists and closes with the last one.
  auto closer = std::shared_ptr<int>(new int(fd), [](int* p) {
    close(*p);
    delete p;
  });
  return std::make_shared<PageReader>([closer](uint32_t page, uint32_t count, unsigned char* out) {
    const size_t bytes = size_t(count) * kRawPageBytes;
    // A short read counts as a failure.
    return pread(*closer, out, bytes, off_t(page) * kRawPageBytes) == ssize_t(bytes);
  });
}

std::optional<FlashView> ViewPlayerFlash(Session& session) {
  std::string error;
  auto view =
      BuildFlashView(session.flashType(), PlayerPageReader(session), ReservedKilobytes(), &error);
  // Fail's exit code is dropped here; callers see only the nullopt and return their own code.
  if (!view) Fail(kExitFailed, "reading the flash: " + error);
  return view;
}

int RequireReservation() {
  const auto kb = ReservedKilobytes();
  // A reservation of 0 is treated the same as none configured.
  if (kb && *kb > 0) return kExitOk;
  return Fail(kExitCapacity,
              "no reserved system area: \"TotalKiloBytesReserved\" is not configured; pass "
              "--reserve KB (the size the player's system area has, e.g. --reserve 1024) or set "
              "it in the registry file (--registry FILE)");
}

}  // namespace vlynctl
