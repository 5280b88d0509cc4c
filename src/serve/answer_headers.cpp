/*
 * Builds the HTTP headers that go out with a finished picture. The output file's extension decides
 * the media type and the suggested name, while the job supplies zoom, scale and device size. The
 * extent and its CRS are added only when the place parses as a coordinate pair, so a client must
 * expect answers without them.
 */
#include "serve/answer_headers.h"

#include <QString>
#include <cmath>
#include <filesystem>

#include "capture/world_file.h"

namespace orv::serve {

namespace {

// Fifteen significant digits keep a coordinate such as 20037508.3427892 to seven decimals, and 'g'
// drops trailing zeros, so a scale of 2 prints as "2".
std::string Number(double v) { return QString::number(v, 'g', 15).toStdString(); }

std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::string ContentTypeOf(const std::string& fileName) {
  const std::string ext = LowerExtension(fileName);
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".tif" || ext == ".tiff") return "image/tiff";
  if (ext == ".pdf") return "application/pdf";
  return "application/octet-stream";
}

Headers PictureHeaders(const Job& job, const std::string& fileName) {
  Headers h;
  h.emplace_back("Content-Type", ContentTypeOf(fileName));
  // Only the extension comes from the file name, so the folder the picture was written in does not
  // reach the client.
  h.emplace_back("Content-Disposition", "inline; filename=\"map" + LowerExtension(fileName) + "\"");
  h.emplace_back("X-Orvanta-Zoom", std::to_string(job.zoom));
  h.emplace_back("X-Orvanta-Scale", Number(job.scale));
  // Rounded, not cut: 333 wide at scale 1.5 is 499.5 and becomes 500.
  const int64_t deviceWidth = std::lround(job.width * job.scale);
  const int64_t deviceHeight = std::lround(job.height * job.scale);
  h.emplace_back("X-Orvanta-Size",
                 std::to_string(deviceWidth) + "x" + std::to_string(deviceHeight));
  if (const std::optional<LatLon> centre = ParseLatLon(job.place)) {
    const WorldFile w = ComputeWorldFile(*centre, job.zoom, static_cast<int32_t>(deviceWidth),
                                         static_cast<int32_t>(deviceHeight), job.scale);
    // The outer edges of the picture, from the centres of its corner pixels.
    const double west = w.C - w.A / 2;
    // E is negative in a north-up world file, so taking half of it away moves north, and adding it
    // per row below moves south.
    const double north = w.F - w.E / 2;
    const double east = west + w.A * static_cast<double>(deviceWidth);
    const double south = north + w.E * static_cast<double>(deviceHeight);
    h.emplace_back("X-Orvanta-Extent",
                   Number(west) + "," + Number(south) + "," + Number(east) + "," + Number(north));
    h.emplace_back("X-Orvanta-CRS", "EPSG:3857");
  }
  return h;
}

}  // namespace orv::serve
