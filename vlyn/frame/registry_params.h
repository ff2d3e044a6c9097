// The reserved-area parameter from the registry.
#ifndef VLYN_FRAME_REGISTRY_PARAMS_H
#define VLYN_FRAME_REGISTRY_PARAMS_H

namespace vlyn {

// "TotalKiloBytesReserved" as whole flash blocks of pageDataBytes x
// pagesPerBlock bytes; 0 when absent, zero, unreadable or not representable.
// Read afresh on every call.
unsigned ReadReservedBlocks(unsigned pageDataBytes, unsigned pagesPerBlock);

}  // namespace vlyn

#endif  // VLYN_FRAME_REGISTRY_PARAMS_H
