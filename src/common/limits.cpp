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

// How a page at a scale is drawn: in one piece, whole in parts (the window, at a whole
// scale), or in bands as they come (the command line).
enum class TDrawing { OnePiece, InParts, InBands };

TDrawing DrawingFor(double deviceScale, TCaptureRoad road) {
  const std::optional<TScaleRatio> ratio = ScaleRatio(deviceScale);
  if (!ratio) return TDrawing::OnePiece;
  if (road == TCaptureRoad::CommandLine) return TDrawing::InBands;
  // The window's parts are put together in one picture of the view's size; the view is
  // not a whole number of device pixels at any other scale.
  return ratio->Den == 1 ? TDrawing::InParts : TDrawing::OnePiece;
}

struct TDeviceLimits {
  double Width, Height, Pixels;
};

TDeviceLimits LimitsOf(TDrawing drawing) {
  switch (drawing) {
    case TDrawing::OnePiece:
      return {kMaxSurfaceSide, kMaxSurfaceSide,
              static_cast<double>(kMaxSurfaceSide) * kMaxSurfaceSide};
    case TDrawing::InParts:
      return {kMaxPictureSide, kMaxPictureSide, static_cast<double>(kMaxPicturePixels)};
    case TDrawing::InBands:
      break;
  }
  return {kMaxBandedWidth, kMaxBandedHeight, static_cast<double>(kMaxBandedPixels)};
}

double UsableScale(double deviceScale) { return deviceScale > 0 ? deviceScale : 1.0; }

bool WholeScale(double deviceScale) {
  const std::optional<TScaleRatio> ratio = ScaleRatio(deviceScale);
  return ratio && ratio->Den == 1;
}

// The least page the command line captures at this scale.
struct TLeastPage {
  int32_t Width, Height;
};
TLeastPage LeastPage(double deviceScale) {
  if (WholeScale(deviceScale)) return {kMinPageWidth, 1};
  return {kMinFractionalPageWidth, kMinFractionalPageHeight};
}

// Within the engine's largest sizes (the page may still be too small to capture).
bool WithinLimits(int64_t width, int64_t height, double deviceScale, TCaptureRoad road) {
  const double w = DeviceSide(width, deviceScale), h = DeviceSide(height, deviceScale);
  const TDeviceLimits limits = LimitsOf(DrawingFor(deviceScale, road));
  return w <= limits.Width && h <= limits.Height && w * h <= limits.Pixels;
}

int32_t Clamp32(double v) {
  return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), double{INT32_MAX}));
}

struct TPageSize {
  int32_t Width, Height;
};

// The largest page no wider and no higher than the one asked for (at least 1 x 1) that
// fits at this scale and road, if any does; estimated from the limits, then checked with
// PictureSizeFits itself (a side such as 16384 / 1.6 is a hair off in floating point).
std::optional<TPageSize> LargestFitting(int64_t width, int64_t height, double deviceScale,
                                        TCaptureRoad road) {
  const TDeviceLimits limits = LimitsOf(DrawingFor(deviceScale, road));
  const TLeastPage least =
      road == TCaptureRoad::CommandLine ? LeastPage(deviceScale) : TLeastPage{1, 1};
  const double leastW = least.Width, leastH = least.Height;
  double w = std::clamp(std::floor(limits.Width / deviceScale), leastW,
                        std::max(leastW, static_cast<double>(width)));
  double h = std::clamp(std::floor(limits.Height / deviceScale), leastH,
                        std::max(leastH, static_cast<double>(height)));
  const double square = deviceScale * deviceScale;
  if (w * h * square > limits.Pixels) {
    // Too many in all: the longer side gives way, down to the shorter one; then both.
    double& longer = w >= h ? w : h;
    const double shorter = w >= h ? h : w;
    longer = std::max(shorter, std::floor(limits.Pixels / (shorter * square)));
    const double pixels = w * h * square;
    if (pixels > limits.Pixels) {
      const double shrink = std::sqrt(limits.Pixels / pixels);
      w = std::max(1.0, std::floor(w * shrink));
      h = std::max(1.0, std::floor(h * shrink));
    }
  }
  TPageSize size{Clamp32(w), Clamp32(h)};
  for (int turn = 0; turn < 16; ++turn) {
    if (PictureSizeFits(size.Width, size.Height, deviceScale, road)) return size;
    if (size.Width <= 1 && size.Height <= 1) break;
    // The side with more device pixels over its limit gives way.
    const double overW = DeviceSide(size.Width, deviceScale) / limits.Width;
    const double overH = DeviceSide(size.Height, deviceScale) / limits.Height;
    if ((overW >= overH && size.Width > 1) || size.Height <= 1)
      --size.Width;
    else
      --size.Height;
  }
  return std::nullopt;
}

