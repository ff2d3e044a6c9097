// Vlyn: host-side access library of the portable MP3 player.
//
// Self-contained C++ interface: it includes nothing from Windows and compiles on
// Linux and Windows alike. The exports have C++ linkage; on Windows they use
// __cdecl and are exported under their MSVC-decorated names, so the enumeration
// and struct tags below are part of the binary interface.
#ifndef VLYN_VLYN_H
#define VLYN_VLYN_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define VLYN_API
#define VLYN_CALL __cdecl
#else
#define VLYN_API __attribute__((visibility("default")))
#define VLYN_CALL
#endif

// Argument of the open calls and result of VlynGetDeviceStatus.
enum DEVICE_STATUS {
  DEVICE_STATUS_FAILED = 0,
  DEVICE_STATUS_NORMAL = 1,
  DEVICE_STATUS_REC = 2,
  DEVICE_STATUS_NO_DATA = 3,
};

// Result of VlynGetPowerStatus and VlynGetFlashSizes.
enum ACCESS_DEVICE_STATUS {
  ACCESS_DEVICE_OK = 0,
  ACCESS_DEVICE_FAILED = 1,
};

// Result of the block-status, formatting, programming and version operations.
// 0 is success; 5 and 7 are never produced.
enum PROGRAM_MEDIA_STATUS {
  PROGRAM_MEDIA_OK = 0,
  PROGRAM_MEDIA_NO_IMAGE_BUFFER = 1,
  PROGRAM_MEDIA_BAD_FILE = 2,
  PROGRAM_MEDIA_SCAN_FAILED = 3,
  PROGRAM_MEDIA_FORMAT_FAILED = 4,
  PROGRAM_MEDIA_WRITE_FAILED = 6,
  PROGRAM_MEDIA_NO_FLASH = 8,
  PROGRAM_MEDIA_SYSTEM_AREA_BROKEN = 9,
  PROGRAM_MEDIA_NO_CAPACITY = 10,
};

// The driver's 16-byte status record.
typedef struct _USER_DATA {
  uint32_t blocked;       // 1 while the host holds the player blocked
  uint32_t formatStatus;  // format status of the data drive
  uint32_t openFlag;      // 1 after a blocking open
  uint32_t reserved;      // passed back unchanged
} USER_DATA;

// Card identification register, as the player delivers it.
typedef struct _MMC_CID {
  uint8_t data[18];
} MMC_CID;

// Card-specific data register, as the player delivers it.
typedef struct _MMC_CSD {
  uint8_t data[16];
} MMC_CSD;

// Two 16-bit words of a four-word file version.
typedef struct VersionPair {
  uint16_t first;
  uint16_t second;
} VersionPair;

// The file-set record shared with the host. The library writes only the
// version arrays and touches nothing beyond offset 6508.
typedef struct _BinaryFilesInformation {
  uint32_t fileCount;  // 1..12
  uint8_t hostArea[6240];
  uint32_t bootFileNumber;  // 1-based
  uint8_t unused[8];
  uint8_t fileLetter[12];
  uint32_t isSRecord[12];
  VersionPair flashVersion34[12];
  VersionPair flashVersion12[12];
  VersionPair fileVersion34[12];
  VersionPair fileVersion12[12];
} BinaryFilesInformation;

static_assert(sizeof(DEVICE_STATUS) == 4 && sizeof(ACCESS_DEVICE_STATUS) == 4 &&
                  sizeof(PROGRAM_MEDIA_STATUS) == 4,
              "status enumerations are 32 bits wide");
static_assert(sizeof(USER_DATA) == 16, "USER_DATA layout");
static_assert(offsetof(USER_DATA, formatStatus) == 4 && offsetof(USER_DATA, openFlag) == 8 &&
                  offsetof(USER_DATA, reserved) == 12,
              "USER_DATA layout");
