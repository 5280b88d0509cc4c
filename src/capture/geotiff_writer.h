// GeoTIFF output: one file that carries its georeferencing (Web Mercator, EPSG:3857, each
// pixel an area), RGB, deflate-compressed, written strip by strip straight from the
// picture's rows (no second full-size copy) through GDAL (capture/gdal_tiff_writer.h).
// Like every save, it replaces an existing file only once it has been written completely.
#pragma once

#include <string>

#include "capture/world_file.h"
#include "common/filestream.h"
#include "common/picture_rows.h"

namespace orv {

// Writes `picture` georeferenced by `world` (the world file of the same picture). A
// non-empty `description` goes into the ImageDescription tag. Raises orv::Exception with a
// message naming the file and the reason when it cannot be written.
// A `dpi` above 0 goes into the resolution tags (dots per inch).
void SaveGeoTiff(const TPictureRows& picture, const WorldFile& world,
                 const std::string& description, const std::string& fileName, int32_t dpi = 0);

// The same into a file stream that the caller commits (GDAL seeks back to fill in its
// offsets, so a plain stream will not do).
void WriteGeoTiff(const TPictureRows& picture, const WorldFile& world,
                  const std::string& description, TSafeFileStream& stream, int32_t dpi = 0);

}  // namespace orv
