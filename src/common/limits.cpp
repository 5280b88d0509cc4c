/*
 * Decides whether a page of a given size can be captured and words the refusal when it cannot. The
 * scale picks the rule first: a scale that is not whole has one side limit for both roads, while
 * at a whole scale the road chooses between the banded limits and the plain ones. The check and
 * the message make the same choice in the same order, so a change to one must be made in the
 * other, or the text names limits that were not applied.
 */
#include "common/limits.h"

#include <algorithm>
#include <cmath>

#include "common/errors.h"
#include "common/format.h"

namespace orv {

namespace {
// Device pixels of one side; a fractional scale rounds up, as the engine's buffers do.
double DeviceSide(int64_t side, double deviceScale) {
  return side <= 0 ? 0.0 : std::ceil(static_cast<double>(side) * deviceScale);
}
}  // namespace

bool BandsPossible(double deviceScale) {
  // 2.0 passes, 1.25 and 0.5 do not; the lower bound also keeps out 0, which equals its own floor.
  return deviceScale >= 1 && deviceScale == std::floor(deviceScale);
}

namespace {
bool Banded(double deviceScale, TCaptureRoad road) {
  return road == TCaptureRoad::CommandLine && BandsPossible(deviceScale);
}
}  // namespace

bool PictureSizeFits(int64_t width, int64_t height, double deviceScale, TCaptureRoad road) {
  // Written as a negation so that NaN, like zero and negative scales, becomes 1.0.
  if (!(deviceScale > 0)) deviceScale = 1.0;
  const double w = DeviceSide(width, deviceScale), h = DeviceSide(height, deviceScale);
  // No area test is needed here: two sides of 16384 give exactly kMaxPicturePixels. At 1.25 a side
  // of 13000 gives 16250 and fits, 13200 gives 16500 and does not.
  if (!BandsPossible(deviceScale)) return w <= kMaxSurfaceSide && h <= kMaxSurfaceSide;
  // The sides alone do not decide: 16384 x 65536 just meets the pixel limit, 32768 x 65536 is
  // twice over it.
  if (Banded(deviceScale, road))
    return w <= kMaxBandedWidth && h <= kMaxBandedHeight &&
           w * h <= static_cast<double>(kMaxBandedPixels);
  return w <= kMaxPictureSide && h <= kMaxPictureSide &&
         w * h <= static_cast<double>(kMaxPicturePixels);
}

std::string PictureTooLargeMessage(int64_t width, int64_t height, double deviceScale,
                                   TCaptureRoad road) {
  if (!(deviceScale > 0)) deviceScale = 1.0;
  const auto clamp32 = [](double v) {
    // Capped before the cast, since converting a double beyond the int32_t range is undefined.
    return static_cast<int32_t>(std::min(v, static_cast<double>(INT32_MAX)));
  };
  const int32_t w = clamp32(static_cast<double>(width)), h = clamp32(static_cast<double>(height));
  std::string limits;
  if (!BandsPossible(deviceScale)) {
    // The largest page of this shape's sides that this scale draws whole.
    const auto largest = [&](int32_t side) {
      // Rounded down so that the suggested side passes the check: at 1.5 it is 10922, which draws
      // 16383 device pixels, while 10923 would round up to 16385. A side already shorter is kept,
      // so 20000 x 5000 suggests 10922 x 5000.
      return std::min(side, static_cast<int32_t>(std::floor(kMaxSurfaceSide / deviceScale)));
    };
    limits = Format(ResStr("at a scale that is not a whole number a page is drawn in one piece, "
                           "at most %d device pixels on a side; at this scale up to %d x %d "
                           "pixels can be captured"),
                    {kMaxSurfaceSide, largest(w), largest(h)});
  } else if (Banded(deviceScale, road)) {
    // The 64-bit pixel limit goes in as text through %s, because FormatArg holds only strings and
    // 32-bit integers.
    limits = Format(ResStr("at most %d device pixels wide, %d high and %s in all (such as %d "
                           "x %d) can be captured"),
                    {kMaxBandedWidth, kMaxBandedHeight, std::to_string(kMaxBandedPixels),
                     kMaxBandedWidth, kMaxBandedWidth});
  } else {
    limits = Format(
        ResStr("at most %d device pixels on a side and %s device pixels in all (such "
               "as %d x %d) can be captured"),
        {kMaxPictureSide, std::to_string(kMaxPicturePixels), kMaxPictureSquare, kMaxPictureSquare});
  }
  // Where a larger page can still be had.
  if (road == TCaptureRoad::Window)
    limits += Format(ResStr("; the command line (orvanta capture) draws pages of up to %d x %d "
                            "pixels in bands"),
                     {kMaxBandedWidth, kMaxBandedWidth});
  else if (!Banded(deviceScale, road))
    limits += Format(ResStr("; at a scale that is a whole number, pages of up to %d x %d device "
                            "pixels are drawn in bands"),
                     {kMaxBandedWidth, kMaxBandedWidth});
  if (deviceScale == 1.0)
    return Format(ResStr("A map page of %d x %d pixels is too large: %s"), {w, h, limits});
  return Format(ResStr("A map page of %d x %d pixels (%d x %d device pixels on this screen) is "
                       "too large: %s"),
                {w, h, clamp32(DeviceSide(width, deviceScale)),
                 clamp32(DeviceSide(height, deviceScale)), limits});
}

void RequirePictureNotEmpty(int64_t width, int64_t height) {
  if (width > 0 && height > 0) return;
  const auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  throw Exception(Format(ResStr("The picture is empty (%d x %d pixels): width and height must "
                                "be at least 1"),
                         {clamp32(width), clamp32(height)}));
}

}  // namespace orv
