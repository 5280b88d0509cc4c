// The PNG file writer's pieces: chunk framing with CRC-32, the row filters, and the
// working state of one IDAT write (rows converted, filtered and deflated one at a time,
// compressed output leaving as IDAT chunks whenever the output buffer fills).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <zlib.h>

#include "png/pngimage.h"

namespace orv {

class TStream;

// CRC-32 of the PNG standard, without the initial and final complement.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, size_t count);

// Writes length, type, data and CRC of one chunk.
void WriteChunk(TStream& stream, const char* type, const uint8_t* data, uint32_t count);

// The Paeth predictor of (left, above, upper-left) with the standard's tie-breaks.
uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c);

// The working state of one IDAT write; exists only while TChunkIDAT::WriteTo runs.
// The zlib stream is always ended and every buffer freed when it goes away.
class TIdatWriter {
 public:
  explicit TIdatWriter(const TPNGObject& image);
  ~TIdatWriter();
  TIdatWriter(const TIdatWriter&) = delete;
  TIdatWriter& operator=(const TIdatWriter&) = delete;

  // Compresses the whole picture into IDAT chunks on the stream.
  void Write(TStream& stream);

  void OpenDeflate(TStream& stream, int level, int32_t bufferSize);
  void EncodeRows();
  // Turns one stored row (blue, green, red) into sample order (red, green, blue) in
  // FilterRow(5), through the image's EncodeTable.
  void ConvertRow(const uint8_t* source, uint8_t* target) const;
  // Filters FilterRow(5) with every type in FilterSet, moves it into FilterRow(0) as the
  // next row's "prior", and gives the filter type to write.
  int ChooseFilter();
  // ConvertRow followed by the Sub filter, in one pass, for an identity EncodeTable.
  void SubRowFromStore(const uint8_t* source, uint8_t* target) const;
  void CompressBytes(const uint8_t* bytes, size_t count);
  void FinishCompression();
  void WriteIdatChunk(TStream& stream, const uint8_t* bytes, uint32_t count);
  void CloseDeflate() noexcept;

  int32_t RowBytes() const { return FRowBytes; }
  int32_t PixelStep() const { return FPixelStep; }
  // Null for a filter type outside FilterSet.
  uint8_t* FilterRow(int index) { return FFilterRows[index].get(); }

 private:
  [[noreturn]] static void RaiseZlibError(int status);

  const TPNGObject& FImage;
  const TChunkIHDR& FHeader;
  int32_t FWidth;
  int32_t FHeight;
  int32_t FRowBytes;
  int32_t FPixelStep;
  uint8_t FFilterSet;
  bool FIdentityTable;
  std::unique_ptr<uint8_t[]> FFilterRows[6];

  z_stream FZStream{};
  bool FZOpen = false;
  std::unique_ptr<uint8_t[]> FOutBuffer;
  uint32_t FOutSize = 0;
  TStream* FStream = nullptr;
};

}  // namespace orv
