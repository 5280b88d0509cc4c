/*
 * Turns the text values of a job into typed ones and refuses those that are out of range or do not
 * fit together. The parsing functions take `what`, the name a message gives the value, and hand a
 * bad value to Bad together with a hint on what to give instead. ParsePictureSize needs the scale
 * beforehand, because the size limit depends on it. CheckGeoTiffPlace and CheckFormatLimits read a
 * Job instead of text, so its format, place, size and scale must be filled in before they run.
 */
#include "job/field_rules.h"

#include <charconv>
#include <cmath>

#include "capture/bmp_writer.h"
#include "capture/jpeg_writer.h"
#include "capture/world_file.h"
#include "common/limits.h"
#include "common/quoted_input.h"
#include "job/value_text.h"
#include "mapview/size_text.h"
#include "mapview/url_format.h"
#include "settings/app_settings.h"

namespace orv {

// Gives back the same words that ParseService accepts; any value other than China reads as
// "global".
std::string ServiceName(Service service) { return service == Service::China ? "china" : "global"; }

// An explicit picture width wins; zero or less means none was set, and the width then follows from
// the page's width and scale.
int32_t PictureWidth(const Job& job) {
  return job.pictureWidth > 0 ? job.pictureWidth : DeviceSide(job.width, job.scale);
}
int32_t PictureHeight(const Job& job) {
  return job.pictureHeight > 0 ? job.pictureHeight : DeviceSide(job.height, job.scale);
}

namespace {

// Builds the list of names for the message in ParsePictureSize. Names are compared without regard
// to case, as the lookup there does, and the first spelling is shown: "HD" and "hd" give one "HD".
// Entries without a name are left out.
std::string SizeNames(const std::vector<std::string>& sizeList) {
  std::string names;
  std::vector<std::string> seen;
  for (const std::string& entry : sizeList) {
    const std::string name(Trim(ParseSizeText(entry).Description));
    if (name.empty() || std::find(seen.begin(), seen.end(), Lower(name)) != seen.end()) continue;
    seen.push_back(Lower(name));
    names += (names.empty() ? "" : ", ") + ShortInput(name);
  }
  return names;
}

// Shared by the limit check and the message that explains it, so that both speak of the same
// limit.
constexpr TCaptureRoad kRoad = TCaptureRoad::CommandLine;

}  // namespace

int32_t ParsePictureSide(std::string_view what, std::string_view text) {
  const std::optional<int64_t> n = ParseInteger(text);
  if (!n || *n < 1 || *n > 65536) Bad(what, text, "give a whole number of pixels from 1 to 65536");
  // Dereferencing relies on Bad not returning; the range check above also makes the narrowing from
  // 64 bits lossless.
  return static_cast<int32_t>(*n);
}

int32_t ParseDpi(std::string_view what, std::string_view text) {
  const std::optional<int64_t> dpi = ParseInteger(text);
  if (!dpi || *dpi < 1 || *dpi > 10000)
    Bad(what, text, "the DPI must be a whole number from 1 to 10000");
  return static_cast<int32_t>(*dpi);
}

// Built at the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<std::string>& BuiltInSizeList() {
  // The window's list of sizes, the same names.
  static const std::vector<std::string> list(std::begin(kImageSizePresets),
                                             std::end(kImageSizePresets));
  return list;
}

int32_t ParseZoom(std::string_view what, std::string_view text) {
  const std::optional<int64_t> zoom = ParseInteger(text);
  if (!zoom || *zoom < 0 || *zoom > 20)
    Bad(what, text, "the zoom level must be a whole number from 0 to 20");
  return static_cast<int32_t>(*zoom);
}

Service ParseService(std::string_view what, std::string_view text) {
  const std::string s = Lower(Trim(text));
  if (s == "china") return Service::China;
  if (s == "global") return Service::Global;
  Bad(what, text, "the service must be china or global");
}

