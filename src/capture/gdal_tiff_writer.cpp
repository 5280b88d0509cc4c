#include "capture/gdal_tiff_writer.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/gdal_files.h"
#include "common/errors.h"
#include "common/format.h"

namespace orv {

namespace {

constexpr int kCogTile = 512;
// Strips of about this many bytes before compression, as the GeoTIFF has always had.
constexpr size_t kStripBytes = 256 * 1024;
// GDAL's block cache: a row of tiles of the widest picture (32768 px) is 48 MiB.
constexpr int64_t kCacheBytes = int64_t{256} << 20;

void SetUpGdalOnce() {
  static std::once_flag done;
  std::call_once(done, [] {
    GDALAllRegister();
    GDALSetCacheMax64(kCacheBytes);
  });
}

// GDAL's failures on this thread, the first kept for the message.
struct TGdalErrors {
  std::string first;
};
void CPL_STDCALL Collect(CPLErr level, CPLErrorNum, const char* message) {
  auto* errors = static_cast<TGdalErrors*>(CPLGetErrorHandlerUserData());
  if (level >= CE_Failure && errors->first.empty()) errors->first = message ? message : "";
}

// While a file is written: GDAL's messages go to it, and GDAL writes no side files (.aux.xml).
class TGdalScope {
 public:
  TGdalScope() {
    CPLPushErrorHandlerEx(Collect, &FErrors);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    CPLSetThreadLocalConfigOption("CHECK_DISK_FREE_SPACE", "FALSE");
  }
  ~TGdalScope() {
    CPLSetThreadLocalConfigOption("CHECK_DISK_FREE_SPACE", nullptr);
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    CPLPopErrorHandler();
  }
  TGdalScope(const TGdalScope&) = delete;
  TGdalScope& operator=(const TGdalScope&) = delete;
  const std::string& First() const { return FErrors.first; }

 private:
  TGdalErrors FErrors;
};

struct TDatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using TDataset = std::unique_ptr<GDALDataset, TDatasetCloser>;

// The disk's refusal first (as every other writer words it), else GDAL's reason.
[[noreturn]] void Raise(const TGdalFile& file, const TGdalScope& gdal, const char* what) {
  if (const int err = file.Error())
    throw EWriteError(Format(ResStr("Cannot write file \"%s\". %s"),
                             {file.FullPath(), std::string(std::strerror(err))}));
  throw Exception("Cannot write the GeoTIFF file \"" + file.FullPath() +
                  "\": " + (gdal.First().empty() ? std::string(what) : gdal.First()));
}

// A classic TIFF file ends at 4 GiB; a picture whose pixels (and overviews) could come
// near that even compressed (deflate may grow what does not compress) is BigTIFF.
const char* BigTiff(int32_t width, int32_t height, bool overviews) {
  uint64_t raw = uint64_t{3} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (overviews) raw += raw / 3;
  return raw + raw / 64 + (uint64_t{64} << 20) >= (uint64_t{1} << 32) ? "YES" : "NO";
}

std::string Text(double v) { return CPLSPrintf("%.17g", v); }

// Where the picture lies, its density and description, as GDAL writes them into a TIFF.
void Describe(GDALDataset& ds, const WorldFile& world, const std::string& description,
              int32_t dpi) {
  // The world file names the centre of the top-left pixel; a GeoTIFF's area pixel its corner.
  double transform[6] = {world.C - world.A / 2, world.A, 0.0, world.F - world.E / 2, 0.0, world.E};
  ds.SetGeoTransform(transform);
  OGRSpatialReference mercator;
  mercator.importFromEPSG(3857);
  ds.SetSpatialRef(&mercator);
  ds.SetMetadataItem(GDALMD_AREA_OR_POINT, GDALMD_AOP_AREA);
  if (!description.empty()) ds.SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", description.c_str());
  if (dpi > 0) {
    ds.SetMetadataItem("TIFFTAG_XRESOLUTION", Text(dpi).c_str());
    ds.SetMetadataItem("TIFFTAG_YRESOLUTION", Text(dpi).c_str());
    ds.SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", "2");  // inches
  }
}

// The picture's rows into `ds`, `chunk` rows at a time, blue-green-red turned into
// red-green-blue.
bool WriteRows(const TPictureRows& picture, GDALDataset& ds, int32_t chunk) {
  const int32_t width = picture.Width(), height = picture.Height();
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  std::vector<uint8_t> scratch(rowBytes);
  std::vector<uint8_t> rgb(rowBytes * static_cast<size_t>(std::min(chunk, height)));
  for (int32_t top = 0; top < height; top += chunk) {
    const int32_t rows = std::min(chunk, height - top);
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* row = picture.Row(top + r, scratch.data());
      uint8_t* out = rgb.data() + rowBytes * static_cast<size_t>(r);
      for (size_t i = 0; i < rowBytes; i += 3) {
        out[i] = row[i + 2];
        out[i + 1] = row[i + 1];
        out[i + 2] = row[i];
      }
    }
    if (ds.RasterIO(GF_Write, 0, top, width, rows, rgb.data(), width, rows, GDT_Byte, 3, nullptr, 3,
                    static_cast<GSpacing>(rowBytes), 1, nullptr) != CE_None)
      return false;
  }
  return true;
}

// Closes the dataset, which writes what it still holds: whether all of it went in.
bool Closed(TDataset ds, const TGdalFile& file, const TGdalScope& gdal) {
  GDALClose(ds.release());
  return gdal.First().empty() && !file.Error();
}

GDALDriver& Driver(const char* name) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(name);
  if (!driver) throw Exception(std::string("GDAL has no ") + name + " driver");
  return *driver;
}

