#include "png/pngwriter.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/filestream.h"
#include "common/format.h"

namespace orv {

namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void PutBigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
  const auto& table = CrcTable();
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void WriteChunk(TStream& stream, const char* type, const uint8_t* data, uint32_t count) {
  uint8_t head[8];
  PutBigEndian(head, count);
  std::memcpy(head + 4, type, 4);
  stream.WriteBuffer(head, sizeof head);
  if (count > 0) stream.WriteBuffer(data, count);
  uint32_t crc = UpdateCrc(0xFFFFFFFFu, head + 4, 4);
  crc = UpdateCrc(crc, data, count);
  uint8_t tail[4];
  PutBigEndian(tail, ~crc);
  stream.WriteBuffer(tail, sizeof tail);
}

uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// ---- chunk writers ----

void TChunk::WriteTo(TStream& stream) { WriteChunk(stream, FChunkType.data(), Data(), DataSize()); }

void TChunkIHDR::WriteTo(TStream& stream) {
  ResizeData(13);
  uint8_t* d = Data();
  PutBigEndian(d, static_cast<uint32_t>(Width));
  PutBigEndian(d + 4, static_cast<uint32_t>(Height));
  d[8] = BitDepth;
  d[9] = ColorType;
  d[10] = CompressionMethod;
  d[11] = FilterMethod;
  // The image's setting decides the interlace byte, not the header's own field.
  d[12] = Owner() ? Owner()->InterlaceMode() : InterlaceMethod;
  TChunk::WriteTo(stream);
}

void TChunkIDAT::WriteTo(TStream& stream) {
  if (!Owner())
    throw EPNGHeaderNotPresent(
        ResStr("This operation is not valid because the current image contains no valid header."));
  TIdatWriter writer(*Owner());
  writer.Write(stream);
}

// ---- TIdatWriter ----

TIdatWriter::TIdatWriter(const TPNGObject& image)
    : FImage(image),
      FHeader(image.HeaderChunk()),
      FWidth(FHeader.Width),
      FHeight(FHeader.Height),
      FFilterSet(static_cast<uint8_t>(image.FilterSet() & 0x1F)) {
  const RowLayout layout = image.ComputeRowLayout();
  FRowBytes = layout.RowBytes;
  FPixelStep = layout.PixelStep;
  const size_t n = static_cast<size_t>(FRowBytes);
  FFilterRows[5].reset(new uint8_t[n]());
  FFilterRows[0].reset(new uint8_t[n]());
  for (int t = 1; t <= 4; ++t)
    if (FFilterSet & (1u << t)) FFilterRows[t].reset(new uint8_t[n]());
  FIdentityTable = true;
  for (int i = 0; i < 256; ++i)
    if (image.EncodeTable[i] != i) FIdentityTable = false;
}

TIdatWriter::~TIdatWriter() { CloseDeflate(); }

void TIdatWriter::RaiseZlibError(int status) {
  throw EPngError(Format(ResStr("PNG compression failed (zlib error %d)"), {int32_t{status}}));
}

void TIdatWriter::Write(TStream& stream) {
  if (FImage.InterlaceMode() != 0)
    throw EPngError(ResStr("Interlaced PNG writing is not supported."));
  OpenDeflate(stream, FImage.DeflateLevel(), FImage.MaxIdatBytes());
  EncodeRows();
  CloseDeflate();
}

void TIdatWriter::OpenDeflate(TStream& stream, int level, int32_t bufferSize) {
  CloseDeflate();
  FStream = &stream;
  FOutSize = static_cast<uint32_t>(bufferSize);
  FOutBuffer.reset(new uint8_t[FOutSize]);
  FZStream = z_stream{};
  FZStream.next_out = FOutBuffer.get();
  FZStream.avail_out = FOutSize;
  const int status = deflateInit(&FZStream, level);
  if (status != Z_OK) RaiseZlibError(status);
  FZOpen = true;
}

void TIdatWriter::CloseDeflate() noexcept {
  if (FZOpen) deflateEnd(&FZStream);
  FZOpen = false;
  FOutBuffer.reset();
}

namespace {
// Filtered rows (each its filter type byte and its bytes, as deflate takes them) handed
// from the thread that reads and filters them to the one that compresses them, a batch at
// a time, with at most kBatches batches in flight.
class TRowBatches {
 public:
  static constexpr int kBatches = 3;
  explicit TRowBatches(size_t batchBytes) {
    for (auto& b : FBatch) b.reset(new uint8_t[batchBytes]);
  }
  // Producer: a free batch to fill, or null once the consumer has stopped.
  uint8_t* Free() {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FStopped || FFilled - FTaken < kBatches; });
    return FStopped ? nullptr : FBatch[FFilled % kBatches].get();
  }
  void Filled(size_t bytes) {
    std::lock_guard lock(FMutex);
    FSize[FFilled % kBatches] = bytes;
    ++FFilled;
    FChanged.notify_all();
  }
  // Producer: no more batches; `error` says why when reading or filtering failed.
  void End(std::exception_ptr error) {
    std::lock_guard lock(FMutex);
    FEnded = true;
    FError = std::move(error);
    FChanged.notify_all();
  }
  // Consumer: the next filled batch and its size, or null at the end (raising the
  // producer's error if it had one).
  const uint8_t* Next(size_t& bytes) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FFilled > FTaken || FEnded; });
    if (FFilled == FTaken) {
      if (FError) std::rethrow_exception(FError);
      return nullptr;
    }
    bytes = FSize[FTaken % kBatches];
    return FBatch[FTaken % kBatches].get();
  }
  void Done() {
    std::lock_guard lock(FMutex);
    ++FTaken;
    FChanged.notify_all();
  }
  void Stop() {
    std::lock_guard lock(FMutex);
    FStopped = true;
    FChanged.notify_all();
  }

 private:
  std::unique_ptr<uint8_t[]> FBatch[kBatches];
  size_t FSize[kBatches] = {};
  uint64_t FFilled = 0, FTaken = 0;
  bool FEnded = false, FStopped = false;
  std::exception_ptr FError;
  std::mutex FMutex;
  std::condition_variable FChanged;
};
}  // namespace