// Tries WxH first, then the names in the size list. "1920x1080" splits at the first x, X or * into
// 1920 and 1080. When either side is not a whole number, as in "1x2x3" with its rest "2x3", the
// text is looked up as a name, so a name may itself contain an x.
PictureSize ParsePictureSize(std::string_view what, std::string_view text,
                             const std::vector<std::string>& sizeList, double scale) {
  const std::string_view t = Trim(text);
  std::optional<PictureSize> size;
  const size_t sep = t.find_first_of("xX*");
  if (sep != std::string_view::npos) {
    const std::optional<int64_t> w = ParseInteger(t.substr(0, sep));
    const std::optional<int64_t> h = ParseInteger(t.substr(sep + 1));
    if (w && h) {
      if (*w < 1 || *h < 1) Bad(what, text, "the width and the height must be at least 1 pixel");
      if (!PictureSizeFits(*w, *h, scale, kRoad))
        Bad(what, text, PictureTooLargeMessage(*w, *h, scale, kRoad));
      // The 64-bit numbers are narrowed only after the limit check, which sees them at full width.
      return {static_cast<int32_t>(*w), static_cast<int32_t>(*h)};
    }
  }
  // A name of the size list; a name that stands for several sizes is refused.
  const std::string wanted = Lower(t);
  // The loop runs on past a match, since a later entry may give the same name another size.
  for (const std::string& entry : sizeList) {
    const SizeText parsed = ParseSizeText(entry);
    // Without the test for empty text, blank input would match an entry that has no name.
    if (wanted.empty() || Lower(Trim(parsed.Description)) != wanted) continue;
    // The same name listed twice with equal sizes is no conflict.
    if (size && (size->width != parsed.Width || size->height != parsed.Height))
      Bad(what, text, "this name stands for several sizes; give the size as WxH");
    size = PictureSize{parsed.Width, parsed.Height};
  }
  if (!size)
    Bad(what, text,
        "give the size as WxH (such as 1920x1080) or as one of the names " + SizeNames(sizeList));
  // Entries of the list are not checked while searching, so the chosen one must pass the same
  // limits as a typed size.
  if (size->width < 1 || size->height < 1)
    Bad(what, text, "the width and the height must be at least 1 pixel");
  if (!PictureSizeFits(size->width, size->height, scale, kRoad))
    Bad(what, text, PictureTooLargeMessage(size->width, size->height, scale, kRoad));
  return *size;
}

OutputFormat ParseFormat(std::string_view what, std::string_view text) {
  const std::string s = Lower(Trim(text));
  if (s == "png") return OutputFormat::Png;
  if (s == "jpg-high") return OutputFormat::JpegHigh;
  if (s == "jpg-middle") return OutputFormat::JpegMiddle;
  if (s == "jpg-low") return OutputFormat::JpegLow;
  if (s == "bmp") return OutputFormat::Bmp;
  if (s == "geotiff") return OutputFormat::GeoTiff;
  if (s == "pdf") return OutputFormat::Pdf;
  if (s == "pdf-jpg-high") return OutputFormat::PdfJpegHigh;
  if (s == "pdf-jpg-middle") return OutputFormat::PdfJpegMiddle;
  if (s == "pdf-jpg-low") return OutputFormat::PdfJpegLow;
  if (s == "cog") return OutputFormat::Cog;
  if (s == "cog-jpg") return OutputFormat::CogJpeg;
  Bad(what, text,
      "the format must be png, jpg-high, jpg-middle, jpg-low, bmp, geotiff, cog, cog-jpg, pdf, "
      "pdf-jpg-high, pdf-jpg-middle or pdf-jpg-low");
}

void CheckUrlTemplate(std::string_view what, std::string_view text) {
  std::string a, b;
  try {
    // Both calls use the same zoom level, so only the place can make the results differ.
    a = FormatMapUrl(text, "a", 1);
    b = FormatMapUrl(text, "b", 1);
  } catch (const Exception& e) {
    Bad(what, text,
        e.Message() +
            " (the template takes a %s where the place goes and a %d for the zoom level)");
  }
  // Two places giving the same URL means the template has no %s for the place.
  if (a == b) Bad(what, text, "the template needs a %s where the place goes");
}

