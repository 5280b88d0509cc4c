// How long work on a page may take when nobody said: a bound that grows with the page's
// device pixels, as a larger page has more tiles to load, more to draw and a larger frame
// to grab. One rule for the window's capture and for a job without a timeout of its own.
#pragma once

#include <cstdint>

namespace orv {

struct TGrowingBound {
  int64_t baseMs;          // for any page
  int64_t msPerMegapixel;  // and for each million device pixels
};

// The window's capture of a page it shows: the first whole frame of the largest pages
// comes 10 to 20 s after they have drawn, and a grab of one takes seconds.
inline constexpr TGrowingBound kCaptureBound{10000, 150};
// A job: its page's load (a megapixel is about 15 tiles of 256 x 256, fetched over the
// engine's 6 connections to their host; measured at 30 to 400 ms a tile, 16000 x 10000
// took 95 s), its settle, capture and write.
inline constexpr TGrowingBound kJobBound{60000, 1000};

// The bound for a page of `devicePixels` (negative counts as none), at most a day.
int64_t BoundMs(const TGrowingBound& bound, double devicePixels);

}  // namespace orv