void TIdatWriter::EncodeRows() {
  // Reading the rows (from a grabbed page, converting its pixels) and filtering them runs
  // on a thread of its own, a batch of rows ahead of deflate: on a machine with more than
  // one core the two overlap. Deflate sees the same bytes in the same order, so the file is
  // the same.
  const size_t rowBytes = static_cast<size_t>(FRowBytes);
  const size_t rowsPerBatch = std::max<size_t>(1, (size_t{1} << 20) / (rowBytes + 1));
  TRowBatches batches(rowsPerBatch * (rowBytes + 1));
  std::thread reader([&] {
    try {
      // The usual settings (Sub alone, identity table) need neither the converted row nor
      // the prior one, so the stored row is turned into Sub data in a single pass.
      const bool subOnly = FFilterSet == 0x02 && FIdentityTable;
      std::unique_ptr<uint8_t[]> scratch(new uint8_t[rowBytes]);
      for (int32_t r = 0; r < FHeight;) {
        uint8_t* batch = batches.Free();
        if (!batch) break;
        uint8_t* out = batch;
        for (size_t n = 0; n < rowsPerBatch && r < FHeight; ++n, ++r, out += rowBytes + 1) {
          const uint8_t* source = FHeader.PictureRow(r, scratch.get());
          if (subOnly) {
            SubRowFromStore(source, out + 1);
            out[0] = 1;
            continue;
          }
          ConvertRow(source, FFilterRows[5].get());
          out[0] = static_cast<uint8_t>(ChooseFilter());
          std::memcpy(out + 1, FFilterRows[out[0]].get(), rowBytes);
        }
        batches.Filled(static_cast<size_t>(out - batch));
      }
      batches.End(nullptr);
    } catch (...) {
      batches.End(std::current_exception());
    }
  });
  try {
    size_t bytes = 0;
    while (const uint8_t* batch = batches.Next(bytes)) {
      CompressBytes(batch, bytes);
      batches.Done();
    }
  } catch (...) {
    batches.Stop();
    reader.join();
    throw;
  }
  reader.join();
  FinishCompression();
}

void TIdatWriter::ConvertRow(const uint8_t* source, uint8_t* target) const {
  const size_t n = static_cast<size_t>(FWidth);
  if (FIdentityTable) {
    for (size_t x = 0; x < n; ++x) {
      target[3 * x] = source[3 * x + 2];
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x];
    }
    return;
  }
  const auto& table = FImage.EncodeTable;
  for (size_t x = 0; x < n; ++x) {
    target[3 * x] = table[source[3 * x + 2]];
    target[3 * x + 1] = table[source[3 * x + 1]];
    target[3 * x + 2] = table[source[3 * x]];
  }
}

void TIdatWriter::SubRowFromStore(const uint8_t* source, uint8_t* target) const {
  const size_t n = static_cast<size_t>(FWidth);
  if (n == 0) return;
  target[0] = source[2];
  target[1] = source[1];
  target[2] = source[0];
  for (size_t x = 1; x < n; ++x) {
    const uint8_t* px = source + 3 * x;
    target[3 * x] = static_cast<uint8_t>(px[2] - px[-1]);
    target[3 * x + 1] = static_cast<uint8_t>(px[1] - px[-2]);
    target[3 * x + 2] = static_cast<uint8_t>(px[0] - px[-3]);
  }
}

