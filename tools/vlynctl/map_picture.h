// The block map as a picture: one square cell per block, in rows of
// kMapColumns from block 0 at the top left, coloured by class (and by file
// letter for system files), with a legend below. PNG or SVG by file name.
#ifndef VLYNCTL_MAP_PICTURE_H
#define VLYNCTL_MAP_PICTURE_H

#include <cstdint>
#include <string>

#include "flash_view.h"

namespace vlynctl {

inline constexpr int kMapMargin = 10;
inline constexpr int kMapCell = 6;
inline constexpr int kMapColumns = 128;
inline constexpr int kLegendLine = 18;

struct Rgb {
  uint8_t r, g, b;
};

// The colour of a block's cell (system files: the first file colour; the
// picture gives each letter on the flash its own).
Rgb CellColour(const BlockEntry& entry);

// Picture size for a flash of `blocks` blocks with `legendEntries` legend lines.
int MapWidth();
int MapHeight(uint32_t blocks, int legendEntries);

// Draws the map into `path` (.png or .svg). False with a message on failure.
bool DrawMap(const FlashView& view, const std::string& path, std::string* error);

}  // namespace vlynctl

#endif  // VLYNCTL_MAP_PICTURE_H
