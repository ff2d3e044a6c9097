// vlynctl export-fat OUT.img [--card]: the data drive as a FAT volume image,
// reassembled from the flash's logical blocks, or the card's partition.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "command.h"
#include "flash_access.h"
#include "report.h"

namespace vlynctl {
namespace {

// Writes a FAT volume image from one of two sources. From the card, it copies the partition named
// by the first entry of the card's MBR, a few sectors at a time. From the flash, it hands the
// player's flash view and page reader to ExportDataDrive. SetupExport binds OUT and --card to a
// shared ExportOptions and picks the source when the action runs. Seven 512-byte sectors make 3584
// bytes per read.
constexpr unsigned short kCardSectorsPerRead = 7;  // within the library's 4096-byte buffer

// Reads a little-endian 32-bit value; the last byte is widened first so that a byte of 0x80 or
// more does not shift into the sign bit of an int.
uint32_t Get32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

int ExportCard(const std::string& out) {
  Session session;
  if (!session.ok()) return Fail(kExitNoPlayer, NoPlayerMessage());
  unsigned long sectors = 0;
  unsigned char status = 0xFF;
  if (!VlynMMCDetectMedia(0, &sectors, &status, nullptr, nullptr) || status != 0 || !sectors) {
    return Fail(kExitFailed, "no memory card in the player; insert one");
  }
  unsigned char mbr[512];
  if (!VlynMMCReadBlock(0, 0, mbr)) return Fail(kExitFailed, "the card did not answer a read");
  // In a standard MBR, 0x1C6 and 0x1CA hold the first partition entry's start sector and its
  // sector count.
  const uint32_t start = Get32(mbr + 0x1C6), size = Get32(mbr + 0x1CA);
  // Requires the 55 AA signature, a nonzero size and a partition that ends within the card; the
  // sum is taken in 64 bits so a large start cannot wrap around.
  if (mbr[510] != 0x55 || mbr[511] != 0xAA || size == 0 || uint64_t(start) + size > sectors) {
    return Fail(kExitFailed, "the card holds no partition; format it with `vlynctl card format`");
  }
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return Fail(kExitUsage, "cannot write " + out);
  std::vector<unsigned char> buffer(size_t(kCardSectorsPerRead) * 512);
  bool ok = true;
  // Each pass reads at most seven sectors: for example, a size of 20 is read as 7, 7 and 6. The
  // loop stops at the first failed read or short write.
  for (uint32_t done = 0; done < size && ok;) {
    const unsigned short n =
        static_cast<unsigned short>(std::min<uint32_t>(kCardSectorsPerRead, size - done));
    ok = VlynMMCReadMultipleBlock(0, start + done, n, buffer.data()) &&
         write(fd, buffer.data(), size_t(n) * 512) == ssize_t(n) * 512;
    done += n;
  }
  // A failing close also fails the export; a file already partly written stays on disk.
  if (close(fd) != 0) ok = false;
  if (!ok) return Fail(kExitFailed, "reading the card or writing " + out + " failed");
  Say("card partition (%u sectors from sector %u) written to %s", unsigned(size), unsigned(start),
      out.c_str());
  Result()["exportFat"] = {{"file", out}, {"sectors", size}, {"start", start}};
  return kExitOk;
}

int ExportFlash(const std::string& out) {
  Session session;
  if (int code = OpenFlash(session)) return code;
  auto view = ViewPlayerFlash(session);
  if (!view) return kExitFailed;
  // ExportDataDrive fills note with text that is printed after the file name on success.
  std::string error, note;
  if (!ExportDataDrive(*view, PlayerPageReader(session), out, &error, &note)) {
    return Fail(kExitFailed, error);
  }
  Say("data drive written to %s: %s", out.c_str(), note.c_str());
  Result()["exportFat"] = {{"file", out}};
  return kExitOk;
}

struct ExportOptions {
  std::string out;
  bool card = false;
};

Action SetupExport(CLI::App& command) {
  auto options = std::make_shared<ExportOptions>();
  command.add_option("OUT", options->out, "Output image (a FAT volume)")->required();
  command.add_flag("--card", options->card, "The memory card's partition instead of the flash");
  return [options] { return options->card ? ExportCard(options->out) : ExportFlash(options->out); };
}

const CommandRegistration registration{
    "export-fat",
    "Write the data drive (from the flash's logical blocks, or the card's partition) as a FAT "
    "volume image",
    SetupExport};

}  // namespace
}  // namespace vlynctl
