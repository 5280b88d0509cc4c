#include "capture/geotiff_writer.h"

#include <geotiff.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "common/errors.h"
#include "common/filestream.h"

namespace orv {

namespace {
// Strips of about this many bytes before compression: large enough for deflate to work
// well, small enough that libtiff's one strip buffer stays small.
constexpr size_t kStripBytes = 256 * 1024;

// libtiff writes through these procedures into our safe stream, so the file goes to a
// temporary beside the target and is renamed only when complete. An exception must not
// pass through libtiff's C frames: it is kept here and raised once libtiff has returned.
struct TiffOutput {
  TSafeFileStream& stream;
  std::exception_ptr error;
  std::string libtiffMessage;
};

TiffOutput& Out(thandle_t handle) { return *static_cast<TiffOutput*>(handle); }

tmsize_t ReadProc(thandle_t, void*, tmsize_t) { return -1; }  // written only

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size) {
  TiffOutput& out = Out(handle);
  if (out.error) return -1;
  try {
    out.stream.WriteBuffer(data, static_cast<size_t>(size));
    return size;
  } catch (...) {
    out.error = std::current_exception();
    return -1;
  }
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  TiffOutput& out = Out(handle);
  if (out.error) return static_cast<toff_t>(-1);
  const uint64_t base = whence == SEEK_CUR   ? out.stream.Position()
                        : whence == SEEK_END ? out.stream.Size()
                                             : 0;
  try {
    out.stream.Seek(base + offset);
    return out.stream.Position();
  } catch (...) {
    out.error = std::current_exception();
    return static_cast<toff_t>(-1);
  }
}

int CloseProc(thandle_t) { return 0; }  // the stream commits or discards
toff_t SizeProc(thandle_t handle) { return Out(handle).stream.Size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages go to the save's error instead of standard error.
int ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto& out = *static_cast<TiffOutput*>(user);
  if (out.libtiffMessage.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    out.libtiffMessage = std::string(module ? module : "libtiff") + ": " + text;
  }
  return 1;
}
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
}  // namespace

void SaveGeoTiff(const TPictureRows& picture, const WorldFile& world,
                 const std::string& description, const std::string& fileName, int32_t dpi) {
  if (picture.Width() <= 0 || picture.Height() <= 0) throw Exception("The picture is empty");
  TSafeFileStream stream(fileName);
  WriteGeoTiff(picture, world, description, stream, dpi);
  stream.Commit();
}

void WriteGeoTiff(const TPictureRows& picture, const WorldFile& world,
                  const std::string& description, TSafeFileStream& stream, int32_t dpi) {
  const int32_t width = picture.Width(), height = picture.Height();
  if (width <= 0 || height <= 0) throw Exception("The picture is empty");
  // Makes libtiff know the GeoTIFF tags; registers them once for the process.
  static std::once_flag tagsKnown;
  std::call_once(tagsKnown, XTIFFInitialize);

  TiffOutput out{stream, nullptr, {}};
  const auto fail = [&](const char* what) {
    if (out.error) std::rethrow_exception(out.error);
    throw Exception("Cannot write the GeoTIFF file \"" + stream.FullPath() +
                    "\": " + (out.libtiffMessage.empty() ? std::string(what) : out.libtiffMessage));
  };
  const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorHandler, &out);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningHandler, &out);
  // A classic TIFF file ends at 4 GiB; a picture whose pixels could come near that even
  // compressed (deflate may grow what does not compress) is written as BigTIFF.
  const uint64_t rawBytes =
      uint64_t{3} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const bool big = rawBytes + rawBytes / 64 + (uint64_t{64} << 20) >= (uint64_t{1} << 32);
  std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFClientOpenExt(stream.FullPath().c_str(), big ? "w8" : "w", &out, ReadProc, WriteProc,
                        SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
  if (!tif) fail("libtiff could not start the file");
  TIFF* t = tif.get();

  const uint32_t rowsPerStrip =
      static_cast<uint32_t>(std::max<size_t>(1, kStripBytes / (3 * static_cast<size_t>(width))));
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (ok && dpi > 0)
    ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dpi)) &&
         TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dpi)) &&
         TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (ok && !description.empty())
    ok = TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  // The world file names the centre of the top-left pixel; the tie point of an area pixel
  // is its top-left corner.
  double scale[3] = {world.A, -world.E, 0.0};
  double tiePoint[6] = {0.0, 0.0, 0.0, world.C - world.A / 2, world.F - world.E / 2, 0.0};
  ok = ok && TIFFSetField(t, TIFFTAG_GEOPIXELSCALE, 3, scale) &&
       TIFFSetField(t, TIFFTAG_GEOTIEPOINTS, 6, tiePoint);
  if (!ok) fail("libtiff refused a tag");
  {
    GTIF* keys = GTIFNew(t);
    if (!keys) fail("libgeotiff could not start the keys");
    ok = GTIFKeySet(keys, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected) &&
         GTIFKeySet(keys, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea) &&
         GTIFKeySet(keys, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, 3857) &&
         GTIFKeySet(keys, GTCitationGeoKey, TYPE_ASCII, 0, "WGS 84 / Pseudo-Mercator") &&
         GTIFWriteKeys(keys);
    GTIFFree(keys);
    if (!ok) fail("libgeotiff refused a key");
  }

  // One row at a time, blue-green-red turned into red-green-blue in a row buffer.
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  std::vector<uint8_t> scratch(rowBytes), rgb(rowBytes);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture.Row(y, scratch.data());
    for (size_t i = 0; i < rowBytes; i += 3) {
      rgb[i] = row[i + 2];
      rgb[i + 1] = row[i + 1];
      rgb[i + 2] = row[i];
    }
    if (TIFFWriteScanline(t, rgb.data(), static_cast<uint32_t>(y), 0) < 0)
      fail("libtiff could not write a row");
  }
  // TIFFClose cannot report a failure: the last strip and the directory are written here.
  if (!TIFFFlush(t) || out.error) fail("libtiff could not finish the file");
  tif.reset();
  if (out.error) std::rethrow_exception(out.error);
}

}  // namespace orv
