// The flash as a block device in its own units: blocks, pages and spare forms.
//
// Everything above the NAND primitives (the block scan, the version query, the
// system-area writer, the data-drive layout writer, the FAT format) reads,
// writes and erases the player's flash through a FlashDrive. A FlashDrive owns
// its drive number, its geometry row, the staging buffer through which every
// raw page passes and the block-status map; the 528/512 stride arithmetic, the
// byte addresses of the packets and the half-page path of the 8-page rows stay
// inside. The packet builders and primitives of nand.h remain the bottom layer.
//
// Results keep their cause (FlashResult); each exported operation maps them to
// its own status value once. None of these calls takes the library lock: the
// caller holds it where the operation requires it.
#ifndef VLYN_FLASH_DRIVE_H
#define VLYN_FLASH_DRIVE_H

#include <cstddef>
#include <cstdint>

#include "vlyn.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/page_buffer.h"

namespace vlyn {

// What a flash call came to. Only kOk is success.
enum class FlashResult : uint8_t {
  kOk = 0,
  // The drive is not drive 0, or its recorded flash type has no geometry row
  // (36 or more). Nothing was sent.
  kNoDrive,
  // The staging buffer (or, for map users, the block-status map) does not
  // exist, or a buffer could not be obtained. Nothing was sent.
  kNoBuffer,
  // A block, page or count lies outside the flash, outside one block, or
  // beyond the staging buffer; or a required pointer is null. Nothing was sent.
  kOutOfRange,
  // A command packet or its data phase did not go through (transport failure
  // or time-out). What follows the failed transfer was not sent.
  kLinkFailed,
  // The erase command was carried out and answered a non-zero status: the
  // block is bad.
  kEraseFailed,
};

inline bool Succeeded(FlashResult result) {
  return result == FlashResult::kOk;
}

// A short name of a result ("ok", "link failed", ...), for test messages.
const char* FlashResultName(FlashResult result);

// The spare-area form of the pages of one multi-page write (command 0x01).
struct PageForm {
  enum class Kind : uint8_t {
    kData,     // data pages: 0xFF status bytes, block address field, ECC
    kSystem,   // system pages: status bytes 0; page 0 the magic, page 1 'M' + letter
    kCleared,  // cleared pages: 16 zero spare bytes
  };
  Kind kind;
  uint32_t logicalBlock;  // kData: logical block (NO_LOGICAL_BLOCK = 0xFFFF: field 0)
  uint8_t fileCode;       // kSystem: the file code whose letter goes into page 1
  // kSystem: the letter list; page 1 carries the letter of fileCode when the
  // list holds it, else 0xFF. May be null (no letters).
  const BinaryFilesInformation* files;

  static constexpr PageForm Data(uint32_t logicalBlock) {
    return PageForm{Kind::kData, logicalBlock, 0, nullptr};
  }
  static constexpr PageForm System(uint8_t fileCode, const BinaryFilesInformation* files) {
    return PageForm{Kind::kSystem, 0, fileCode, files};
  }
  static constexpr PageForm Cleared() { return PageForm{Kind::kCleared, 0, 0, nullptr}; }
};

// The answer of an erase: 24-bit status (0 = erased) and answer byte 3.
struct EraseAnswer {
  uint32_t status;
  uint8_t answerByte;
};

// Where the block-status map stands.
enum class MapState : uint8_t {
  kNone,     // no map: after load, after release, before the first scan
  kPartial,  // a scan failed: the map holds only the codes written so far
  kBuilt,    // a scan completed for the recorded flash type
};

// One drive's flash: drive number, geometry row, staging buffer, block-status
// map and the numbers the block scan derives. Only drive 0 exists.
class FlashDrive {
 public:
  explicit FlashDrive(unsigned char number) : number_(number) {}
  FlashDrive(const FlashDrive&) = delete;
  FlashDrive& operator=(const FlashDrive&) = delete;

  unsigned char number() const { return number_; }
  // The geometry row of the recorded flash type, or null (36 or more).
  const FlashGeometry* row() const { return GeometryFor(flashType); }

  // ---- Buffers ----------------------------------------------------------
  // Releases the staging buffer and the map, records `type`, then obtains a
  // zero-filled staging buffer (pagesPerBlock x 528 bytes) and map
  // (blockCount bytes), in this order; the map state becomes kPartial until
  // the scan marks it built. Returns kOk; kNoDrive when `type` has no row
  // (buffers released, type recorded); kNoBuffer when a buffer could not be
  // obtained (both released, pointers null).
  FlashResult attach(uint32_t type);
  // Releases the staging buffer and the map (those that exist); map state kNone.
  void release();

  uint8_t* staging() const { return staging_.data(); }
  uint32_t stagingBytes() const { return uint32_t(staging_.size()); }
  // The raw page i (0-based) of the last readPages, as it sits in the staging
  // buffer: 512 data bytes then the 16 spare bytes. Null without a buffer or
  // when page i lies beyond it.
  const uint8_t* stagedPage(uint32_t i) const;
  const uint8_t* stagedSpare(uint32_t i) const;

