// The pHYs chunk: the picture's pixel density, so a picture made for print opens at the
// resolution it was made for (other programs otherwise take 72 or 96 dpi).
#pragma once

#include <cstdint>

#include "png/pngimage.h"

namespace orv {

// pHYs: pixels per metre across and down (big-endian), then the unit (1: the metre).
class TChunkpHYs : public TChunk {
 public:
  TChunkpHYs(TPNGObject* owner, uint32_t pixelsPerMetre);
};

// Pixels per metre of a density in dots per inch, as written into PNG and BMP files.
uint32_t PixelsPerMetre(int32_t dpi);

// Adds a pHYs chunk of `dpi` before the first IDAT (where the standard wants it). Raises
// EPngError for a DPI below 1.
void AddPhysChunk(TPNGObject& image, int32_t dpi);

}  // namespace orv
