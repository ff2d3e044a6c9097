/*
 * Draws a flash block map with cairo: one filled square per block in a fixed grid, then a legend
 * with the class colours and one line per system-file letter found on the flash. Class cells take
 * fixed colours from CellColour. A system-file cell takes the palette colour at the rank of its
 * letter among the letters present, and Draw and Legend both derive that rank through FileLetters,
 * so cells and legend agree. DrawMap checks the file ending, sizes the surface from the block
 * count and legend length, draws, then writes the PNG or finishes the SVG and reports cairo's
 * status.
 */
#include "map_picture.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace vlynctl {
namespace {

constexpr Rgb kUnusable{0x20, 0x20, 0x20};
constexpr Rgb kCis{0xE6, 0xB8, 0x00};
constexpr Rgb kSystem{0x8E, 0x44, 0xAD};
constexpr Rgb kData{0x2E, 0x86, 0xDE};
constexpr Rgb kFree{0xE4, 0xE4, 0xE4};
// System files, by letter: distinct warm and green hues away from the classes.
constexpr Rgb kFilePalette[] = {{0xD6, 0x27, 0x28}, {0x2C, 0xA0, 0x2C}, {0xFF, 0x7F, 0x0E},
                                {0x17, 0xBE, 0xCF}, {0xBC, 0xBD, 0x22}, {0xE3, 0x77, 0xC2},
                                {0x8C, 0x56, 0x4B}, {0x7F, 0x7F, 0x7F}, {0x98, 0xDF, 0x8A},
                                {0xFF, 0xBB, 0x78}, {0xC5, 0xB0, 0xD5}, {0x9E, 0xDA, 0xE5}};

// cairo takes channels from 0 to 1; for example 0xE6 becomes 230/255, about 0.90.
void SetColour(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The system-file letters on the flash in ascending order: file k gets palette
// colour k, so every file of a set has its own colour.
std::vector<char> FileLetters(const FlashView& view) {
  std::set<char> letters;
  for (const BlockEntry& e : view.blocks) {
    if (e.cls == BlockClass::kSystemFile) letters.insert(e.letter);
  }
  return {letters.begin(), letters.end()};
}

Rgb Colour(const BlockEntry& entry, const std::vector<char>& letters) {
  if (entry.cls != BlockClass::kSystemFile) return CellColour(entry);
  // The rank of the letter picks the colour: with letters A, P, Q, file P gets the second palette
  // entry. With more than twelve letters the modulo wraps, so the thirteenth reuses the first
  // colour.
  const auto k = std::find(letters.begin(), letters.end(), entry.letter) - letters.begin();
  return kFilePalette[size_t(k) % std::size(kFilePalette)];
}

std::vector<std::pair<Rgb, std::string>> Legend(const FlashView& view) {
  std::vector<std::pair<Rgb, std::string>> legend = {{kUnusable, "bad or unusable"},
                                                     {kCis, "CIS block"},
                                                     {kSystem, "system (empty)"},
                                                     {kData, "data drive"},
                                                     {kFree, "free"}};
  const std::vector<char> letters = FileLetters(view);
  for (char letter : letters) {
    BlockEntry e;
    e.cls = BlockClass::kSystemFile;
    e.letter = letter;
    legend.push_back(
        {Colour(e, letters), letter == 'P'
                                 ? std::string("system file P (also marks the empty system area)")
                                 : std::string("system file ") + letter});
  }
  return legend;
}

// height is needed to anchor the legend at the bottom of the picture.
void Draw(cairo_t* cr, const FlashView& view, int height) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const uint32_t blocks = uint32_t(view.blocks.size());
  const std::vector<char> letters = FileLetters(view);
  for (uint32_t b = 0; b < blocks; ++b) {
    SetColour(cr, Colour(view.blocks[b], letters));
    // With 128 columns, 6-pixel cells and a 10-pixel margin, block 130 lands at column 2, row 1,
    // so x = 22 and y = 16.
    cairo_rectangle(cr, kMapMargin + int(b % kMapColumns) * kMapCell,
                    kMapMargin + int(b / kMapColumns) * kMapCell, kMapCell, kMapCell);
    cairo_fill(cr);
  }
  const auto legend = Legend(view);
  // Counted back from the bottom, so the last legend line ends one margin above the lower edge.
  int y = height - kMapMargin - int(legend.size()) * kLegendLine;
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const auto& [colour, text] : legend) {
    SetColour(cr, colour);
    cairo_rectangle(cr, kMapMargin, y + 3, 12, 12);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, kMapMargin + 20, y + 14);
    cairo_show_text(cr, text.c_str());
    y += kLegendLine;
  }
}

}  // namespace

Rgb CellColour(const BlockEntry& entry) {
  switch (entry.cls) {
    case BlockClass::kUnusable:
      return kUnusable;
    case BlockClass::kCis:
      return kCis;
    case BlockClass::kSystem:
      return kSystem;
    case BlockClass::kData:
      return kData;
    case BlockClass::kFree:
      return kFree;
    case BlockClass::kSystemFile:
      break;
  }
  // Reached for system files and for any class value not listed above.
  return kFilePalette[0];
}

int MapWidth() {
  // 2 × 10 + 128 × 6 = 788 pixels, whatever the block count.
  return 2 * kMapMargin + kMapColumns * kMapCell;
}

int MapHeight(uint32_t blocks, int legendEntries) {
  // The row count rounds up: 1000 blocks make 8 rows. With 7 legend lines the height is 10 + 48 +
  // 10 + 126 + 10 = 204.
  const int rows = int((blocks + kMapColumns - 1) / kMapColumns);
  return kMapMargin + rows * kMapCell + kMapMargin + legendEntries * kLegendLine + kMapMargin;
}

bool DrawMap(const FlashView& view, const std::string& path, std::string* error) {
  // The ending match is case-sensitive, so ".PNG" is refused.
  const bool svg = path.size() >= 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  const bool png = path.size() >= 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  if (!svg && !png) {
    *error = "the map file must end in .png or .svg: " + path;
    return false;
  }
  const int width = MapWidth();
  const int height = MapHeight(uint32_t(view.blocks.size()), int(Legend(view).size()));
  cairo_surface_t* surface = svg ? cairo_svg_surface_create(path.c_str(), width, height)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  Draw(cr, view, height);
  cairo_destroy(cr);
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (png) {
    status = cairo_surface_write_to_png(surface, path.c_str());
  } else {
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  }
  cairo_surface_destroy(surface);
  // Drop the font caches that drawing the legend filled, so that nothing
  // outlives the picture.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = "cannot write " + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace vlynctl
