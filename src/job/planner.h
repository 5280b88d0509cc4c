// Pictures planned from an area, a sheet of paper or a map scale instead of a zoom level:
// which whole zoom level and which device scale give a picture of exactly the asked pixels
// that shows exactly the area of the service's Web Mercator map. Pure arithmetic, no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/world_file.h"

namespace orv {

// An area in degrees (WGS 84). west > east: the area crosses the antimeridian.
struct GeoBox {
  double west = 0, south = 0, east = 0, north = 0;
};

// "WEST,SOUTH,EAST,NORTH". Raises EJobError starting with `what` for anything
// else, for latitudes beyond Web Mercator's 85.0511 degrees and for south above north.
// With `allowPoint` a box without width or height (a point, a line) is taken too: a
// batch gives it the shape of its size.
GeoBox ParseBbox(std::string_view what, std::string_view text, bool allowPoint = false);

// The area's width and height in Web Mercator, as fractions of the world (0..1).
double BoxSpanX(const GeoBox& box);
double BoxSpanY(const GeoBox& box);
// The point at the area's centre on the Web Mercator map (not the middle latitude), with
// the longitude brought into -180..180.
LatLon BoxCentre(const GeoBox& box);
// The area grown by `fraction` of its width and height on every side, in Web Mercator;
// the latitudes stay within Web Mercator's.
GeoBox GrowBox(const GeoBox& box, double fraction);

// A sheet of paper in millimetres, portrait.
struct Paper {
  double widthMm = 0, heightMm = 0;
};
// A6, A5, A4, A3, A2, A1, A0, letter, legal (case ignored) or "WxHmm" such as "300x200mm".
Paper ParsePaper(std::string_view what, std::string_view text);
// The sheet's pixels at `dpi`, turned when `landscape`.
struct Pixels {
  int32_t width = 0, height = 0;
};
Pixels SheetPixels(const Paper& paper, int32_t dpi, bool landscape);

// The device scale a sheet printed at `dpi` is drawn at: dpi/96 device pixels per CSS pixel,
// so that the page is laid out at the sheet's size (96 CSS pixels an inch) and a 96 pixel
// square prints one inch wide. Below 96 dpi a sheet is laid out at its dots (scale 1, so it
// prints larger than life), above 768 dpi at scale 8 (smaller). The usual DPIs (150, 200,
// 300, 600) give a ratio p/q with q <= 64 (300 dpi: 25/8), whose pages are taken in parts
// when large; a sheet at any other DPI that is too large for one piece is drawn at the
// nearest such ratio instead (NearestPartScale).
double SheetScale(int32_t dpi);
// The ratio p/q with q <= 64 nearest `scale`, whose pages can be taken in parts: within
// 1/4096 of most scales, and at worst 1/128 (just above a whole number: 1.01 gives 1).
double NearestPartScale(double scale);
// The page side (CSS pixels) that holds `side` device pixels of a sheet at `scale`: the
// least whose device pixels reach them, drawn whole (a page of a fractional number of
// device pixels reaches one beyond them). The picture keeps the sheet's pixels exactly and
// leaves out what the page holds beyond them (right and bottom, at most a CSS pixel and a
// device pixel).
int32_t SheetPageSide(int32_t side, double scale);

// The page to load and the scale to draw it at: the picture is width x height pixels.
struct AreaPlan {
  int32_t zoom = 0;
  double scale = 1.0;
  int32_t pageWidth = 0, pageHeight = 0;  // in the page's own (CSS) pixels
  // The picture: the page times the scale, rounded; a sheet's pixels, which may be up to a
  // CSS pixel fewer (see SheetPageSide).
  int32_t width = 0, height = 0;
  LatLon centre{0, 0};
};

// The device pixels of a page side at a scale, as the capture makes them.
int32_t DeviceSide(int32_t pageSide, double scale);

// The picture shows exactly the area (within half a pixel at each edge; a picture too large
// for one piece at its fractional scale is taken in parts at the nearest scale that allows
// them, and then shows a few pixels more of the map along one side). Given one side,
// the other follows the area's shape; given both, they must fit the shape (EJobError
// naming the size that would). The zoom is the sharpest whole level at which the area at a
// scale of at least 1 stays within the size limits. Raises EJobError starting with
// `what`.
AreaPlan PlanArea(std::string_view what, const GeoBox& box, std::optional<int32_t> width,
                  std::optional<int32_t> height);

// A sheet of width x height pixels drawn at `scale` (SheetScale): the sharpest
// zoom at which the whole area shows on the sheet, centred, with the map around it filling
// the rest (whole zoom levels: the area fills between a half and all of the sheet along
// its fuller side).
// `scaleMayMove`: a sheet too large for one piece at a scale that cannot be taken in parts
// is drawn at the nearest that can (NearestPartScale); otherwise it is refused.
AreaPlan PlanAreaOnSheet(std::string_view what, const GeoBox& box, int32_t width, int32_t height,
                         double scale, bool scaleMayMove = true);

// A sheet of width x height device pixels drawn at `scale` (SheetScale), on the least page
// that holds them (SheetPageSide); zoom and centre are not planned.
AreaPlan PlanSheet(std::string_view what, int32_t width, int32_t height, double scale,
                   bool scaleMayMove = true);

// At a scale fixed beforehand (a batch draws every page at one scale): the sharpest zoom
// at which the area fits a picture of the given width and height (at least one given);
// a side not given is as long as the area's at that zoom. The area shows centred, with
// more map around it where the picture's shape is not the area's.
AreaPlan PlanAreaAtScale(std::string_view what, const GeoBox& box, std::optional<int32_t> width,
                         std::optional<int32_t> height, double scale);

// The area at `zoom` on the service's own tiles, drawn at `scale`: the page is the area's
// size at that zoom, exact to the area within half a pixel. A refusal for size names the
// sharpest zoom that fits.
AreaPlan PlanAreaAtZoom(std::string_view what, const GeoBox& box, int32_t zoom, double scale);

// The area at a scale fixed beforehand: the sharpest zoom at which it stays within the
// pixels asked for (640 wide when neither side is given); the picture is the area's size
// there, exact to the area.
AreaPlan PlanAreaWithin(std::string_view what, const GeoBox& box, std::optional<int32_t> width,
                        std::optional<int32_t> height, double scale);

// A picture of width x height pixels centred on `centre` where one centimetre on paper
// printed at `dpi` is mapScale centimetres on the ground at the centre's latitude.
AreaPlan PlanMapScale(std::string_view what, LatLon centre, double mapScale, int32_t dpi,
                      int32_t width, int32_t height);

// The same on a sheet of width x height pixels drawn near its true size: the zoom whose
// drawing at SheetScale(dpi) is nearest the map scale, and the device scale that makes the
// map scale exact from there (within 0.01%: a ratio whose pages can be taken in parts), so
// that labels print within a factor of 1.42 of their size. The picture keeps the sheet's
// pixels exactly.
AreaPlan PlanMapScaleOnSheet(std::string_view what, LatLon centre, double mapScale, int32_t dpi,
                             int32_t width, int32_t height);

// "lat,lon" as a place for the map page, precise to far below a pixel.
std::string PlaceText(LatLon point);

// "zoom 14, scale 1.3672, 4000 x 2731 pixels"
std::string PlanText(const AreaPlan& plan);

}  // namespace orv
