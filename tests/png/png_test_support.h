// Helpers shared by the PNG tests: pictures made from a rule, a chunk walker that checks
// each CRC with zlib's own crc32, inflating the image data, and libpng as the decoder.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bitmap24.h"
#include "common/errors.h"
#include "common/filestream.h"
#include "support/test_files.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};

// A picture whose pixel (x, y) (y = 0 at the top) is colour(x, y). Padding bytes get 0xAB
// so that a writer leaking them into the file is caught.
inline orv::Bitmap24 MakePicture(int32_t w, int32_t h, const std::function<Rgb(int, int)>& colour) {
  orv::Bitmap24 bmp;
  bmp.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
    for (size_t p = size_t(w) * 3; p < bmp.RowStride(); ++p) row[p] = 0xAB;
  }
  return bmp;
}

// Deterministic noise that deflate cannot shrink much.
inline orv::Bitmap24 NoisyPicture(int32_t w, int32_t h, uint32_t seed = 1) {
  uint32_t s = seed;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  };
  return MakePicture(w, h, [&](int, int) { return Rgb{next(), next(), next()}; });
}

inline uint32_t BigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
  std::string type;
  Bytes data;
  size_t offset;  // of the length field
};

// Walks the chunks after the signature; every CRC must match zlib's crc32.
inline std::vector<Chunk> ParseChunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  size_t pos = 8;
  while (pos < file.size()) {
    EXPECT_LE(pos + 12, file.size());
    if (pos + 12 > file.size()) break;
    const uint32_t len = BigEndian(&file[pos]);
    EXPECT_LE(pos + 12 + len, file.size());
    if (pos + 12 + len > file.size()) break;
    Chunk c{std::string(reinterpret_cast<const char*>(&file[pos + 4]), 4),
            Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + len), pos};
    const uint32_t crc = crc32(0, &file[pos + 4], 4 + len);
    EXPECT_EQ(BigEndian(&file[pos + 8 + len]), crc) << "CRC of " << c.type << " at " << pos;
    chunks.push_back(std::move(c));
    pos += 12 + len;
  }
  return chunks;
}

inline Bytes IdatData(const std::vector<Chunk>& chunks) {
  Bytes all;
  for (const auto& c : chunks)
    if (c.type == "IDAT") all.insert(all.end(), c.data.begin(), c.data.end());
  return all;
}

// Inflates one complete zlib stream; fails the test if it is not exactly that.
inline Bytes Inflate(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  Bytes out;
  uint8_t buf[65536];
  int status;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (status == Z_OK);
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the zlib stream";
  inflateEnd(&z);
  return out;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  Bytes rgb;  // top row first, 3 bytes a pixel
};

inline Decoded DecodeWithLibpng(const Bytes& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return d;
  }
  EXPECT_EQ(image.format, PNG_FORMAT_RGB);
  image.format = PNG_FORMAT_RGB;
  d.width = image.width;
  d.height = image.height;
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr))
    ADD_FAILURE() << "libpng: " << image.message;
  EXPECT_EQ(image.warning_or_error, 0) << image.message;
  png_image_free(&image);
  return d;
}

// Decodes the file with libpng and compares every pixel with the source picture.
inline void ExpectDecodesTo(const Bytes& file, const orv::Bitmap24& source) {
  const Decoded d = DecodeWithLibpng(file);
  ASSERT_EQ(d.width, uint32_t(source.Width()));
  ASSERT_EQ(d.height, uint32_t(source.Height()));
  for (int y = 0; y < source.Height(); ++y) {
    const uint8_t* row = source.ScanLine(y);
    for (int x = 0; x < source.Width(); ++x) {
      const uint8_t* px = &d.rgb[(size_t(y) * d.width + x) * 3];
      if (px[0] != row[3 * x + 2] || px[1] != row[3 * x + 1] || px[2] != row[3 * x]) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
        return;
      }
    }
  }
}

inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using orv::test::TempDir;

}  // namespace pngtest