  // The block-status map (one code per block), null when none exists.
  uint8_t* map() const { return map_.data(); }
  uint32_t mapBytes() const { return uint32_t(map_.size()); }
  MapState mapState() const { return mapState_; }
  void setMapState(MapState state) { mapState_ = state; }
  // True when a completed scan built the map for `type` and the map and the
  // staging buffer still exist: the only condition under which map users may
  // read codes or the derived numbers below.
  bool mapUsableFor(unsigned long type) const;

  // ---- The flash in blocks and pages -----------------------------------
  // Every call below checks its arguments against the recorded row and the
  // staging buffer before sending anything (kNoDrive, kNoBuffer, kOutOfRange).

  // Tags of `count` blocks from `firstBlock` in one command (count 1..256;
  // the tags may reach past the last block, as the scan's last batch does).
  // `tags` receives the whole answer, rounded up to 64 bytes: at least
  // ceil(6 x count / 64) x 64 bytes (1536 for 256); tag j (bytes 6j..6j+5)
  // describes block firstBlock + j. kOk, kNoDrive, kOutOfRange (null tags, too
  // small, count 0 or above 256, firstBlock outside the flash), kLinkFailed.
  FlashResult readTags(uint32_t firstBlock, uint32_t count, uint8_t* tags, size_t tagBytes);

  // Reads `n` pages from page `page` of `block` (all within the block) in one
  // command into the staging buffer, then copies each page's 512 data bytes to
  // dst + i x 512 when dst is not null (dst holds n x 512 bytes). The raw pages
  // stay in the staging buffer (stagedPage, stagedSpare). kOk, kNoDrive,
  // kNoBuffer, kOutOfRange, kLinkFailed.
  FlashResult readPages(uint32_t block, uint32_t page, uint32_t n, uint8_t* dst);

  // Writes `n` pages from page `page` of `block` (all within the block) in one
  // command 0x01; page i's 512 data bytes come from src + i x 512 and its spare
  // area follows `form` (a system form numbers pages from the first page of
  // the call). Each page is built once in the staging buffer, ECC included.
  // kOk, kNoDrive, kNoBuffer, kOutOfRange (null src, n 0, outside the block),
  // kLinkFailed.
  FlashResult writePages(uint32_t block, uint32_t page, uint32_t n, const uint8_t* src,
                         const PageForm& form);

  // Writes one data page (command 0x00) with `logicalBlock` in its block
  // address fields (NO_LOGICAL_BLOCK: zero fields on the 16- and 32-page
  // rows). On the 8-page rows (types 0-2) the page goes out as two half pages
  // of 264 bytes, each with its own packet. kOk, kNoDrive, kNoBuffer,
  // kOutOfRange, kLinkFailed.
  FlashResult writeDataPage(uint32_t block, uint32_t page, const uint8_t* src,
                            uint32_t logicalBlock);

  // Writes one marker page (command 0x00): all-0xFF data, status bytes 0,
  // `value` little-endian in spare bytes 6-7. On the 8-page rows nothing is
  // sent and the result is kOk (those rows carry no marker pages). kOk,
  // kNoDrive, kNoBuffer, kOutOfRange, kLinkFailed.
  FlashResult writeMarkerPage(uint32_t block, uint32_t page, uint16_t value);

  // Erases `block`. kOk when erased; kEraseFailed when the answer status is
  // not 0 (bad block); kLinkFailed when the command or its answer did not go
  // through; kNoDrive, kOutOfRange. `answer`, when given, is written only when
  // the answer was read (kOk or kEraseFailed).
  FlashResult eraseBlock(uint32_t block, EraseAnswer* answer = nullptr);

  // ---- Values recorded by the block scan (names as the state has them) ---
  uint32_t flashType = FLASH_TYPE_UNKNOWN;  // row recorded by the last scan
  uint32_t systemAreaStart = 0;             // lowest block of the reserved system area
  uint32_t systemBlockCount = 0;            // system blocks counted in the tail
  uint32_t cisBlock = 0;                    // the CIS block

 private:
  // The flash address (page number x 512) of `page` in `block`.
  uint32_t addressOf(uint32_t block, uint32_t page) const;
  // kOk when n pages from `page` of `block` lie inside one block of the flash
  // and fit the staging buffer.
  FlashResult checkPages(uint32_t block, uint32_t page, uint32_t n) const;

  unsigned char number_;
  PageBuffer staging_;
  PageBuffer map_;
  MapState mapState_ = MapState::kNone;
};

// The drive object of `drive`, or null for any drive other than 0.
FlashDrive* DriveFor(unsigned char drive);

// The drive when a completed scan built its map for `flashType` and the map
// still exists, else null. Every user of the map asks through this (or
// mapUsableFor) and fails with its own scan-failure status on null.
FlashDrive* DriveWithMap(unsigned char drive, unsigned long flashType);

}  // namespace vlyn

#endif  // VLYN_FLASH_DRIVE_H
