// What the flash commands share: opening the player and identifying its flash,
// the library's block scan shown with progress, and page readers for vlynctl's
// own view of a player's flash or of a dump file.
#ifndef VLYNCTL_FLASH_ACCESS_H
#define VLYNCTL_FLASH_ACCESS_H

#include <memory>
#include <optional>
#include <string>

#include "flash_view.h"
#include "session.h"

namespace vlynctl {

// Opens the player and identifies its flash. Returns 0, or the exit code after
// reporting why not.
int OpenFlash(Session& session);

// The library's block scan of drive 0 (phase 2 with progress). Returns the
// library's status.
PROGRAM_MEDIA_STATUS ScanWithProgress(Session& session, BinaryFilesInformation* files);

// Page reads from the player through the library's transport exports.
PageReader PlayerPageReader(Session& session);

// Page reads from a dump file of raw 528-byte pages. nullptr with a message
// when the file cannot be opened or its size does not fit `flashType`.
std::shared_ptr<PageReader> DumpPageReader(const std::string& path, uint32_t flashType,
                                           std::string* error);

// Builds vlynctl's view of the player's flash; reports failure (returns nullopt).
std::optional<FlashView> ViewPlayerFlash(Session& session);

// Fails with exit 6 and the fix when "TotalKiloBytesReserved" is not configured.
int RequireReservation();

}  // namespace vlynctl

#endif  // VLYNCTL_FLASH_ACCESS_H
