#include "job/rule_book.h"

#include <charconv>
#include <cmath>

#include "capture/bmp_writer.h"
#include "capture/jpeg_writer.h"
#include "capture/world_file.h"
#include "common/limits.h"
#include "job/value_text.h"
#include "mapview/size_text.h"
#include "mapview/url_format.h"
#include "settings/app_settings.h"

namespace orv {

std::string ServiceName(Service service) { return service == Service::China ? "china" : "global"; }

namespace {

std::string SizeNames(const std::vector<std::string>& sizeList) {
  std::string names;
  std::vector<std::string> seen;
  for (const std::string& entry : sizeList) {
    const std::string name(Trim(ParseSizeText(entry).Description));
    if (name.empty() || std::find(seen.begin(), seen.end(), Lower(name)) != seen.end()) continue;
    seen.push_back(Lower(name));
    names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

constexpr double kMinScale = 1.0;
constexpr double kMaxScale = 8.0;
constexpr TCaptureRoad kRoad = TCaptureRoad::CommandLine;

int32_t PictureSide(std::string_view what, std::string_view text) {
  const std::optional<int64_t> n = ParseInteger(text);
  if (!n || *n < 1 || *n > 65536) Bad(what, text, "give a whole number of pixels from 1 to 65536");
  return static_cast<int32_t>(*n);
}

void ApplyPlan(Job& job, const AreaPlan& plan) {
  job.place = PlaceText(plan.centre);
  job.zoom = plan.zoom;
  job.scale = plan.scale;
  job.width = plan.pageWidth;
  job.height = plan.pageHeight;
}

}  // namespace

int32_t ParseDpi(std::string_view what, std::string_view text) {
  const std::optional<int64_t> dpi = ParseInteger(text);
  if (!dpi || *dpi < 1 || *dpi > 10000)
    Bad(what, text, "the DPI must be a whole number from 1 to 10000");
  return static_cast<int32_t>(*dpi);
}

namespace {
void ReadAreaOptions(const std::map<std::string, std::string>& values, bool capture, Job& job,
                     AreaOptions& area) {
  const auto has = [&](const char* name) { return values.count(name) != 0; };
  const auto opt = [&](const char* name) -> std::string_view { return values.at(name); };

  if (has("dpi")) job.dpi = ParseDpi("--dpi", opt("dpi"));
  area.landscape = has("landscape");
  if (has("paper")) {
    const Paper paper = ParsePaper("--paper", opt("paper"));
    area.paper = paper;
    if (!job.dpi)
      Bad("--paper", opt("paper"), "give the printer's resolution too, such as --dpi 300");
    area.sheet = SheetPixels(paper, job.dpi, area.landscape);
    if (has("size") || has("width") || has("height"))
      throw EJobError("--paper sets the picture's size: give no --size, --width or --height");
  } else if (area.landscape && capture) {  // a batch's paper column may take it
    throw EJobError("--landscape turns the paper: it needs --paper");
  }
  if (has("width")) area.width = PictureSide("--width", opt("width"));
  if (has("height")) area.height = PictureSide("--height", opt("height"));
  if (has("size") && (area.width || area.height))
    throw EJobError("Give --size or --width/--height, not both");
  if (has("margin")) {
    std::string_view m = Trim(opt("margin"));
    const bool percent = m.ends_with('%');
    if (percent) m.remove_suffix(1);
    const std::optional<double> v = ParseNumber(m);
    if (!v || *v < 0 || *v > (percent ? 100 : 1))
      Bad("--margin", opt("margin"),
          "give the margin around the area as a percentage of its size, such as 10%");
    area.margin = percent ? *v / 100 : *v;
  }
  if (has("name-field")) {
    area.nameField = std::string(Trim(opt("name-field")));
    if (capture || area.nameField.empty())
      Bad("--name-field", opt("name-field"),
          "names the property that names each picture of a GeoJSON batch");
  }
  if (has("bbox")) {
    area.bbox = ParseBbox("--bbox", opt("bbox"));
    if (!capture)
      throw EJobError("--bbox works with \"capture\"; a batch's job file takes a bbox column");
    for (const char* other : {"place", "zoom", "scale", "map-scale"})
      if (has(other))
        throw EJobError(std::string("--bbox sets the place, zoom and scale itself: give no --") +
                        other);
  }
  if (has("map-scale")) {
    const std::optional<double> s = ParseNumber(opt("map-scale"));
    if (!s || *s < 1 || *s > 1e9)
      Bad("--map-scale", opt("map-scale"),
          "give the map scale's denominator, such as 25000 for 1:25000");
    area.mapScale = *s;
    if (!capture)
      throw EJobError(
          "--map-scale works with \"capture\": a batch draws every page at one device scale");
    if (!job.dpi)
      Bad("--map-scale", opt("map-scale"), "give the printer's resolution, such as --dpi 300");
    for (const char* other : {"zoom", "scale"})
      if (has(other))
        throw EJobError(std::string("--map-scale sets the zoom and scale itself: give no --") +
                        other);
  }
  if (!capture) {
    // A batch's pages: the sheet, else the size along one side.
    if (area.sheet || area.width || area.height) {
      if (area.sheet || (area.width && area.height)) {
        const Pixels p = area.sheet.value_or(Pixels{*area.width, *area.height});
        job.width = std::max<int32_t>(1, static_cast<int32_t>(std::lround(p.width / job.scale)));
        job.height = std::max<int32_t>(1, static_cast<int32_t>(std::lround(p.height / job.scale)));
      } else if (area.width) {
        job.width =
            std::max<int32_t>(1, static_cast<int32_t>(std::lround(*area.width / job.scale)));
      } else {
        job.height =
            std::max<int32_t>(1, static_cast<int32_t>(std::lround(*area.height / job.scale)));
      }
    }
    return;
  }

  // The picture's pixels asked for: the sheet, --size (its pixels at scale 1), or one side.
  std::optional<int32_t> width = area.width, height = area.height;
  if (area.sheet) {
    width = area.sheet->width;
    height = area.sheet->height;
  } else if (has("size")) {
    width = job.width;
    height = job.height;
  }
  if (area.margin > 0 && !area.bbox)
    throw EJobError("--margin grows an area: give --bbox (or a batch of areas)");
  if (area.bbox) {
    const GeoBox box = GrowBox(*area.bbox, area.margin);
    const AreaPlan plan = area.sheet ? PlanAreaOnSheet("--bbox with --paper", box, *width, *height)
                                     : PlanArea("--bbox", box, width, height);
    ApplyPlan(job, plan);
    area.planText = PlanText(plan);
  } else if (area.mapScale > 0) {
    if (!width || !height)
      throw EJobError("--map-scale needs the picture's size: --paper or --size");
    LatLon centre{};
    try {
      centre = PlaceForWorldFile(job.place, "map scale");
    } catch (const Exception& e) {
      Bad("--map-scale with --place", job.place, e.Message());
    }
    const AreaPlan plan =
        PlanMapScale("--map-scale", centre, area.mapScale, job.dpi, *width, *height);
    ApplyPlan(job, plan);
    area.planText = PlanText(plan);
  } else if (area.sheet) {
    if (has("scale"))
      throw EJobError(
          "--paper sets the picture's pixels; to have the scale follow, give --bbox or "
          "--map-scale");
    job.width = area.sheet->width;
    job.height = area.sheet->height;
  } else if (area.width || area.height) {
    job.width = area.width.value_or(job.width);
    job.height = area.height.value_or(job.height);
  }
}

}  // namespace

void ApplyAreaOptions(const std::map<std::string, std::string>& values, bool single, Job& job,
                      AreaOptions& area) {
  ReadAreaOptions(values, single, job, area);
  // A sheet or a side given here has not met the size limits yet.
  if (!PictureSizeFits(job.width, job.height, job.scale, TCaptureRoad::CommandLine))
    throw EJobError(
        (area.sheet ? std::string("--paper") : std::string("--width/--height")) + ": " +
        PictureTooLargeMessage(job.width, job.height, job.scale, TCaptureRoad::CommandLine));
}

std::string PlanBatchArea(std::string_view what, Job& job, const GeoBox& box,
                          const AreaOptions& area, std::optional<Pixels> sheet,
                          std::optional<Pixels> size) {
  std::optional<int32_t> width, height;
  if (sheet) size = sheet;
  if (size) {
    width = size->width;
    height = size->height;
  } else if (area.width || area.height) {
    width = area.width;
    height = area.height;
  } else {
    width = DeviceSide(job.width, job.scale);
  }
  // A line along a parallel or a meridian has no height or width of its own.
  if (BoxSpanY(box) == 0 && !height) height = DeviceSide(job.height, job.scale);
  if (BoxSpanX(box) == 0 && !width) width = DeviceSide(job.width, job.scale);
  const GeoBox grown = GrowBox(box, area.margin);
  AreaPlan plan;
  if (BoxSpanX(box) == 0 && BoxSpanY(box) == 0) {
    // A point: centred at the command line's zoom, at the picture's size.
    plan.zoom = job.zoom;
    plan.scale = job.scale;
    plan.pageWidth =
        width ? std::max(1, static_cast<int32_t>(std::lround(*width / job.scale))) : job.width;
    plan.pageHeight =
        height ? std::max(1, static_cast<int32_t>(std::lround(*height / job.scale))) : job.height;
    plan.width = DeviceSide(plan.pageWidth, plan.scale);
    plan.height = DeviceSide(plan.pageHeight, plan.scale);
    plan.centre = BoxCentre(box);
    if (!PictureSizeFits(plan.pageWidth, plan.pageHeight, plan.scale, TCaptureRoad::CommandLine))
      throw EJobError(std::string(what) + ": " +
                      PictureTooLargeMessage(plan.pageWidth, plan.pageHeight, plan.scale,
                                             TCaptureRoad::CommandLine));
  } else {
    plan = PlanAreaAtScale(what, grown, width, height, job.scale);
  }
  ApplyPlan(job, plan);
  return PlanText(plan);
}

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
      return {static_cast<int32_t>(*w), static_cast<int32_t>(*h)};
    }
  }
  // A name of the size list; a name that stands for several sizes is refused.
  const std::string wanted = Lower(t);
  for (const std::string& entry : sizeList) {
    const SizeText parsed = ParseSizeText(entry);
    if (wanted.empty() || Lower(Trim(parsed.Description)) != wanted) continue;
    if (size && (size->width != parsed.Width || size->height != parsed.Height))
      Bad(what, text, "this name stands for several sizes; give the size as WxH");
    size = PictureSize{parsed.Width, parsed.Height};
  }
  if (!size)
    Bad(what, text,
        "give the size as WxH (such as 1920x1080) or as one of the names " + SizeNames(sizeList));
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
  Bad(what, text, "the format must be png, jpg-high, jpg-middle, jpg-low, bmp or geotiff");
}