// "; at this scale up to W x H pixels can be captured", when a page of the asked one's
// size or smaller fits at all.
std::string Advice(int64_t width, int64_t height, double deviceScale, TCaptureRoad road) {
  const std::optional<TPageSize> fits = LargestFitting(width, height, deviceScale, road);
  if (!fits) return std::string();
  return Format(ResStr("; at this scale up to %d x %d pixels can be captured"),
                {fits->Width, fits->Height});
}
}  // namespace

std::optional<TScaleRatio> ScaleRatio(double scale) {
  // (Past a few thousand no page of even one pixel fits; the bound keeps Num an int32.)
  if (!(scale >= 1) || !(scale <= 1e6)) return std::nullopt;
  for (int32_t den = 1; den <= kMaxScaleDenominator; ++den) {
    const double num = std::round(scale * den);
    // The smallest denominator that matches is the fraction in lowest terms: fractions with
    // denominators up to 64 lie more than 1/4096 apart, far beyond the tolerance.
    if (std::fabs(num / den - scale) <= 1e-9 * scale)
      return TScaleRatio{static_cast<int32_t>(num), den};
  }
  return std::nullopt;
}

bool BandsPossible(double deviceScale) { return ScaleRatio(deviceScale).has_value(); }

bool PageTooSmallToCapture(int64_t width, int64_t height, double deviceScale) {
  if (width <= 0 || height <= 0) return false;  // no page: nothing to capture
  const TLeastPage least = LeastPage(UsableScale(deviceScale));
  return width < least.Width || height < least.Height;
}

bool PictureSizeFits(int64_t width, int64_t height, double deviceScale, TCaptureRoad road) {
  deviceScale = UsableScale(deviceScale);
  if (road == TCaptureRoad::CommandLine && PageTooSmallToCapture(width, height, deviceScale))
    return false;
  return WithinLimits(width, height, deviceScale, road);
}

