// The largest picture the program makes. The engine draws in device pixels (a screen
// scaled by 2 draws 4 device pixels for every pixel), so the limits count device pixels:
// beyond them Qt WebEngine leaves parts of a page unpainted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv {

// Device pixels on a side and in all: measured whole up to these with the renderer's tile
// memory raised (see TWebBrowser::PrepareEnvironment); Chromium also draws no single
// canvas larger than this.
constexpr int32_t kMaxPictureSide = 32768;
constexpr int32_t kMaxPictureSquare = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{kMaxPictureSquare} * kMaxPictureSquare;

// The engine draws a layer that needs a surface of its own (a blend mode, a filter, an
// opacity on a group: the tiles of a common web map library blend) only up to this many
// device pixels from the view's left or top, and leaves the rest blank. Larger pages are
// taken in parts (columns, bands), each shown from the view's top left corner. Parts fall
// on whole device pixels only at a scale p/q with a small q (each part then starts at a
// multiple of q CSS pixels); at any other scale a page is drawn in one piece and may be no
// larger than this on a side.
constexpr int32_t kMaxSurfaceSide = 16384;

// The command line draws a page larger than one frame a band at a time (as wide as the
// page), when the scale has such a ratio; then these hold instead, measured whole.
constexpr int32_t kMaxBandedWidth = 32768;
constexpr int32_t kMaxBandedHeight = 65536;
constexpr int64_t kMaxBandedPixels = int64_t{32768} * 32768;

// The smallest page the command line can capture. Every capture proves its frame current
// by a mark of four stripes at the page's top left (8 x 16 pixels, narrower on a narrower
// page), so a page must hold the four stripes, a pixel each at least. At a scale that is
// not a whole number the stripes' edges blend into their neighbours and the mark's rows
// into what lies below the page; there a page must hold the whole mark. (Measured: 4 x 100
// is never found at 1.2 to 1.75, 100 x 2 never at 1.05 to 1.2.)
constexpr int32_t kMinPageWidth = 4;
constexpr int32_t kMinFractionalPageWidth = 16;
constexpr int32_t kMinFractionalPageHeight = 8;

// A device scale as a fraction in lowest terms: Num device pixels for every Den CSS pixels.
struct TScaleRatio {
  int32_t Num = 1;
  int32_t Den = 1;
  double Value() const { return static_cast<double>(Num) / Den; }
  bool operator==(const TScaleRatio&) const = default;
};

// The largest denominator of a scale whose pages are taken in parts: a part then starts at
// a multiple of it, so larger ones would leave parts too coarse to place.
constexpr int32_t kMaxScaleDenominator = 64;

// The scale (at least 1) as p/q with q at most kMaxScaleDenominator, equal within a
// relative 1e-9 (what a scale written in decimals, such as 1.3333333333, still means);
// none for other scales.
std::optional<TScaleRatio> ScaleRatio(double scale);

// Who captures: the window shows the page whole; the command line may draw it in bands.
enum class TCaptureRoad { Window, CommandLine };

// Whether pages at this scale can be taken in parts (it has a ScaleRatio). The command
// line then draws a large page in bands; the window only at a whole scale.
bool BandsPossible(double deviceScale);

// Whether a page of width x height pixels (at least 1 x 1) is too small for the command line
// to capture at this scale (kMinPageWidth and the fractional minimums above).
bool PageTooSmallToCapture(int64_t width, int64_t height, double deviceScale);

// Whether a page of width x height pixels, drawn at `deviceScale` device pixels per pixel
// and direction, stays within the limits, and on the command line is not too small to
// capture. Negative sizes count as 0 (an empty page area), so they always fit. (The
// window's road also sizes buffers and shows pages of any size; its capture refuses a page
// narrower than the mark itself.)
bool PictureSizeFits(int64_t width, int64_t height, double deviceScale = 1.0,
                     TCaptureRoad road = TCaptureRoad::Window);

// The message for a size that does not fit: the size asked for, its device pixels when
// the scale is not 1, the limits, and (at a scale other than 1) the largest page no larger
// than the one asked for that fits. A page too small to capture is told the least size
// instead (and the limits too when it would also be too large).
std::string PictureTooLargeMessage(int64_t width, int64_t height, double deviceScale = 1.0,
                                   TCaptureRoad road = TCaptureRoad::Window);

// Raises orv::Exception when a picture to be written has no pixels: no file format this
// program writes can hold one, and an empty file is no picture.
void RequirePictureNotEmpty(int64_t width, int64_t height);

}  // namespace orv
