#include "capture/bmp_writer.h"

#include <cmath>

#include <array>
#include <cstdint>
#include <vector>

#include "common/errors.h"
#include "common/limits.h"

namespace orv {

namespace {
constexpr uint32_t kHeadersSize = 54;
constexpr uint32_t kInfoHeaderSize = 40;

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::optional<uint32_t> BmpFileSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t imageSize = uint64_t{Bitmap24::StrideFor(width)} * static_cast<uint64_t>(height);
  if (imageSize > UINT32_MAX - kHeadersSize) return std::nullopt;
  return static_cast<uint32_t>(imageSize + kHeadersSize);
}

void WriteBitmapAsBmp(const TPictureRows& picture, TStream& stream, int32_t dpi) {
  RequirePictureNotEmpty(picture.Width(), picture.Height());

  // The size fields are 32 bits: a bigger picture would get a wrapped size and an
  // unreadable file, so it is refused instead.
  if (!BmpFileSize(picture.Width(), picture.Height()))
    throw Exception(ResStr("Picture too large for a BMP file"));
  const size_t stride = Bitmap24::StrideFor(picture.Width());
  const size_t imageSize = stride * static_cast<size_t>(picture.Height());

  std::array<uint8_t, kHeadersSize> h{};
  h[0] = 'B';
  h[1] = 'M';
  PutU32(&h[2], kHeadersSize + static_cast<uint32_t>(imageSize));
  PutU32(&h[10], kHeadersSize);
  PutU32(&h[14], kInfoHeaderSize);
  PutU32(&h[18], static_cast<uint32_t>(picture.Width()));
  PutU32(&h[22], static_cast<uint32_t>(picture.Height()));  // positive: bottom row first
  PutU16(&h[26], 1);
  PutU16(&h[28], 24);
  PutU32(&h[34], static_cast<uint32_t>(imageSize));
  // Compression and colour counts stay 0; so do the resolutions unless a DPI is given.
  if (dpi > 0) {
    const auto perMetre = static_cast<uint32_t>(std::lround(dpi / 0.0254));
    PutU32(&h[38], perMetre);
    PutU32(&h[42], perMetre);
  }

  stream.WriteBuffer(h.data(), h.size());
  // Each row padded with zeros (a picture's own padding bytes need not be zero).
  const size_t pixelBytes = static_cast<size_t>(picture.Width()) * 3;
  const uint8_t zeros[4] = {0, 0, 0, 0};
  std::vector<uint8_t> scratch(pixelBytes);
  for (int32_t y = picture.Height() - 1; y >= 0; --y) {
    stream.WriteBuffer(picture.Row(y, scratch.data()), pixelBytes);
    if (stride > pixelBytes) stream.WriteBuffer(zeros, stride - pixelBytes);
  }
}

void SaveBitmapAsBmp(const TPictureRows& picture, const std::string& fileName, int32_t dpi) {
  RequirePictureNotEmpty(picture.Width(), picture.Height());
  TSafeFileStream file(fileName);
  WriteBitmapAsBmp(picture, file, dpi);
  file.Commit();
}

}  // namespace orv