namespace {

// "A map page of W x H pixels <verdict>: <reason>", in one of the two forms given (the
// second with the page's device pixels, when the scale is not 1).
std::string PageMessage(int64_t width, int64_t height, double deviceScale, const std::string& plain,
                        const std::string& scaled, const std::string& reason) {
  const int32_t w = Clamp32(static_cast<double>(width)), h = Clamp32(static_cast<double>(height));
  if (deviceScale == 1.0) return Format(plain, {w, h, reason});
  return Format(scaled, {w, h, Clamp32(DeviceSide(width, deviceScale)),
                         Clamp32(DeviceSide(height, deviceScale)), reason});
}

// The limits that a page too large passes, and where a larger one can be had.
std::string LimitsText(int64_t width, int64_t height, double deviceScale, TCaptureRoad road) {
  const bool scaled = deviceScale != 1.0;
  const TDrawing drawing = DrawingFor(deviceScale, road);
  std::string limits;
  switch (drawing) {
    case TDrawing::OnePiece: {
      const std::optional<TPageSize> fits = LargestFitting(width, height, deviceScale, road);
      const TPageSize shown = fits.value_or(TPageSize{0, 0});
      limits = Format(
          road == TCaptureRoad::Window
              ? ResStr("at a scale that is not a whole number a page is drawn in one piece, at "
                       "most %d device pixels on a side; at this scale up to %d x %d pixels can "
                       "be captured")
              : ResStr("at this scale a page is drawn in one piece, at most %d device pixels on "
                       "a side; at this scale up to %d x %d pixels can be captured"),
          {kMaxSurfaceSide, shown.Width, shown.Height});
      break;
    }
    case TDrawing::InParts:
      limits = Format(ResStr("at most %d device pixels on a side and %s device pixels in all (such "
                             "as %d x %d) can be captured"),
                      {kMaxPictureSide, std::to_string(kMaxPicturePixels), kMaxPictureSquare,
                       kMaxPictureSquare});
      if (scaled) limits += Advice(width, height, deviceScale, road);
      break;
    case TDrawing::InBands:
      limits = Format(ResStr("at most %d device pixels wide, %d high and %s in all (such as %d "
                             "x %d) can be captured"),
                      {kMaxBandedWidth, kMaxBandedHeight, std::to_string(kMaxBandedPixels),
                       kMaxBandedWidth, kMaxBandedWidth});
      if (scaled) limits += Advice(width, height, deviceScale, road);
      break;
  }
  // Where a larger page can still be had.
  const bool ratio = BandsPossible(deviceScale);
  if (road == TCaptureRoad::Window) {
    if (!scaled)
      limits += Format(ResStr("; the command line (orvanta capture) draws pages of up to %d x %d "
                              "pixels in bands"),
                       {kMaxBandedWidth, kMaxBandedWidth});
    else if (ratio)
      limits += Format(ResStr("; at this scale the command line (orvanta capture) draws pages "
                              "of up to %d x %d device pixels in bands"),
                       {kMaxBandedWidth, kMaxBandedWidth});
    else
      limits += Format(ResStr("; the command line (orvanta capture) draws pages of up to %d x "
                              "%d device pixels in bands at a whole scale or a scale such as "
                              "1.25 or 1.5 whose denominator is at most %d"),
                       {kMaxBandedWidth, kMaxBandedWidth, kMaxScaleDenominator});
  } else if (drawing != TDrawing::InBands) {
    limits += Format(ResStr("; at a whole scale or a scale such as 1.25 or 1.5 whose "
                            "denominator is at most %d, pages of up to %d x %d device pixels "
                            "are drawn in bands"),
                     {kMaxScaleDenominator, kMaxBandedWidth, kMaxBandedWidth});
  }
  return limits;
}

}  // namespace

std::string PictureTooLargeMessage(int64_t width, int64_t height, double deviceScale,
                                   TCaptureRoad road) {
  deviceScale = UsableScale(deviceScale);
  if (road != TCaptureRoad::CommandLine || !PageTooSmallToCapture(width, height, deviceScale))
    return PageMessage(width, height, deviceScale,
                       ResStr("A map page of %d x %d pixels is too large: %s"),
                       ResStr("A map page of %d x %d pixels (%d x %d device pixels on this "
                              "screen) is too large: %s"),
                       LimitsText(width, height, deviceScale, road));
  const TLeastPage least = LeastPage(deviceScale);
  std::string reason =
      WholeScale(deviceScale)
          ? Format(ResStr("a page is at least %d pixels wide, so that the capture's mark (its "
                          "stripes a pixel each at least) shows on it"),
                   {least.Width})
          : Format(ResStr("at a scale that is not a whole number a page is at least %d x %d "
                          "pixels, so that the capture's mark shows whole on it"),
                   {least.Width, least.Height});
  // Raised to the least size, it may still be too large along its other side.
  const int64_t w = std::max<int64_t>(width, least.Width);
  const int64_t h = std::max<int64_t>(height, least.Height);
  if (!WithinLimits(w, h, deviceScale, road))
    reason += ResStr("; it is too large as well: ") + LimitsText(w, h, deviceScale, road);
  return PageMessage(width, height, deviceScale,
                     ResStr("A map page of %d x %d pixels cannot be captured: %s"),
                     ResStr("A map page of %d x %d pixels (%d x %d device pixels) cannot be "
                            "captured: %s"),
                     reason);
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
