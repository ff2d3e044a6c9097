// The library-wide state of the frame, in one place, each field with what
// guards it.
//
// Guards:
// - "lock": the library lock (library_lock.h). Written only by a thread that
//   holds it. Read under it by the locked calls; the unlocked calls that read
//   it (the VlynDD... and VlynMMC... calls, the block scan) rely on the host
//   not running them beside a locked call, as the interface requires.
// - "atomic": read and written by any thread without a lock.
// - "constant": never written.
//
// State that lives elsewhere, with its guard:
// - the transport (device handle, event, overlapped records, bounce buffer),
//   private to transport.cpp: lock (open and close run under it; the host
//   serialises unlocked transport calls with everything else);
// - the flash drive of drive 0 (vlyn/flash/drive.h: geometry row, staging
//   buffer, block-status map and the numbers the scan derives): lock inside the
//   locked flash operations; the unlocked scan and VlynFreeMemoryDevice rely
//   on the host as above;
// - the media slot table (media_slots.h): constant.
#ifndef VLYN_FRAME_LIBRARY_STATE_H
#define VLYN_FRAME_LIBRARY_STATE_H

#include <atomic>
#include <cstdint>

#include "vlyn/frame/media_slots.h"

namespace vlyn {

struct LibraryState {
  // atomic: true between a successful open and the close; set and cleared
  // only while the lock is held, checked by every locked call under it.
  std::atomic<bool> connectionOpen{false};
  // lock: the DCC version read by the open-time query (0 before it); decides
  // the direction byte of every NAND packet.
  uint32_t dccVersion = 0;
  // lock: card size in 512-byte sectors per drive, written by VlynGetFlashSizes.
  uint32_t cardSectors[DRIVE_COUNT] = {};
  // atomic: the progress percentage of the running stage. A plain double so
  // that its address can be handed to the calls that advance a double*;
  // every access goes through std::atomic_ref (progress.h), never a plain
  // load or store.
  alignas(8) double progressPercent = 0.0;
  // atomic: the number of the running stage.
  std::atomic<uint32_t> currentPhase{0};
};

extern LibraryState library;

}  // namespace vlyn

#endif  // VLYN_FRAME_LIBRARY_STATE_H