// Settles the file name and format together. Without a format, a known extension decides and
// anything else gets ".png" appended: "map.v2" becomes "map.v2.png". With a format, an unknown or
// absent extension gets the format's own appended, while a known one must agree with it.
OutputChoice ChooseOutput(std::string_view what, const std::string& name,
                          std::optional<OutputFormat> format) {
  if (name.empty()) Bad(what, name, "the output name is empty");
  const size_t slash = name.find_last_of('/');
  // "dir/", "." and "sub/.." are folders: an extension added would make a hidden "..png".
  const std::string_view last =
      std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.empty() || last == "." || last == "..")
    Bad(what, name, "the output names a folder, not a file");
  const size_t dot = name.find_last_of('.');
  std::optional<OutputFormat> byExtension;
  // A dot before the last slash belongs to a folder: "out.d/map" has no extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string ext = Lower(name.substr(dot));
    if (ext == ".png") byExtension = OutputFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") byExtension = OutputFormat::JpegHigh;
    if (ext == ".bmp") byExtension = OutputFormat::Bmp;
    if (ext == ".tif" || ext == ".tiff") byExtension = OutputFormat::GeoTiff;
    if (ext == ".pdf") byExtension = OutputFormat::Pdf;
  }
  if (!format) {
    if (byExtension) return {name, *byExtension};
    return {name + ".png", OutputFormat::Png};
  }
  if (!byExtension) return {name + FormatExtension(*format), *format};
  // Extensions are compared, not formats, so a format that shares its extension with another keeps
  // the quality asked for.
  if (FormatExtension(*byExtension) != FormatExtension(*format))
    Bad(what, name,
        "the extension does not fit --format " + Lower(FormatExtension(*format)).substr(1));
  return {name, *format};
}

void CheckGeoTiffPlace(std::string_view what, const Job& job) {
  if (!IsGeoTiffFormat(job.format)) return;
  try {
    // Called only for the exception it raises on an unusable place; the result is dropped.
    PlaceForWorldFile(job.place, "GeoTIFF file");
  } catch (const Exception& e) {
    throw EJobError(std::string(what) + ": " + e.Message());
  }
}

void CheckFormatLimits(std::string_view what, const Job& job) {
  // The picture has the page's device pixels.
  const auto device = [&](int32_t side) {
    // The cap keeps a huge product within int32_t before the cast; a side of 1000 at scale 1.5
    // gives 1500.
    return static_cast<int32_t>(std::min<double>(std::lround(side * job.scale), INT32_MAX));
  };
  const int32_t width = device(job.width), height = device(job.height);
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  switch (job.format) {
    case OutputFormat::JpegHigh:
    case OutputFormat::JpegMiddle:
    case OutputFormat::JpegLow:
    case OutputFormat::PdfJpegHigh:
    case OutputFormat::PdfJpegMiddle:
    case OutputFormat::PdfJpegLow:
      // A PDF with JPEG pictures is bound by the same side limit, hence the different advice for
      // it.
      if (std::max(width, height) > kMaxJpegSide)
        throw EJobError(
            std::string(what) + ": a JPEG picture is at most " + std::to_string(kMaxJpegSide) +
            " pixels on a side, not " + size +
            (IsPdfFormat(job.format) ? "; write a lossless PDF (pdf)" : "; write PNG or GeoTIFF"));
      return;
    case OutputFormat::Bmp:
      // An empty result means that the file size cannot be expressed in a BMP.
      if (!BmpFileSize(width, height))
        throw EJobError(std::string(what) +
                        ": a BMP file holds at most 4 GiB of pixels, "
                        "not " +
                        size + "; write PNG or GeoTIFF");
      return;
    // The remaining formats get no size check here.
    default:
      return;
  }
}

}  // namespace orv
