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
// A5, A4, A3, A2, A1, A0, letter, legal (case ignored) or "WxHmm" such as "300x200mm".
Paper ParsePaper(std::string_view what, std::string_view text);
// The sheet's pixels at `dpi`, turned when `landscape`.
struct Pixels {
  int32_t width = 0, height = 0;
};
Pixels SheetPixels(const Paper& paper, int32_t dpi, bool landscape);

// The page to load and the scale to draw it at: the picture is width x height pixels.
struct AreaPlan {
  int32_t zoom = 0;
  double scale = 1.0;
  int32_t pageWidth = 0, pageHeight = 0;  // in the page's own (CSS) pixels
  int32_t width = 0, height = 0;          // the picture: the page times the scale, rounded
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

// A sheet of width x height pixels that the area fills: the whole area shows, centred, and
// the map around it fills the rest of the sheet along one side.
AreaPlan PlanAreaOnSheet(std::string_view what, const GeoBox& box, int32_t width, int32_t height);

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

// "lat,lon" as a place for the map page, precise to far below a pixel.
std::string PlaceText(LatLon point);

// "zoom 14, scale 1.3672, 4000 x 2731 pixels"
std::string PlanText(const AreaPlan& plan);

}  // namespace orv
