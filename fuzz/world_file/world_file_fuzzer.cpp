// The georeferencing written with a picture, for any place, zoom, size and scale that the
// command line accepts. The input is four lines: the place ("lat,lon"), the zoom level,
// the size (WxH) and the scale, each given to `orvanta capture` as its option. For what
// is accepted, the world file holds six finite numbers, the pixels are square with a size
// above 0 that is the world's width divided by its pixels, and the picture's centre lies
// on the place, inside Web Mercator's square. The world file, .prj and .aux.xml and a
// GeoTIFF of the same place (at most 64 x 64 pixels, so that each run is quick) are
// written into a temporary folder, and libtiff reads the GeoTIFF back: its size, its
// pixels and its georeferencing.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/geotiff_writer.h"
#include "capture/world_file.h"
#include "cli/command_line.h"
#include "common/bitmap24.h"
#include "common/errors.h"

namespace {

using namespace orv;
using namespace orv::cli;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Equal but for rounding, relative to `magnitude`, the largest value in the computation.
bool Near(double a, double b, double magnitude) {
  return std::fabs(a - b) <= 1e-9 * (1 + magnitude);
}

// A folder of this process's own (mkdtemp makes it 0700), removed when the process ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    FPath = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

const std::filesystem::path& Folder() {
  static const TempFolder folder;
  return folder.Path();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Check(static_cast<bool>(in));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The six numbers of a world file's text, each a finite plain decimal on its own line.
std::vector<double> WorldFileNumbers(const std::string& text) {
  Check(text.find("nan") == std::string::npos && text.find("inf") == std::string::npos);
  std::vector<double> numbers;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    Check(end != std::string::npos);
    double v = 0;
    const auto [stop, ec] = std::from_chars(text.data() + start, text.data() + end, v);
    Check(ec == std::errc() && stop == text.data() + end && std::isfinite(v));
    numbers.push_back(v);
    start = end + 1;
  }
  Check(numbers.size() == 6);
  return numbers;
}

void CheckWorld(const WorldFile& world, const Job& job, int32_t width, int32_t height) {
  // The text says what the numbers say.
  const std::vector<double> n = WorldFileNumbers(WorldFileText(world));
  const double written[6] = {world.A, world.D, world.B, world.E, world.C, world.F};
  for (int i = 0; i < 6; ++i) Check(Near(n[i], written[i], std::fabs(written[i])));
  // Square pixels, rows running south, no rotation.
  Check(n[0] > 0 && n[3] == -n[0] && n[1] == 0 && n[2] == 0);
  const double edge = MercatorX(180);  // Web Mercator's square is 2 * edge on a side
  Check(Near(world.A * 256 * std::ldexp(1.0, job.zoom) * job.scale, 2 * edge, 2 * edge));
  // The centre of the picture, halfway between its outer edges, is the place.
  const LatLon place = PlaceForWorldFile(job.place);
  const double centreX = world.C - world.A / 2 + width * world.A / 2;
  const double centreY = world.F + world.A / 2 - height * world.A / 2;
  const double magnitude = std::fabs(world.C) + std::fabs(world.F) + (width + height) * world.A;
  Check(Near(centreX, MercatorX(place.lon), magnitude) &&
        Near(centreY, MercatorY(place.lat), magnitude));
  Check(Near(std::min(std::fabs(centreX), edge), std::fabs(centreX), magnitude) &&
        Near(std::min(std::fabs(centreY), edge), std::fabs(centreY), magnitude));
}

// GeoTIFF's ModelPixelScale and ModelTiepoint tags; SaveGeoTiff has made libtiff know them.
constexpr ttag_t kPixelScaleTag = 33550;
constexpr ttag_t kTiePointsTag = 33922;

// Pixels that differ in every channel and position, so a swapped channel or row shows.
uint8_t Channel(int32_t x, int32_t y, int c) {
  return static_cast<uint8_t>(c == 0 ? x * 7 + y : c == 1 ? y * 3 : x ^ y);
}

void CheckGeoTiff(const Job& job, int32_t width, int32_t height) {
  const LatLon place = PlaceForWorldFile(job.place, "GeoTIFF file");
  const WorldFile world = ComputeWorldFile(place, job.zoom, width, height, job.scale);
  CheckWorld(world, job, width, height);
  Bitmap24 picture;
  picture.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) picture.ScanLine(y)[3 * x + c] = Channel(x, y, c);
  const std::filesystem::path file = Folder() / "map.tif";
  SaveGeoTiff(picture, world, job.place, file.string());

  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(file.c_str(), "r"), TIFFClose);
  Check(tif != nullptr);
  uint32_t w = 0, h = 0;
  Check(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h));
  Check(w == static_cast<uint32_t>(width) && h == static_cast<uint32_t>(height));
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif.get())));
  Check(row.size() == 3 * static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    Check(TIFFReadScanline(tif.get(), row.data(), static_cast<uint32_t>(y), 0) == 1);
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) Check(row[3 * x + c] == Channel(x, y, 2 - c));  // RGB
  }
  // The pixel size and the top-left corner of the top-left pixel.
  uint32_t count = 0;
  const double* scale = nullptr;
  const double* tie = nullptr;
  Check(TIFFGetField(tif.get(), kPixelScaleTag, &count, &scale) && count == 3);
  Check(scale[0] > 0 && scale[0] == world.A && scale[1] == -world.E);
  Check(TIFFGetField(tif.get(), kTiePointsTag, &count, &tie) && count == 6);
  for (int i = 0; i < 6; ++i) Check(std::isfinite(tie[i]));
  Check(tie[3] == world.C - world.A / 2 && tie[4] == world.F - world.E / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 3) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return 0;
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  fields.emplace_back(text.substr(start));
  if (!fields[3].empty() && fields[3].back() == '\n') fields[3].pop_back();

  const std::string picture = (Folder() / "map.png").string();
  CommandLine cl;
  try {
    cl = ParseCommandLine({"capture", "--place", fields[0], "--zoom", fields[1], "--size",
                           fields[2], "--scale", fields[3], "--world-file", "-o", picture});
  } catch (const EJobError&) {
    return 0;  // refused: the command line's own fuzzer checks the refusals
  }
  const Job& job = cl.job;
  // The picture in device pixels, as the runner makes it.
  const auto device = [&](int32_t side) {
    return static_cast<int32_t>(std::lround(side * job.scale));
  };
  const int32_t width = device(job.width), height = device(job.height);
  const WorldFile world =
      ComputeWorldFile(PlaceForWorldFile(job.place), job.zoom, width, height, job.scale);
  CheckWorld(world, job, width, height);
  SaveWorldFiles(job.output, world);
  Check(ReadFile(WorldFileName(job.output)) == WorldFileText(world));
  Check(ReadFile(PrjFileName(job.output)) == std::string(kWebMercatorWkt) + "\n");
  Check(ReadFile(AuxXmlFileName(job.output)) == AuxXmlText());

  CheckGeoTiff(job, std::min(width, 64), std::min(height, 64));
  return 0;
}