int TIdatWriter::ChooseFilter() {
  const uint8_t* raw = FFilterRows[5].get();
  const uint8_t* prior = FFilterRows[0].get();
  const size_t n = static_cast<size_t>(FRowBytes);
  const size_t step = static_cast<size_t>(FPixelStep);
  const size_t head = step < n ? step : n;

  if (uint8_t* sub = FFilterRows[1].get()) {
    for (size_t i = 0; i < head; ++i) sub[i] = raw[i];
    for (size_t i = head; i < n; ++i) sub[i] = static_cast<uint8_t>(raw[i] - raw[i - step]);
  }
  if (uint8_t* up = FFilterRows[2].get()) {
    for (size_t i = 0; i < n; ++i) up[i] = static_cast<uint8_t>(raw[i] - prior[i]);
  }
  if (uint8_t* avg = FFilterRows[3].get()) {
    for (size_t i = 0; i < head; ++i) avg[i] = static_cast<uint8_t>(raw[i] - (prior[i] >> 1));
    for (size_t i = head; i < n; ++i)
      avg[i] = static_cast<uint8_t>(raw[i] - ((prior[i] + raw[i - step]) >> 1));
  }
  if (uint8_t* paeth = FFilterRows[4].get()) {
    for (size_t i = 0; i < head; ++i)
      paeth[i] = static_cast<uint8_t>(raw[i] - PaethPredictor(0, prior[i], 0));
    for (size_t i = head; i < n; ++i)
      paeth[i] =
          static_cast<uint8_t>(raw[i] - PaethPredictor(raw[i - step], prior[i], prior[i - step]));
  }

  // The converted row becomes the unfiltered "None" row and the next row's prior. Row 5
  // is rewritten in full by the next ConvertRow, so exchanging the buffers is enough.
  std::swap(FFilterRows[0], FFilterRows[5]);

  if (FFilterSet == 0 || FFilterSet == 0x01) return 0;
  int result = 0;
  size_t best = 0;
  for (int t = 0; t <= 4; ++t) {
    if (!(FFilterSet & (1u << t))) continue;
    if (FFilterSet == (1u << t)) return t;
    // Rows with more bytes equal to one of the two before them compress better.
    const uint8_t* row = FFilterRows[t].get();
    size_t count = 0;
    for (size_t j = 2; j < n; ++j)
      if (row[j] == row[j - 1] || row[j] == row[j - 2]) ++count;
    if (count > best) {
      result = t;
      best = count;
    }
  }
  return result;
}

void TIdatWriter::CompressBytes(const uint8_t* bytes, size_t count) {
  FZStream.next_in = const_cast<Bytef*>(bytes);
  FZStream.avail_in = static_cast<uInt>(count);
  while (FZStream.avail_in > 0) {
    // With input and output room both present deflate always progresses; anything but
    // Z_OK is a failure, never a reason to call again.
    const int status = deflate(&FZStream, Z_NO_FLUSH);
    if (status != Z_OK) RaiseZlibError(status);
    if (FZStream.avail_out == 0) {
      WriteIdatChunk(*FStream, FOutBuffer.get(), FOutSize);
      FZStream.next_out = FOutBuffer.get();
      FZStream.avail_out = FOutSize;
    }
  }
}

void TIdatWriter::FinishCompression() {
  FZStream.next_in = nullptr;
  FZStream.avail_in = 0;
  for (;;) {
    const int status = deflate(&FZStream, Z_FINISH);
    if (status == Z_STREAM_END) break;
    // Z_OK without any output would mean no progress: stop instead of looping.
    if (status != Z_OK) RaiseZlibError(status);
    if (FZStream.avail_out == FOutSize) RaiseZlibError(Z_BUF_ERROR);
    WriteIdatChunk(*FStream, FOutBuffer.get(), FOutSize - FZStream.avail_out);
    FZStream.next_out = FOutBuffer.get();
    FZStream.avail_out = FOutSize;
  }
  if (FZStream.avail_out < FOutSize)
    WriteIdatChunk(*FStream, FOutBuffer.get(), FOutSize - FZStream.avail_out);
}

void TIdatWriter::WriteIdatChunk(TStream& stream, const uint8_t* bytes, uint32_t count) {
  // An IDAT chunk without data is legal but useless; none is ever written.
  if (count == 0) return;
  WriteChunk(stream, "IDAT", bytes, count);
}

}  // namespace orv
