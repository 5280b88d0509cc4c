#include "capture/bmp_writer.h"

#include <array>
#include <cstdint>

#include "common/errors.h"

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

void WriteBitmapAsBmp(const Bitmap24& picture, TStream& stream) {
  if (picture.Width() == 0 || picture.Height() == 0) return;

  // The file size field is 32 bits: a bigger picture would get a wrapped size and an
  // unreadable file, so it is refused instead.
  const size_t imageSize = picture.SizeBytes();
  if (imageSize > UINT32_MAX - kHeadersSize)
    throw Exception(ResStr("Picture too large for a BMP file"));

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
  // Compression, resolutions and colour counts stay 0.

  stream.WriteBuffer(h.data(), h.size());
  stream.WriteBuffer(picture.Bits(), imageSize);
}

void SaveBitmapAsBmp(const Bitmap24& picture, const std::string& fileName) {
  TSafeFileStream file(fileName);
  WriteBitmapAsBmp(picture, file);
  file.Commit();
}

}  // namespace orv