static_assert(sizeof(MMC_CID) == 18 && sizeof(MMC_CSD) == 16, "card register layout");
static_assert(sizeof(VersionPair) == 4 && offsetof(VersionPair, second) == 2, "VersionPair");
static_assert(offsetof(BinaryFilesInformation, hostArea) == 4, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, bootFileNumber) == 6244, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, unused) == 6248, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, fileLetter) == 6256, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, isSRecord) == 6268, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, flashVersion34) == 6316, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, flashVersion12) == 6364, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, fileVersion34) == 6412, "file-set record layout");
static_assert(offsetof(BinaryFilesInformation, fileVersion12) == 6460, "file-set record layout");
static_assert(sizeof(BinaryFilesInformation) == 6508, "file-set record layout");

// --- Connection ---
VLYN_API int VLYN_CALL VlynOpenDriver(DEVICE_STATUS mode);
VLYN_API int VLYN_CALL VlynOpenDriverEx(char deviceNumber, DEVICE_STATUS mode);
VLYN_API int VLYN_CALL VlynOpenDriverNoBlock(char deviceNumber, DEVICE_STATUS mode);
VLYN_API int VLYN_CALL VlynOpenDriverNoBlockEx(DEVICE_STATUS mode);
VLYN_API int VLYN_CALL VlynCloseDriver();
VLYN_API int VLYN_CALL VlynGetStatus(USER_DATA* data);
VLYN_API int VLYN_CALL VlynSetStatus(USER_DATA* data);
VLYN_API DEVICE_STATUS VLYN_CALL VlynGetDeviceStatus();
VLYN_API int VLYN_CALL VlynGetDeviceVersion(unsigned long* version);
VLYN_API unsigned long VLYN_CALL VlynGetChipId(unsigned char mode);
VLYN_API ACCESS_DEVICE_STATUS VLYN_CALL VlynGetPowerStatus(unsigned long* power);

// --- Transport ---
VLYN_API int VLYN_CALL VlynDDOpenDriver(char deviceNumber, unsigned char scan, DEVICE_STATUS mode);
VLYN_API int VLYN_CALL VlynDDOpenDriverNoBlock(char deviceNumber, unsigned char scan,
                                               DEVICE_STATUS mode);
VLYN_API int VLYN_CALL VlynDDCloseDriver();
VLYN_API int VLYN_CALL VlynDDGetStatus(USER_DATA* data);
VLYN_API int VLYN_CALL VlynDDSetStatus(USER_DATA* data);
VLYN_API int VLYN_CALL VlynDDSetFormatStatus(int status);
VLYN_API unsigned long VLYN_CALL VlynDDGetDeviceStatus();
VLYN_API unsigned char VLYN_CALL VlynDDGetDeviceVersion(unsigned long* version);
VLYN_API unsigned long VLYN_CALL VlynDDGetChipId();
VLYN_API int VLYN_CALL VlynDDReconfigure();
VLYN_API int VLYN_CALL VlynDDWrite(unsigned char* data, unsigned long length);
VLYN_API int VLYN_CALL VlynDDRead(unsigned char* data, unsigned long length);

// --- Progress ---
VLYN_API int VLYN_CALL VlynSetPhase(unsigned long phase, double progress, void* event);
VLYN_API int VLYN_CALL VlynGetProgress(double* progress, unsigned long* phase);
VLYN_API int VLYN_CALL VlynSetProgress(double delta);

// --- Flash ---
VLYN_API ACCESS_DEVICE_STATUS VLYN_CALL VlynGetFlashSizes(unsigned long* flashType,
                                                          unsigned long* failed);
VLYN_API int VLYN_CALL VlynFreeMemoryDevice(unsigned char drive);
VLYN_API unsigned char VLYN_CALL VlynFatPrepareSupported(unsigned char drive);
// Scans the flash of `drive` into its block-status map (phase 2 when the host
// set phase 1). 0 on success, also for an MMC drive or an unknown flash type
// (nothing scanned); 3 when the scan failed (no usable map is left). No lock.
VLYN_API PROGRAM_MEDIA_STATUS VLYN_CALL VlynBuildBlockStatus(unsigned long* flashTypes,
                                                             unsigned char drive, int option,
                                                             BinaryFilesInformation* files,
                                                             void* event);
