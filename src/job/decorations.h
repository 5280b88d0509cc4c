// What is drawn over a job's map: a title, the attribution, a scale bar, a north arrow and
// overlays of the user's own features. The rule book fills it from the options; the
// decoration painter (decor/decor_painter.h) draws it into any picture or page. No Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv {

enum class ScaleBarUnits { None, Metric, Imperial };

struct TRgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TRgb&) const = default;
};

// A position as GeoJSON gives it.
struct TLonLat {
  double lon = 0;
  double lat = 0;
};

// The simplestyle properties of a feature; an absent one takes the overlay's default.
struct TOverlayStyle {
  std::optional<TRgb> stroke;
  std::optional<double> strokeWidth;  // CSS pixels
  std::optional<double> strokeOpacity;
  std::optional<TRgb> fill;
  std::optional<double> fillOpacity;
  std::optional<TRgb> markerColor;
};

// One geometry to draw. Points: each path one position, drawn as a circle. Lines: each path
// a line string. Polygons: each path a ring, rings of one feature filled together (even-odd),
// so holes stay open.
struct TOverlayFeature {
  enum class Kind { Points, Lines, Polygons };
  Kind kind = Kind::Points;
  std::vector<std::vector<TLonLat>> paths;
  TOverlayStyle style;
};

// The features of one overlay (a file, or the feature an atlas page outlines).
struct TOverlay {
  std::string source;  // how messages name it: the file's name, "feature 3"
  std::vector<TOverlayFeature> features;
  // The style of a feature that sets none: an outlined atlas feature is drawn in its own.
  bool outline = false;
};

struct Decorations {
  std::string title;  // empty: none
  // The attribution is drawn (and written into the file's metadata): attributionText, or
  // when that is empty, the text of the page's attribution control, read once it is ready.
  bool attribution = false;
  std::string attributionText;
  ScaleBarUnits scaleBar = ScaleBarUnits::None;
  bool northArrow = false;
  // Read and checked by the rule book before any page loads; shared by the jobs of a batch.
  std::vector<std::shared_ptr<const TOverlay>> overlays;

  // Whether anything is drawn: without it a picture is written as it was taken.
  bool Any() const {
    return !title.empty() || attribution || scaleBar != ScaleBarUnits::None || northArrow ||
           !overlays.empty();
  }
  // Whether the picture must know where it lies on the map.
  bool NeedsPlace() const { return scaleBar != ScaleBarUnits::None || !overlays.empty(); }
};

}  // namespace orv