// The scratch file's compression: fast, since it is read once.
const char* ScratchCompression(GDALDriver& gtiff) {
  const char* list = gtiff.GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
  return list && std::strstr(list, "ZSTD") ? "ZSTD" : "DEFLATE";
}

void WriteStrips(const TPictureRows& picture, const WorldFile& world,
                 const std::string& description, int32_t dpi, const TGdalFile& file,
                 const TGdalScope& gdal) {
  const int32_t width = picture.Width(), height = picture.Height();
  const auto rowsPerStrip =
      static_cast<int32_t>(std::max<size_t>(1, kStripBytes / (3 * static_cast<size_t>(width))));
  CPLStringList options;
  options.SetNameValue("COMPRESS", "DEFLATE");
  options.SetNameValue("PREDICTOR", "2");
  options.SetNameValue("BLOCKYSIZE", std::to_string(rowsPerStrip).c_str());
  options.SetNameValue("INTERLEAVE", "PIXEL");
  options.SetNameValue("PHOTOMETRIC", "RGB");
  options.SetNameValue("BIGTIFF", BigTiff(width, height, false));
  TDataset ds(
      Driver("GTiff").Create(file.Name().c_str(), width, height, 3, GDT_Byte, options.List()));
  if (!ds) Raise(file, gdal, "GDAL could not start the file");
  Describe(*ds, world, description, dpi);
  if (!WriteRows(picture, *ds, rowsPerStrip)) Raise(file, gdal, "GDAL could not write a row");
  // The last strips and the directory are written on closing.
  if (!Closed(std::move(ds), file, gdal)) Raise(file, gdal, "GDAL could not finish the file");
}

void WriteCog(const TPictureRows& picture, bool jpeg, const WorldFile& world,
              const std::string& description, int32_t dpi, const TGdalFile& file,
              const TGdalScope& gdal, TSafeFileStream& stream) {
  const int32_t width = picture.Width(), height = picture.Height();
  GDALDriver& gtiff = Driver("GTiff");
  // The scratch GeoTIFF beside the target, never committed: removed when this returns.
  TSafeFileStream scratchStream(stream.FullPath());
  const TGdalFile scratchFile(scratchStream.Descriptor(), stream.FullPath());
  CPLStringList options;
  options.SetNameValue("TILED", "YES");
  options.SetNameValue("BLOCKXSIZE", std::to_string(kCogTile).c_str());
  options.SetNameValue("BLOCKYSIZE", std::to_string(kCogTile).c_str());
  options.SetNameValue("COMPRESS", ScratchCompression(gtiff));
  options.SetNameValue("ZSTD_LEVEL", "1");
  options.SetNameValue("ZLEVEL", "1");
  options.SetNameValue("INTERLEAVE", "PIXEL");
  options.SetNameValue("PHOTOMETRIC", "RGB");
  options.SetNameValue("BIGTIFF", BigTiff(width, height, true));
  TDataset scratch(
      gtiff.Create(scratchFile.Name().c_str(), width, height, 3, GDT_Byte, options.List()));
  if (!scratch) Raise(scratchFile, gdal, "GDAL could not start the scratch file");
  Describe(*scratch, world, description, dpi);
  if (!WriteRows(picture, *scratch, kCogTile))
    Raise(scratchFile, gdal, "GDAL could not write a row");
  // Halved until the smallest fits one tile.
  std::vector<int> levels;
  for (int factor = 2; std::max(width, height) > kCogTile * (factor / 2); factor *= 2)
    levels.push_back(factor);
  if (!levels.empty() &&
      GDALBuildOverviews(scratch.get(), "AVERAGE", static_cast<int>(levels.size()), levels.data(),
                         0, nullptr, nullptr, nullptr) != CE_None)
    Raise(scratchFile, gdal, "GDAL could not make the overviews");
  scratch->FlushCache();
  if (!gdal.First().empty() || scratchFile.Error())
    Raise(scratchFile, gdal, "GDAL could not finish the scratch file");

  CPLStringList cog;
  cog.SetNameValue("BLOCKSIZE", std::to_string(kCogTile).c_str());
  cog.SetNameValue("COMPRESS", jpeg ? "JPEG" : "DEFLATE");
  if (jpeg)
    cog.SetNameValue("QUALITY", std::to_string(FormatJpegQuality(OutputFormat::CogJpeg)).c_str());
  else
    cog.SetNameValue("PREDICTOR", "YES");
  cog.SetNameValue("OVERVIEWS", "FORCE_USE_EXISTING");
  cog.SetNameValue("BIGTIFF", BigTiff(width, height, true));
  TDataset out(Driver("COG").CreateCopy(file.Name().c_str(), scratch.get(), FALSE, cog.List(),
                                        nullptr, nullptr));
  if (!out) Raise(file.Error() ? file : scratchFile, gdal, "GDAL could not copy it into a COG");
  if (!Closed(std::move(out), file, gdal)) Raise(file, gdal, "GDAL could not finish the file");
}

}  // namespace

void WriteGdalTiff(const TPictureRows& picture, OutputFormat format, const WorldFile& world,
                   const std::string& description, int32_t dpi, TSafeFileStream& stream) {
  if (picture.Width() <= 0 || picture.Height() <= 0) throw Exception("The picture is empty");
  SetUpGdalOnce();
  const TGdalScope gdal;
  const TGdalFile file(stream.Descriptor(), stream.FullPath());
  if (format == OutputFormat::GeoTiff)
    WriteStrips(picture, world, description, dpi, file, gdal);
  else
    WriteCog(picture, format == OutputFormat::CogJpeg, world, description, dpi, file, gdal, stream);
}

}  // namespace orv