// Rescans the flash and reads the versions stamped on each listed file's
// first block into flashVersion12/34. 0 success; 3 device-version query or
// scan failed; 6 a file's first block not found or not read; 8 unknown flash;
// 9 not NAND, or the tail does not hold exactly the reserved number of system
// blocks (as after a program that had to retire a block, until a FAT format
// re-marks the area).
VLYN_API PROGRAM_MEDIA_STATUS VLYN_CALL VlynGetFirmwareVersion(unsigned long* flashTypes,
                                                               unsigned char drive,
                                                               BinaryFilesInformation* files);

// --- Formatting ---
VLYN_API PROGRAM_MEDIA_STATUS VLYN_CALL VlynQuickFormatKest(unsigned long* flashTypes,
                                                            unsigned char drive,
                                                            int useRegistryReserve,
                                                            BinaryFilesInformation* files,
                                                            void* event);

// --- Programming ---
VLYN_API PROGRAM_MEDIA_STATUS VLYN_CALL VlynGetFileVersion(unsigned char* files[],
                                                           unsigned long sizes[],
                                                           BinaryFilesInformation* info);
// Writes the file set into the reserved system area found by the last block
// scan. A block that fails its read-back is retired (cleared on the flash) and
// replaced; the call still succeeds, but the system area is then one block
// short of the reservation: the next VlynGetFirmwareVersion and
// VlynProgramKestMedia report 9 until VlynFatFormatEx marks the area afresh.
VLYN_API PROGRAM_MEDIA_STATUS VLYN_CALL
VlynProgramKestMedia(unsigned long* flashTypes, unsigned char drive, unsigned char* images[],
                     unsigned long imageLengths[], unsigned char* prefixes[],
                     unsigned long prefixLengths[], BinaryFilesInformation* files, void* event);
VLYN_API PROGRAM_MEDIA_STATUS VLYN_CALL
VlynFatFormatEx(unsigned long* flashTypes, unsigned char drive, int writeFiles,
                unsigned char* images[], unsigned long imageLengths[], unsigned char* prefixes[],
                unsigned long prefixLengths[], BinaryFilesInformation* files, void* event);
VLYN_API PROGRAM_MEDIA_STATUS VLYN_CALL VlynFatEraseDataArea(unsigned long* flashTypes,
                                                             unsigned char drive, void* event);

// --- Memory card ---
VLYN_API int VLYN_CALL VlynMMCDetectMedia(unsigned char card, unsigned long* sectors,
                                          unsigned char* status, unsigned char* attribute,
                                          unsigned char* eraseUnit);
VLYN_API int VLYN_CALL VlynMMCReadStatus(unsigned char card, unsigned short* status);
VLYN_API int VLYN_CALL VlynMMCReadCID(unsigned char card, MMC_CID* cid, unsigned char* status);
VLYN_API int VLYN_CALL VlynMMCReadOCR(unsigned char card, unsigned long* ocr,
                                      unsigned char* status);
VLYN_API int VLYN_CALL VlynMMCReadCSD(unsigned char card, MMC_CSD* csd, unsigned char* status);
VLYN_API int VLYN_CALL VlynMMCProgramCSD(unsigned char card, MMC_CSD* csd, unsigned char* status);
VLYN_API int VLYN_CALL VlynMMCReadBlock(unsigned char card, unsigned long block,
                                        unsigned char* data);
VLYN_API int VLYN_CALL VlynMMCReadMultipleBlock(unsigned char card, unsigned long block,
                                                unsigned short count, unsigned char* data);
VLYN_API int VLYN_CALL VlynMMCWriteBlock(unsigned char card, unsigned long block,
                                         unsigned char* data);
VLYN_API int VLYN_CALL VlynMMCWriteMultipleBlock(unsigned char card, unsigned long block,
                                                 unsigned short count, unsigned char* data);
VLYN_API int VLYN_CALL VlynMMCErase(unsigned char card, unsigned long firstBlock,
                                    unsigned long count, unsigned char* status);
VLYN_API int VLYN_CALL VlynMMCEraseAllBlocks(unsigned char card, unsigned long sectors,
                                             double* progress);
VLYN_API int VLYN_CALL VlynMMCEraseFileSystemSectors(unsigned char card, unsigned long sectors,
                                                     double* progress);
VLYN_API int VLYN_CALL VlynMMCFormat(unsigned char card, unsigned long sectors, double* progress);

#endif  // VLYN_VLYN_H
