#include "png/pngphys.h"

#include <cmath>
#include <memory>

namespace orv {

TChunkpHYs::TChunkpHYs(TPNGObject* owner, uint32_t pixelsPerMetre) : TChunk(owner, "pHYs") {
  ResizeData(9);
  for (int axis = 0; axis < 2; ++axis)
    for (int i = 0; i < 4; ++i)
      Data()[axis * 4 + i] = static_cast<uint8_t>(pixelsPerMetre >> (24 - 8 * i));
  Data()[8] = 1;
}

uint32_t PixelsPerMetre(int32_t dpi) {
  return dpi < 1 ? 0 : static_cast<uint32_t>(std::lround(dpi / 0.0254));
}

void AddPhysChunk(TPNGObject& image, int32_t dpi) {
  if (dpi < 1) throw EPngError("A pixel density must be at least 1 dot per inch.");
  auto chunk = std::make_unique<TChunkpHYs>(&image, PixelsPerMetre(dpi));
  // The image hands its list out read-only, but the list is its own and the image frees
  // every chunk it holds, this one too.
  TPNGList& list = const_cast<TPNGList&>(image.ChunkList());
  int32_t at = list.Count();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i)->TypeName() == "IDAT" || list.Item(i)->TypeName() == "IEND") {
      at = i;
      break;
    }
  list.Insert(at, chunk.get());
  chunk.release();
}

}  // namespace orv
