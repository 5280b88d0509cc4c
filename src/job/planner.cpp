#include "job/planner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/limits.h"
#include "job/job_error.h"
#include "job/value_text.h"

namespace orv {

namespace {

// The command line's device scales (as --scale).
constexpr double kMinScale = 1.0;
constexpr double kMaxScale = 8.0;
constexpr int32_t kMaxZoom = 20;
constexpr TCaptureRoad kRoad = TCaptureRoad::CommandLine;

std::string Text(double v, int precision) {
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

double WorldMetres() { return 2 * MercatorX(180); }
double EarthRadius() { return MercatorX(180) / std::numbers::pi; }
double LatitudeOf(double mercatorY) {
  return std::atan(std::sinh(mercatorY / EarthRadius())) * 180 / std::numbers::pi;
}
double WrapLongitude(double lon) {
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  return lon;
}

// Map pixels around the world at a zoom level.
double WorldPixels(int32_t zoom) { return 256.0 * std::ldexp(1.0, zoom); }

int32_t RoundSide(double pixels) {
  return static_cast<int32_t>(std::clamp<double>(std::lround(pixels), 1, INT32_MAX));
}

AreaPlan MakePlan(int32_t zoom, double scale, int32_t pageWidth, int32_t pageHeight,
                  LatLon centre) {
  return AreaPlan{zoom,
                  scale,
                  pageWidth,
                  pageHeight,
                  DeviceSide(pageWidth, scale),
                  DeviceSide(pageHeight, scale),
                  centre};
}

// A page of whole pixels and a scale that make exactly width x height device pixels, with
// the scale as near `wanted` as can be and the page at least minWidth x minHeight (within
// half a pixel).
std::optional<AreaPlan> ExactPage(int32_t width, int32_t height, double wanted, double minWidth,
                                  double minHeight, int32_t zoom, LatLon centre) {
  std::optional<AreaPlan> best;
  const int32_t w0 = RoundSide(width / wanted), h0 = RoundSide(height / wanted);
  for (int32_t dw = -3; dw <= 3; ++dw) {
    for (int32_t dh = -3; dh <= 3; ++dh) {
      const int32_t w = w0 + dw, h = h0 + dh;
      if (w < 1 || h < 1 || w + 0.5 < minWidth || h + 0.5 < minHeight) continue;
      // The scales at which each side rounds to the pixels asked for.
      const double lo = std::max({(width - 0.5) / w, (height - 0.5) / h, kMinScale});
      const double hi = std::min({(width + 0.5) / w, (height + 0.5) / h, kMaxScale});
      if (!(lo < hi)) continue;
      const double s = std::clamp(wanted, lo + (hi - lo) / 4, hi - (hi - lo) / 4);
      const AreaPlan plan = MakePlan(zoom, s, w, h, centre);
      if (plan.width != width || plan.height != height) continue;
      if (!best || std::fabs(s - wanted) < std::fabs(best->scale - wanted)) best = plan;
    }
  }
  return best;
}

bool Fits(const AreaPlan& plan) {
  return PictureSizeFits(plan.pageWidth, plan.pageHeight, plan.scale, kRoad);
}

// A refusal because the picture would be larger than can be captured.
class ETooLarge : public EJobError {
  using EJobError::EJobError;
};

[[noreturn]] void TooLarge(std::string_view what, const AreaPlan& plan) {
  throw ETooLarge(std::string(what) + ": " +
                  PictureTooLargeMessage(plan.pageWidth, plan.pageHeight, plan.scale, kRoad));
}

// A sheet of width x height device pixels at `scale`, on the least page that holds them; at
// the nearest scale that can be taken in parts when the page is too large for one piece.
AreaPlan SheetPlanOrRaise(std::string_view what, int32_t zoom, double scale, int32_t width,
                          int32_t height, LatLon centre, bool scaleMayMove = true) {
  const auto plan = [&](double s) {
    AreaPlan p = MakePlan(zoom, s, SheetPageSide(width, s), SheetPageSide(height, s), centre);
    p.width = width;
    p.height = height;
    return p;
  };
  const AreaPlan exact = plan(scale);
  if (Fits(exact)) return exact;
  if (scaleMayMove && !BandsPossible(scale)) {
    const AreaPlan parts = plan(NearestPartScale(scale));
    if (Fits(parts)) return parts;
  }
  TooLarge(what, exact);
}

// The scales the engine draws in parts (ratios of small whole numbers, whose parts then
// fall on whole device pixels) from `scale` down to 1% below it, nearest first: a page at
// one of them shows all of the area and a little more.
std::vector<double> PartScalesBelow(double scale) {
  std::vector<double> scales;
  for (int32_t den = 1; den <= kMaxScaleDenominator; ++den) {
    const double num = std::floor(scale * den);
    const double s = num / den;
    if (num >= den && s >= kMinScale && s <= kMaxScale && s >= scale * 0.99 && ScaleRatio(s) &&
        std::find(scales.begin(), scales.end(), s) == scales.end())
      scales.push_back(s);
  }
  std::sort(scales.begin(), scales.end(), std::greater<>());
  return scales;
}

// A plan too large to draw in one piece at its fractional scale, taken in parts instead at
// the nearest scale below that allows them: the picture is still `side` device pixels
// along the axis asked for and shows the area's centre; along that axis its page holds a
// few pixels more of the map than the area (the georeference says what it shows).
std::optional<AreaPlan> InPartsNear(const AreaPlan& plan, int32_t side, bool byWidth) {
  if (BandsPossible(plan.scale)) return std::nullopt;
  for (const double scale : PartScalesBelow(plan.scale)) {
    const int32_t page = RoundSide(side / scale);
    const AreaPlan parts = byWidth ? MakePlan(plan.zoom, scale, page, plan.pageHeight, plan.centre)
                                   : MakePlan(plan.zoom, scale, plan.pageWidth, page, plan.centre);
    if ((byWidth ? parts.width : parts.height) == side && Fits(parts)) return parts;
  }
  return std::nullopt;
}

// The picture `side` pixels along one axis (the width when byWidth) shows the area along
// it; the other side follows the area's shape.
AreaPlan PlanFromSide(std::string_view what, const GeoBox& box, int32_t side, bool byWidth) {
  const double along = byWidth ? BoxSpanX(box) : BoxSpanY(box);
  const double across = byWidth ? BoxSpanY(box) : BoxSpanX(box);
  const char* sideName = byWidth ? "wide" : "high";
  std::optional<AreaPlan> tooLarge;
  for (int32_t zoom = kMaxZoom; zoom >= 0; --zoom) {
    const int32_t page = RoundSide(along * WorldPixels(zoom));
    if (page > side) continue;  // this zoom would need a scale below 1
    const double scale = static_cast<double>(side) / page;
    // Lower zooms only need larger scales: past the largest, a sharper zoom was too large.
    if (scale > kMaxScale && tooLarge) break;
    if (scale > kMaxScale)
      throw EJobError(std::string(what) + ": the area is only " + std::to_string(page) +
                      " pixels " + sideName + " at zoom " + std::to_string(kMaxZoom) + ", so " +
                      std::to_string(side) + " pixels would need a scale of " + Text(scale, 4) +
                      " (at most " + Text(kMaxScale, 2) +
                      "); ask for fewer pixels or a larger area");
    const int32_t other = RoundSide(across * WorldPixels(zoom));
    const AreaPlan plan = byWidth ? MakePlan(zoom, scale, page, other, BoxCentre(box))
                                  : MakePlan(zoom, scale, other, page, BoxCentre(box));
    if (Fits(plan)) return plan;
    if (const std::optional<AreaPlan> parts = InPartsNear(plan, side, byWidth)) return *parts;
    if (!tooLarge) tooLarge = plan;
  }
  if (tooLarge) TooLarge(what, *tooLarge);
  throw EJobError(std::string(what) + ": the area is " +
                  std::to_string(RoundSide(along * WorldPixels(0))) + " pixels " + sideName +
                  " at zoom 0, more than the " + std::to_string(side) +
                  " pixels asked for; ask for at least that many");
}

}  // namespace

GeoBox ParseBbox(std::string_view what, std::string_view text, bool allowPoint) {
  std::vector<double> v;
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    const std::optional<double> n = ParseNumber(rest.substr(0, comma));
    if (!n) break;
    v.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (v.size() != 4 || std::count(text.begin(), text.end(), ',') != 3)
    Bad(what, text,
        "give the area as WEST,SOUTH,EAST,NORTH in decimal degrees, such as 109.4,18.2,109.6,18.3");
  const GeoBox box{v[0], v[1], v[2], v[3]};
  if (std::fabs(box.west) > 180 || std::fabs(box.east) > 180)
    Bad(what, text, "the longitudes must lie within -180 and 180");
  if (std::fabs(box.south) > kWebMercatorMaxLat || std::fabs(box.north) > kWebMercatorMaxLat)
    Bad(what, text,
        "the latitudes must lie within -85.0511 and 85.0511, where Web Mercator maps end");
  if (box.south > box.north || (box.south == box.north && !allowPoint))
    Bad(what, text, "SOUTH must lie below NORTH");
  if (box.west == box.east && !allowPoint)
    Bad(what, text, "WEST and EAST are the same: the area has no width");
  return box;
}

double BoxSpanX(const GeoBox& box) {
  const double degrees = box.east - box.west + (box.west > box.east ? 360 : 0);
  return degrees / 360;
}

double BoxSpanY(const GeoBox& box) {
  return (MercatorY(box.north) - MercatorY(box.south)) / WorldMetres();
}

LatLon BoxCentre(const GeoBox& box) {
  return {LatitudeOf((MercatorY(box.north) + MercatorY(box.south)) / 2),
          WrapLongitude(box.west + BoxSpanX(box) * 180)};
}

GeoBox GrowBox(const GeoBox& box, double fraction) {
  if (!(fraction > 0)) return box;
  GeoBox grown = box;
  const double dx = BoxSpanX(box) * fraction * 360;
  if (BoxSpanX(box) * (1 + 2 * fraction) >= 1) {
    grown.west = -180;
    grown.east = 180;
  } else {
    grown.west = WrapLongitude(box.west - dx);
    grown.east = WrapLongitude(box.east + dx);
  }
  const double maxY = MercatorY(kWebMercatorMaxLat);
  const double dy = BoxSpanY(box) * fraction * WorldMetres();
  grown.south = LatitudeOf(std::max(-maxY, MercatorY(box.south) - dy));
  grown.north = LatitudeOf(std::min(maxY, MercatorY(box.north) + dy));
  return grown;
}

Paper ParsePaper(std::string_view what, std::string_view text) {
  std::string s(Trim(text));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const struct {
    const char* name;
    Paper paper;
  } kSheets[] = {{"a6", {105, 148}},  {"a5", {148, 210}},         {"a4", {210, 297}},
                 {"a3", {297, 420}},  {"a2", {420, 594}},         {"a1", {594, 841}},
                 {"a0", {841, 1189}}, {"letter", {215.9, 279.4}}, {"legal", {215.9, 355.6}}};
  for (const auto& sheet : kSheets)
    if (s == sheet.name) return sheet.paper;
  const size_t x = s.find('x');
  if (s.ends_with("mm") && x != std::string::npos) {
    const std::optional<double> w = ParseNumber(std::string_view(s).substr(0, x));
    const std::optional<double> h =
        ParseNumber(std::string_view(s).substr(x + 1, s.size() - x - 3));
    if (w && h && *w > 0 && *h > 0 && *w <= 100000 && *h <= 100000) return {*w, *h};
  }
  Bad(what, text,
      "the paper is A6, A5, A4, A3, A2, A1, A0, letter, legal or WxHmm such as 300x200mm");
}

Pixels SheetPixels(const Paper& paper, int32_t dpi, bool landscape) {
  const auto pixels = [dpi](double mm) {
    return static_cast<int32_t>(std::clamp<double>(std::lround(mm / 25.4 * dpi), 1, INT32_MAX));
  };
  const Pixels portrait{pixels(paper.widthMm), pixels(paper.heightMm)};
  return landscape ? Pixels{portrait.height, portrait.width} : portrait;
}

int32_t DeviceSide(int32_t pageSide, double scale) {
  return static_cast<int32_t>(std::lround(pageSide * scale));
}

double SheetScale(int32_t dpi) { return std::clamp(dpi / 96.0, kMinScale, kMaxScale); }

double NearestPartScale(double scale) {
  double best = std::round(scale);
  for (int32_t den = 2; den <= kMaxScaleDenominator; ++den) {
    const double s = std::round(scale * den) / den;
    if (std::fabs(s - scale) < std::fabs(best - scale)) best = s;
  }
  return std::clamp(best, kMinScale, kMaxScale);
}

int32_t SheetPageSide(int32_t side, double scale) {
  // (The tolerance keeps a side that the scale divides exactly from growing by a pixel.)
  const auto page = std::max(static_cast<int32_t>(std::ceil(side / scale - 1e-9)), 1);
  // The engine leaves the last device pixels of a page whose side is not a whole number of
  // them unpainted (measured: 397 CSS pixels at 1.5625, 620.3 device pixels, end in a black
  // column): such a page reaches a whole device pixel beyond the sheet.
  const double device = page * scale;
  if (std::fabs(device - std::round(device)) <= 1e-9 * device || device >= side + 1) return page;
  return static_cast<int32_t>(std::ceil((side + 1) / scale - 1e-9));
}

namespace {

// The largest side up to `upTo` that the area can be planned at, or 0 when none can.
int32_t LargestSide(const GeoBox& box, int32_t upTo, bool byWidth) {
  const auto works = [&](int32_t side) {
    try {
      PlanFromSide("", box, side, byWidth);
      return true;
    } catch (const EJobError&) {
      return false;
    }
  };
  int32_t lo = 0, hi = upTo;  // works(lo) (or lo is 0), and nothing past hi is asked
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (works(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// Planned from one side; a refusal for size names the largest side that works instead.
AreaPlan PlanFromSideOrAdvise(std::string_view what, const GeoBox& box, int32_t side,
                              bool byWidth) {
  try {
    return PlanFromSide(what, box, side, byWidth);
  } catch (const ETooLarge&) {
    const int32_t largest = LargestSide(box, side - 1, byWidth);
    if (largest <= 0) throw;
    const double along = byWidth ? BoxSpanX(box) : BoxSpanY(box);
    const double across = byWidth ? BoxSpanY(box) : BoxSpanX(box);
    const int32_t other = RoundSide(side * across / along);
    const std::string size = byWidth ? std::to_string(side) + " x " + std::to_string(other)
                                     : std::to_string(other) + " x " + std::to_string(side);
    const std::string option = byWidth ? "--width " : "--height ";
    throw EJobError(std::string(what) + ": this area " + std::to_string(side) + " pixels " +
                    (byWidth ? "wide" : "high") + " is a picture of " + size +
                    " pixels, too large to capture (at most " + std::to_string(kMaxBandedWidth) +
                    " device pixels wide, " + std::to_string(kMaxBandedHeight) + " high and " +
                    std::to_string(kMaxBandedWidth) + " x " + std::to_string(kMaxBandedWidth) +
                    " in all); it can be taken up to " + std::to_string(largest) + " pixels " +
                    (byWidth ? "wide" : "high") + " (" + option + std::to_string(largest) +
                    "), or whole at a zoom of its own (--zoom)");
  }
}

}  // namespace

AreaPlan PlanArea(std::string_view what, const GeoBox& box, std::optional<int32_t> width,
                  std::optional<int32_t> height) {
  if (!height) return PlanFromSideOrAdvise(what, box, width.value_or(640), true);
  if (!width) return PlanFromSideOrAdvise(what, box, *height, false);
  // Both: the shape must be the area's, as planned from either side.
  const AreaPlan byWidth = PlanFromSide(what, box, *width, true);
  if (byWidth.height == *height) return byWidth;
  std::string alternative;
  try {
    const AreaPlan byHeight = PlanFromSide(what, box, *height, false);
    if (byHeight.width == *width) return byHeight;
    alternative = " or " + std::to_string(byHeight.width) + "x" + std::to_string(*height);
  } catch (const EJobError&) {
  }
  throw EJobError(std::string(what) + ": the area does not have the shape of " +
                  std::to_string(*width) + "x" + std::to_string(*height) + " pixels; it fits " +
                  std::to_string(*width) + "x" + std::to_string(byWidth.height) + alternative +
                  " (or give --width or --height alone)");
}

AreaPlan PlanAreaOnSheet(std::string_view what, const GeoBox& box, int32_t width, int32_t height,
                         double scale, bool scaleMayMove) {
  for (int32_t zoom = kMaxZoom; zoom >= 0; --zoom) {
    const double mw = BoxSpanX(box) * WorldPixels(zoom), mh = BoxSpanY(box) * WorldPixels(zoom);
    // Within the sheet's own pixels, not the page's fraction of a pixel beyond them.
    if (mw * scale > width + 0.5 || mh * scale > height + 0.5) continue;
    return SheetPlanOrRaise(what, zoom, scale, width, height, BoxCentre(box), scaleMayMove);
  }
  throw EJobError(std::string(what) + ": the area does not fit " + std::to_string(width) + "x" +
                  std::to_string(height) +
                  " pixels even at zoom 0; give a higher DPI or a larger paper");
}

AreaPlan PlanAreaAtScale(std::string_view what, const GeoBox& box, std::optional<int32_t> width,
                         std::optional<int32_t> height, double scale) {
  const auto page = [scale](std::optional<int32_t> side) {
    return side ? std::optional<int32_t>(RoundSide(*side / scale)) : std::nullopt;
  };
  const std::optional<int32_t> pageWidth = page(width), pageHeight = page(height);
  std::optional<AreaPlan> tooLarge;
  for (int32_t zoom = kMaxZoom; zoom >= 0; --zoom) {
    const double mw = BoxSpanX(box) * WorldPixels(zoom), mh = BoxSpanY(box) * WorldPixels(zoom);
    if ((pageWidth && mw > *pageWidth + 0.5) || (pageHeight && mh > *pageHeight + 0.5)) continue;
    const AreaPlan plan = MakePlan(zoom, scale, pageWidth.value_or(RoundSide(mw)),
                                   pageHeight.value_or(RoundSide(mh)), BoxCentre(box));
    if (Fits(plan)) return plan;
    if (!tooLarge) tooLarge = plan;
  }
  if (tooLarge) TooLarge(what, *tooLarge);
  throw EJobError(std::string(what) + ": the area does not fit " +
                  (width ? std::to_string(*width) : std::string("any width")) + " x " +
                  (height ? std::to_string(*height) : std::string("any height")) +
                  " pixels even at zoom 0");
}

AreaPlan PlanMapScale(std::string_view what, LatLon centre, double mapScale, int32_t dpi,
                      int32_t width, int32_t height) {
  // Device pixels around the world at the centre's latitude: its ground length over the
  // ground length of one printed pixel.
  const double pixelOnGround = 0.0254 / dpi * mapScale;
  const double worldDevicePixels =
      WorldMetres() * std::cos(centre.lat * std::numbers::pi / 180) / pixelOnGround;
  const double sharpest = std::floor(std::log2(worldDevicePixels / 256));
  const std::string scaleText = "1:" + Text(mapScale, 10) + " at " + std::to_string(dpi) + " dpi";
  if (!(sharpest >= 0))
    throw EJobError(std::string(what) + ": " + scaleText +
                    " draws the world smaller than zoom 0 does; give a larger map scale "
                    "(a smaller number) or a higher DPI");
  const auto zoom = static_cast<int32_t>(std::min<double>(kMaxZoom, sharpest));
  const double scale = worldDevicePixels / WorldPixels(zoom);
  if (scale > kMaxScale)
    throw EJobError(std::string(what) + ": " + scaleText + " would need zoom " +
                    std::to_string(kMaxZoom) + " at a scale of " + Text(scale, 4) + " (at most " +
                    Text(kMaxScale, 2) +
                    "); give a smaller map scale (a larger number) or a lower DPI");
  const std::optional<AreaPlan> plan = ExactPage(width, height, scale, 0, 0, zoom, centre);
  if (!plan)
    throw EJobError(std::string(what) + ": no page of whole pixels gives " + std::to_string(width) +
                    "x" + std::to_string(height) + " pixels at " + scaleText);
  if (!Fits(*plan)) TooLarge(what, *plan);
  return *plan;
}

AreaPlan PlanSheet(std::string_view what, int32_t width, int32_t height, double scale,
                   bool scaleMayMove) {
  return SheetPlanOrRaise(what, 0, scale, width, height, LatLon{0, 0}, scaleMayMove);
}

AreaPlan PlanMapScaleOnSheet(std::string_view what, LatLon centre, double mapScale, int32_t dpi,
                             int32_t width, int32_t height) {
  const double pixelOnGround = 0.0254 / dpi * mapScale;
  const double worldDevicePixels =
      WorldMetres() * std::cos(centre.lat * std::numbers::pi / 180) / pixelOnGround;
  const std::string scaleText = "1:" + Text(mapScale, 10) + " at " + std::to_string(dpi) + " dpi";
  // The zoom nearest the one that draws the map scale at the sheet's own scale, then the
  // nearest that the device scales allow.
  const double sheetZoom = std::log2(worldDevicePixels / SheetScale(dpi) / 256);
  int32_t zoom = static_cast<int32_t>(std::clamp<double>(std::round(sheetZoom), 0, kMaxZoom));
  while (zoom > 0 && worldDevicePixels / WorldPixels(zoom) < kMinScale) --zoom;
  while (zoom < kMaxZoom && worldDevicePixels / WorldPixels(zoom) > kMaxScale) ++zoom;
  const double scale = worldDevicePixels / WorldPixels(zoom);
  if (scale < kMinScale)
    throw EJobError(std::string(what) + ": " + scaleText +
                    " draws the world smaller than zoom 0 does; give a larger map scale "
                    "(a smaller number) or a higher DPI");
  if (scale > kMaxScale)
    throw EJobError(std::string(what) + ": " + scaleText + " would need zoom " +
                    std::to_string(kMaxZoom) + " at a scale of " + Text(scale, 4) + " (at most " +
                    Text(kMaxScale, 2) +
                    "); give a smaller map scale (a larger number) or a lower DPI");
  return SheetPlanOrRaise(what, zoom, scale, width, height, centre);
}

AreaPlan PlanAreaAtZoom(std::string_view what, const GeoBox& box, int32_t zoom, double scale) {
  const AreaPlan plan = MakePlan(zoom, scale, RoundSide(BoxSpanX(box) * WorldPixels(zoom)),
                                 RoundSide(BoxSpanY(box) * WorldPixels(zoom)), BoxCentre(box));
  if (Fits(plan)) return plan;
  // The sharpest zoom that fits, to say so.
  for (int32_t z = zoom - 1; z >= 0; --z) {
    const AreaPlan lower = MakePlan(z, scale, RoundSide(BoxSpanX(box) * WorldPixels(z)),
                                    RoundSide(BoxSpanY(box) * WorldPixels(z)), BoxCentre(box));
    if (Fits(lower))
      throw EJobError(std::string(what) + ": at zoom " + std::to_string(zoom) + " the area is " +
                      std::to_string(plan.width) + " x " + std::to_string(plan.height) +
                      " pixels, too large: " +
                      PictureTooLargeMessage(plan.pageWidth, plan.pageHeight, scale, kRoad) +
                      "; at zoom " + std::to_string(z) + " it is " + std::to_string(lower.width) +
                      " x " + std::to_string(lower.height) + " pixels");
  }
  TooLarge(what, plan);
}

AreaPlan PlanAreaWithin(std::string_view what, const GeoBox& box, std::optional<int32_t> width,
                        std::optional<int32_t> height, double scale) {
  if (!width && !height) width = 640;
  for (int32_t zoom = kMaxZoom; zoom >= 0; --zoom) {
    const AreaPlan plan = MakePlan(zoom, scale, RoundSide(BoxSpanX(box) * WorldPixels(zoom)),
                                   RoundSide(BoxSpanY(box) * WorldPixels(zoom)), BoxCentre(box));
    if ((width && plan.width > *width) || (height && plan.height > *height)) continue;
    if (!Fits(plan)) TooLarge(what, plan);
    return plan;
  }
  throw EJobError(std::string(what) + ": the area is larger than " +
                  (width ? std::to_string(*width) + " pixels wide" : std::string()) +
                  (width && height ? " and " : "") +
                  (height ? std::to_string(*height) + " pixels high" : std::string()) +
                  " even at zoom 0 and scale " + Text(scale, 4) + "; ask for more pixels");
}

std::string PlaceText(LatLon point) { return Fixed(point.lat, 10) + "," + Fixed(point.lon, 10); }

std::string PlanText(const AreaPlan& plan) {
  return "zoom " + std::to_string(plan.zoom) + ", scale " + Text(plan.scale, 6) + ", " +
         std::to_string(plan.width) + " x " + std::to_string(plan.height) + " pixels";
}

}  // namespace orv
