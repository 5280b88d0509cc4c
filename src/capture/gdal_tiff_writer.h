// GeoTIFF and Cloud Optimized GeoTIFF output through GDAL: RGB, georeferenced in Web
// Mercator (EPSG:3857, each pixel an area), with the density in the resolution tags and a
// description. The picture's rows are read once, top row first, and never held whole:
// - GeoTIFF: deflate-compressed strips, written as the rows come;
// - COG: the rows go a tile row at a time into a tiled scratch GeoTIFF beside the target
//   (a temporary of the file road, removed whatever happens), which gets its overviews and
//   is then copied by GDAL's COG driver into the target: tiles of 512, deflate or JPEG,
//   overviews down to one tile, BigTIFF where it may pass 4 GiB.
#pragma once

#include <cstdint>
#include <string>

#include "capture/picture_format.h"
#include "capture/world_file.h"
#include "common/filestream.h"
#include "common/picture_rows.h"

namespace orv {

// Writes `picture` as `format` (GeoTiff, Cog or CogJpeg) into `stream`, which the caller
// commits. Raises orv::Exception naming the file: "Cannot write file ..." with the
// system's reason when the disk refuses, GDAL's message otherwise.
void WriteGdalTiff(const TPictureRows& picture, OutputFormat format, const WorldFile& world,
                   const std::string& description, int32_t dpi, TSafeFileStream& stream);

}  // namespace orv
