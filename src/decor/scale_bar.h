// The scale bar's length: a round distance (1, 2 or 5 times a power of ten, in metres and
// kilometres or in feet and miles) that fits the room given, true at the map's centre
// latitude. No Qt.
#pragma once

#include <cstdint>
#include <string>

#include "capture/world_file.h"
#include "job/decorations.h"

namespace orv {

struct TScaleBarLength {
  double pixels = 0;  // device pixels of the bar
  std::string label;  // "500 m", "2 km", "1000 ft", "5 mi"
};

// Metres on the ground per device pixel at the latitude of the picture's middle row: Web
// Mercator stretches a pixel by 1 / cos(latitude).
double GroundMetresPerPixel(const WorldFile& world, int32_t pictureHeight);

// The longest round distance whose bar is at most `maxPixels` long. Metric: metres below
// 1 km, then kilometres; imperial: feet below one mile, then miles.
TScaleBarLength ChooseScaleBar(double groundMetresPerPixel, double maxPixels, ScaleBarUnits units);

}  // namespace orv
