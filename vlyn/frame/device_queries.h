// Device-level commands of the player's firmware and the DCC version.
#ifndef VLYN_FRAME_DEVICE_QUERIES_H
#define VLYN_FRAME_DEVICE_QUERIES_H

#include <cstdint>

namespace vlyn {

inline constexpr uint8_t CMD_GET_INFO = 0x03;
inline constexpr uint8_t CMD_GET_POWER = 0x0A;
inline constexpr uint8_t CMD_GET_CHIP_ID = 0x0C;

// DCC version read by the open-time query (0 before it); decides the direction
// byte of every NAND packet. LibraryState::dccVersion (library_state.h).
extern uint32_t& dccVersion;

// The direction byte of a NAND packet: `flag` when dccVersion is above 0x100,
// else 0.
uint8_t NandDirection(uint8_t flag);

// The information query decoded for the chip-number rule: stores each entry of
// type 0, 1, 2 into the matching output when given (the last entry wins).
// Returns false when the query failed.
bool DecodeDeviceInfo(uint32_t* type0, uint32_t* type1, uint32_t* type2);

// Open-time query: sets dccVersion from the first type-1 entry and writes the
// "Smartmedia DCC Version" line to the debugger output.
void RunOpenTimeQuery();

// Power command: the 24-bit power value. False when a transfer failed.
bool QueryPower(uint32_t* power);

// Chip-id command: 3410 or 3400. False when a transfer failed.
bool QueryChipNumber(uint32_t* chipNumber);

}  // namespace vlyn

#endif  // VLYN_FRAME_DEVICE_QUERIES_H
