/*
 * Writes a picture as a strip GeoTIFF, either to a named file or into a stream that its caller
 * commits.
 */
#include "capture/geotiff_writer.h"

#include "capture/gdal_tiff_writer.h"
#include "common/errors.h"

namespace orv {

void SaveGeoTiff(const TPictureRows& picture, const WorldFile& world,
                 const std::string& description, const std::string& fileName, int32_t dpi) {
  // Checked before the stream is opened, so an empty picture raises without touching the target.
  if (picture.Width() <= 0 || picture.Height() <= 0) throw Exception("The picture is empty");
  TSafeFileStream stream(fileName);
  WriteGeoTiff(picture, world, description, stream, dpi);
  // An exception from the writing skips this, leaving the file uncommitted.
  stream.Commit();
}

void WriteGeoTiff(const TPictureRows& picture, const WorldFile& world,
                  const std::string& description, TSafeFileStream& stream, int32_t dpi) {
  WriteGdalTiff(picture, OutputFormat::GeoTiff, world, description, dpi, stream);
}

}  // namespace orv
