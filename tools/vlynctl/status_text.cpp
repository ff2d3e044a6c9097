/*
 * Turns the library's PROGRAM_MEDIA_STATUS into text and exit codes. DescribeStatus gives each
 * status a name, a cause and a fix. StatusMessage joins them with the operation into one line, and
 * ExitCodeFor picks the code that a failed command returns.
 */
#include "status_text.h"

#include "command.h"
#include "report.h"

namespace vlynctl {

StatusText DescribeStatus(PROGRAM_MEDIA_STATUS status) {
  switch (status) {
    case PROGRAM_MEDIA_OK:
      return {"PROGRAM_MEDIA_OK", "done", ""};
    case PROGRAM_MEDIA_NO_IMAGE_BUFFER:
      return {"NO_IMAGE_BUFFER", "the library could not get memory for a file's image",
              "free memory (close other programs) and run the command again"};
    case PROGRAM_MEDIA_BAD_FILE:
      return {"BAD_FILE",
              "a file of the set is bad (S-record checksum error, or a prefix whose length is not "
              "a multiple of 3)",
              "rebuild the firmware set; `vlynctl versions MANIFEST` names each file's version"};
    case PROGRAM_MEDIA_SCAN_FAILED:
      return {"SCAN_FAILED",
              "the player did not answer the device-version query, or the block scan failed",
              "reconnect the player and run the command again"};
    case PROGRAM_MEDIA_FORMAT_FAILED:
      return {"FORMAT_FAILED",
              "an erase or format pass failed, or the format status could not be recorded",
              "run the command again; if it keeps failing, `vlynctl scan` shows the bad blocks"};
    case PROGRAM_MEDIA_WRITE_FAILED:
      return {"WRITE_FAILED",
              "writing, verifying or stamping the system area failed, no free system block was "
              "left, or a file's first block was not found on the flash",
              "run `vlynctl recover MANIFEST` to write the whole set afresh"};
    case PROGRAM_MEDIA_NO_FLASH:
      return {"NO_FLASH", "the player's flash is of no known type (or the drive is not NAND flash)",
              "check the player (`vlynctl info`); the flash cannot be used as it is"};
    // The name, cause and fix are string literals, so StatusText can hold plain pointers to them.
    case PROGRAM_MEDIA_SYSTEM_AREA_BROKEN:
      return {"SYSTEM_AREA_BROKEN",
              "the system area does not hold the reserved number of system blocks (a blank flash, "
              "or \"TotalKiloBytesReserved\" differs from the size the player was programmed with)",
              "give the reservation the player was programmed with (--reserve KB), or run "
              "`vlynctl recover MANIFEST`"};
    case PROGRAM_MEDIA_NO_CAPACITY:
      return {"NO_CAPACITY",
              "the set does not fit below the reserved system area, or \"TotalKiloBytesReserved\" "
              "is not configured",
              "reserve more (--reserve KB or the registry value \"TotalKiloBytesReserved\")"};
  }
  // Any value that no case matches lands here.
  return {"UNKNOWN", "the library returned a status this program does not know",
          "update vlynctl to match the library"};
}

// Example for the scan with SCAN_FAILED: "scan: the player did not answer the device-version
// query, or the block scan failed [SCAN_FAILED, status n]; reconnect the player and run the
// command again".
std::string StatusMessage(const std::string& operation, PROGRAM_MEDIA_STATUS status) {
  const StatusText text = DescribeStatus(status);
  std::string message =
      Format("%s: %s [%s, status %d]", operation.c_str(), text.cause, text.name, int(status));
  // Adds "; fix" only when the fix is not empty, which leaves success without one.
  if (*text.fix) message += std::string("; ") + text.fix;
  return message;
}

// Bad file, capacity and write failures get their own codes. Every other status, unknown ones
// included, maps to kExitFailed. PROGRAM_MEDIA_OK returns kExitOk, so a caller must test the
// status before treating it as a failure.
int ExitCodeFor(PROGRAM_MEDIA_STATUS status) {
  switch (status) {
    case PROGRAM_MEDIA_OK:
      return kExitOk;
    case PROGRAM_MEDIA_BAD_FILE:
      return kExitBadFileSet;
    case PROGRAM_MEDIA_NO_CAPACITY:
      return kExitCapacity;
    case PROGRAM_MEDIA_WRITE_FAILED:
      return kExitVerifyFailed;
    default:
      return kExitFailed;
  }
}

}  // namespace vlynctl