void CheckUrlTemplate(std::string_view what, std::string_view text) {
  std::string a, b;
  try {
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

OutputChoice ChooseOutput(std::string_view what, const std::string& name,
                          std::optional<OutputFormat> format) {
  if (name.empty()) Bad(what, name, "the output name is empty");
  if (name.back() == '/') Bad(what, name, "the output names a folder, not a file");
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  std::optional<OutputFormat> byExtension;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string ext = Lower(name.substr(dot));
    if (ext == ".png") byExtension = OutputFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") byExtension = OutputFormat::JpegHigh;
    if (ext == ".bmp") byExtension = OutputFormat::Bmp;
    if (ext == ".tif" || ext == ".tiff") byExtension = OutputFormat::GeoTiff;
  }
  if (!format) {
    if (byExtension) return {name, *byExtension};
    return {name + ".png", OutputFormat::Png};
  }
  if (!byExtension) return {name + FormatExtension(*format), *format};
  if (FormatExtension(*byExtension) != FormatExtension(*format))
    Bad(what, name,
        "the extension does not fit --format " + Lower(FormatExtension(*format)).substr(1));
  return {name, *format};
}

void CheckGeoTiffPlace(std::string_view what, const Job& job) {
  if (job.format != OutputFormat::GeoTiff) return;
  try {
    PlaceForWorldFile(job.place, "GeoTIFF file");
  } catch (const Exception& e) {
    throw EJobError(std::string(what) + ": " + e.Message());
  }
}

void CheckFormatLimits(std::string_view what, const Job& job) {
  // The picture has the page's device pixels.
  const auto device = [&](int32_t side) {
    return static_cast<int32_t>(std::min<double>(std::lround(side * job.scale), INT32_MAX));
  };
  const int32_t width = device(job.width), height = device(job.height);
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  switch (job.format) {
    case OutputFormat::JpegHigh:
    case OutputFormat::JpegMiddle:
    case OutputFormat::JpegLow:
      if (std::max(width, height) > kMaxJpegSide)
        throw EJobError(std::string(what) + ": a JPEG picture is at most " +
                        std::to_string(kMaxJpegSide) + " pixels on a side, not " + size +
                        "; write PNG or GeoTIFF");
      return;
    case OutputFormat::Bmp:
      if (!BmpFileSize(width, height))
        throw EJobError(std::string(what) +
                        ": a BMP file holds at most 4 GiB of pixels, "
                        "not " +
                        size + "; write PNG or GeoTIFF");
      return;
    default:
      return;
  }
}

}  // namespace orv
