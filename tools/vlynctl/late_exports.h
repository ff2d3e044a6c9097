// The long flash, programming and card operations, referenced weakly: a
// libvlyn.so that does not provide one of them (an older build) still loads,
// and the command that needs it says so instead of failing to start.
#ifndef VLYNCTL_LATE_EXPORTS_H
#define VLYNCTL_LATE_EXPORTS_H

#include <string>

#include "vlyn.h"

#define VLYNCTL_WEAK __attribute__((weak))

VLYNCTL_WEAK PROGRAM_MEDIA_STATUS VlynBuildBlockStatus(unsigned long*, unsigned char, int,
                                                       BinaryFilesInformation*, void*);
VLYNCTL_WEAK PROGRAM_MEDIA_STATUS VlynGetFirmwareVersion(unsigned long*, unsigned char,
                                                         BinaryFilesInformation*);
VLYNCTL_WEAK PROGRAM_MEDIA_STATUS VlynQuickFormatKest(unsigned long*, unsigned char, int,
                                                      BinaryFilesInformation*, void*);
VLYNCTL_WEAK PROGRAM_MEDIA_STATUS VlynProgramKestMedia(unsigned long*, unsigned char,
                                                       unsigned char*[], unsigned long[],
                                                       unsigned char*[], unsigned long[],
                                                       BinaryFilesInformation*, void*);
VLYNCTL_WEAK PROGRAM_MEDIA_STATUS VlynFatFormatEx(unsigned long*, unsigned char, int,
                                                  unsigned char*[], unsigned long[],
                                                  unsigned char*[], unsigned long[],
                                                  BinaryFilesInformation*, void*);
VLYNCTL_WEAK PROGRAM_MEDIA_STATUS VlynFatEraseDataArea(unsigned long*, unsigned char, void*);
VLYNCTL_WEAK int VlynMMCEraseAllBlocks(unsigned char, unsigned long, double*);
VLYNCTL_WEAK int VlynMMCEraseFileSystemSectors(unsigned char, unsigned long, double*);
VLYNCTL_WEAK int VlynMMCFormat(unsigned char, unsigned long, double*);

namespace vlynctl {

// False (with the message printed) when the loaded library lacks `export`.
bool Provides(bool present, const char* name);

}  // namespace vlynctl

#define VLYNCTL_PROVIDES(function) ::vlynctl::Provides(&function != nullptr, #function)

#endif  // VLYNCTL_LATE_EXPORTS_H
