/*
 * Picks a round ground length for a scale bar and works out its width in pixels.
 * GroundMetresPerPixel gives the true scale at the picture's middle row, and ChooseScaleBar takes
 * such a scale with the widest bar allowed.
 */
#include "decor/scale_bar.h"

#include <cmath>

#include "job/value_text.h"

namespace orv {

namespace {

constexpr double kEarthRadius = 6378137.0;  // the sphere of Web Mercator
constexpr double kFoot = 0.3048;
constexpr double kMile = 5280 * kFoot;

// The largest 1, 2 or 5 x 10^n (n from -2) of `unit` metres within `maxMetres`; 0 if none.
double RoundLength(double maxMetres, double unit) {
  const double most = maxMetres / unit;
  // Written negated so that NaN also ends here, before the logarithm.
  if (!(most >= 0.01)) return 0;
  // For most = 3.7 the power is 1: 5 is too long, so 2 is returned.
  const double power = std::pow(10.0, std::floor(std::log10(most)));
  for (const double step : {5.0, 2.0, 1.0})
    if (step * power <= most * (1 + 1e-12)) return step * power;
  return power;
}

}  // namespace

double GroundMetresPerPixel(const WorldFile& world, int32_t pictureHeight) {
  const double middleY = world.F + world.E * (pictureHeight - 1) / 2.0;
  // Inverse Mercator. The projection stretches lengths by 1 / cos(lat), so at 60 degrees a 10 m
  // map pixel covers 5 m of ground.
  const double lat = std::atan(std::sinh(middleY / kEarthRadius));
  return std::fabs(world.A) * std::cos(lat);
}

TScaleBarLength ChooseScaleBar(double groundMetresPerPixel, double maxPixels, ScaleBarUnits units) {
  TScaleBarLength bar;
  if (!(groundMetresPerPixel > 0) || !(maxPixels > 0) || units == ScaleBarUnits::None) return bar;
  const double maxMetres = groundMetresPerPixel * maxPixels;
  double length = 0;
  std::string unitName;
  if (units == ScaleBarUnits::Metric) {
    if (maxMetres >= 1000) {
      length = RoundLength(maxMetres, 1000);
      bar.pixels = length * 1000 / groundMetresPerPixel;
      unitName = " km";
    } else {
      length = RoundLength(maxMetres, 1);
      bar.pixels = length / groundMetresPerPixel;
      unitName = " m";
    }
  } else if (maxMetres >= kMile) {
    length = RoundLength(maxMetres, kMile);
    bar.pixels = length * kMile / groundMetresPerPixel;
    unitName = " mi";
  } else {
    length = RoundLength(maxMetres, kFoot);
    bar.pixels = length * kFoot / groundMetresPerPixel;
    unitName = " ft";
  }
  // No round length fits, so the bar comes back empty.
  if (length <= 0) return TScaleBarLength{};
  bar.label = NumberText(length) + unitName;
  return bar;
}

}  // namespace orv
