// The rules of the window's save options, without Qt: what the fields of its options
// dialog mean for the save (a world file, a GeoTIFF, a density) and for the window's place,
// zoom and page size (an area, a sheet of paper). The values go through the rule book's
// parsers and the planner, so they are read and refused as the command line reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/save_rules.h"

namespace orv {

// The dialog's fields as the user left them.
struct TSaveOptionsFields {
  bool WorldFile = false;
  bool GeoTiff = false;
  std::string Dpi;         // empty or 0: none
  std::string Area;        // "WEST,SOUTH,EAST,NORTH" in degrees; empty: none
  std::string Sheet;       // A4, letter, 300x200mm...; empty: none
  bool Landscape = false;  // turns the sheet
  bool operator==(const TSaveOptionsFields&) const = default;
};

// What confirming the fields does.
struct TSaveOptionsOutcome {
  TSaveExtras Extras;                // for the saves from now on
  std::optional<std::string> Place;  // "lat,lon" for the place box: an area's centre
  std::optional<int32_t> Zoom;       // for the zoom slider: the area's zoom
  std::optional<int32_t> Width;      // for the size boxes: the sheet's pixels, or the
  std::optional<int32_t> Height;     // page the area is planned on
  // The page's zoom, so that a sheet is laid out at its size (96 CSS pixels an inch) and
  // drawn at its DPI (dpi/96); 1 without a sheet.
  double PageZoom = 1.0;
};

// Reads the fields for a window whose page is width x height pixels (at `deviceScale`
// device pixels per pixel on its screen). A sheet needs a DPI and gives the view its pixels
// and the page the zoom that draws it at its DPI, as the command line does (up to 480 dpi,
// the engine's largest zoom); an area is planned on the page (the sheet's at its DPI, else
// the window's at scale 1): the sharpest zoom that shows it whole, centred. Raises EJobError (its
// message starts with the field's name, "DPI", "Area" or "Sheet") for a value the rule
// book refuses and for a page the window cannot take.
TSaveOptionsOutcome ApplySaveOptions(const TSaveOptionsFields& fields, int32_t width,
                                     int32_t height, double deviceScale);

}  // namespace orv
