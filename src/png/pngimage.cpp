#include "png/pngimage.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/bitmap24.h"
#include "common/picture_rows.h"
#include "common/filestream.h"
#include "common/format.h"

namespace orv {

namespace {
constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
}  // namespace

// ---- TChunk ----

TChunk::TChunk(TPNGObject* owner) : FData(1, 0), FOwner(owner) {}

TChunk::TChunk(TPNGObject* owner, const char (&type)[5]) : FData(1, 0), FOwner(owner) {
  std::memcpy(FChunkType.data(), type, 4);
}

void TChunk::CopyFrom(const TChunk& source) {
  FChunkType = source.FChunkType;
  FData = source.FData;
}

// ---- TChunkIHDR ----

void TChunkIHDR::FreeDeleter::operator()(uint8_t* p) const noexcept { std::free(p); }

TChunkIHDR::TChunkIHDR(TPNGObject* owner) : TChunk(owner, "IHDR") {}

TChunkIHDR::~TChunkIHDR() { ReleasePixelStore(); }

void TChunkIHDR::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkIHDR*>(&source);
  if (!other) throw EPngError(ResStr("The chunks must be compatible to be assigned."));
  TChunk::CopyFrom(source);
  Width = other->Width;
  Height = other->Height;
  BitDepth = other->BitDepth;
  ColorType = other->ColorType;
  CompressionMethod = other->CompressionMethod;
  FilterMethod = other->FilterMethod;
  InterlaceMethod = other->InterlaceMethod;
  AllocatePixelStore();
  if (!FPixelData) return;
  if (other->FPixelData) {
    std::memcpy(FPixelData.get(), other->PixelData(), FRowStride * Height);
    return;
  }
  // The other header reads a picture's rows: copy them into the bottom-up store.
  for (int32_t r = 0; r < Height; ++r) {
    uint8_t* target = FPixelData.get() + FRowStride * static_cast<size_t>(Height - 1 - r);
    const uint8_t* row = other->PictureRow(r, target);
    if (row != target) std::memcpy(target, row, size_t(Width) * 3);
  }
}

void TChunkIHDR::ReleasePixelStore() noexcept {
  FPixelData.reset();
  FRowStride = 0;
  FRows = nullptr;
}

void TChunkIHDR::AllocatePixelStore() {
  ReleasePixelStore();
  if (Width < 0 || Height < 0) throw EPngError(ResStr("Invalid image size."));
  // 24 bits per pixel, each row rounded up to a multiple of 4 bytes.
  const size_t stride = ((size_t{24} * static_cast<size_t>(Width) + 31) & ~size_t{31}) / 8;
  const size_t height = static_cast<size_t>(Height);
  if (height != 0 && stride > SIZE_MAX / height) throw std::bad_alloc();
  const size_t bytes = stride * height;
  if (bytes > 0) {
    // calloc hands out untouched zero pages for big stores, so the zero fill costs
    // nothing and the pixel copy that follows is the only pass over fresh memory.
    FPixelData.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (!FPixelData) throw std::bad_alloc();
  }
  FRowStride = stride;
}

void TChunkIHDR::CopyFromBitmap(const Bitmap24& bitmap) {
  Width = bitmap.Width();
  Height = bitmap.Height() < 0 ? -bitmap.Height() : bitmap.Height();
  BitDepth = 8;
  ColorType = 2;
  CompressionMethod = 0;
  InterlaceMethod = 0;
  AllocatePixelStore();
  // The store has the picture's own layout, so the pixels come over in one piece.
  if (FPixelData) std::memcpy(FPixelData.get(), bitmap.Bits(), FRowStride * Height);
}

void TChunkIHDR::UseRows(const TPictureRows& rows) {
  ReleasePixelStore();
  Width = rows.Width();
  Height = rows.Height();
  BitDepth = 8;
  ColorType = 2;
  CompressionMethod = 0;
  InterlaceMethod = 0;
  FRows = &rows;
}

const uint8_t* TChunkIHDR::PictureRow(int32_t r, uint8_t* scratch) const {
  if (FRows) return FRows->Row(r, scratch);
  // The store is bottom-up: the top picture row is the last stored row.
  return FPixelData.get() + FRowStride * static_cast<size_t>(Height - 1 - r);
}

// ---- TChunkIDAT, TChunkIEND ----

TChunkIDAT::TChunkIDAT(TPNGObject* owner) : TChunk(owner, "IDAT") {}

TChunkIEND::TChunkIEND(TPNGObject* owner) : TChunk(owner, "IEND") {}

// ---- TPNGList ----

TChunk* TPNGList::Item(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<size_t>(index)];
}

// ---- TPNGObject ----

TPNGObject::TPNGObject() : FChunkList(this) { ResetTables(); }

TPNGObject::~TPNGObject() { RemoveAllChunks(); }

void TPNGObject::ResetTables() {
  for (int i = 0; i < 256; ++i) {
    EncodeTable[i] = static_cast<uint8_t>(i);
    DecodeTable[i] = static_cast<uint8_t>(i);
  }
}

void TPNGObject::RemoveAllChunks() {
  ResetTables();
  for (int32_t i = 0; i < FChunkList.Count(); ++i) delete FChunkList.Item(i);
  FChunkList.SetCount(0);
}

bool TPNGObject::HasHeader() const {
  return FChunkList.Count() > 0 && dynamic_cast<TChunkIHDR*>(FChunkList.Item(0)) != nullptr;
}

TChunkIHDR& TPNGObject::HeaderChunk() const {
  if (!HasHeader())
    throw EPNGHeaderNotPresent(
        ResStr("This operation is not valid because the current image contains no valid header."));
  return *static_cast<TChunkIHDR*>(FChunkList.Item(0));
}

RowLayout TPNGObject::ComputeRowLayout() const {
  if (!HasHeader()) return {};
  const TChunkIHDR& h = HeaderChunk();
  // Colour type 2 only: three samples a pixel. The product is formed in 64 bits;
  // CheckWritable refuses widths whose rows do not fit in 32 bits.
  const int64_t rowBytes = int64_t{h.Width} * h.BitDepth * 3 / 8;
  return {static_cast<int32_t>(rowBytes), h.BitDepth * 3 / 8};
}

int32_t TPNGObject::Width() const { return HasHeader() ? HeaderChunk().Width : 0; }

int32_t TPNGObject::Height() const { return HasHeader() ? HeaderChunk().Height : 0; }

void TPNGObject::Assign(const Bitmap24& source) {
  AssignHeader([&](TChunkIHDR& header) { header.CopyFromBitmap(source); });
}

void TPNGObject::AssignRows(const TPictureRows& source) {
  AssignHeader([&](TChunkIHDR& header) { header.UseRows(source); });
}

void TPNGObject::AssignHeader(const std::function<void(TChunkIHDR&)>& fill) {
  RemoveAllChunks();
  auto header = std::make_unique<TChunkIHDR>(this);
  fill(*header);
  auto idat = std::make_unique<TChunkIDAT>(this);
  auto iend = std::make_unique<TChunkIEND>(this);
  // Reserve first so that appending cannot fail with a chunk owned by nobody.
  FChunkList.Reserve(3);
  FChunkList.Add(header.release());
  FChunkList.Add(idat.release());
  FChunkList.Add(iend.release());
}

void TPNGObject::CheckWritable() const {
  if (!HasHeader()) return;
  const TChunkIHDR& h = HeaderChunk();
  if (h.Width <= 0 || h.Height <= 0)
    throw EPngError(Format(
        ResStr("Cannot save a PNG image of %d x %d pixels: width and height must be at least 1."),
        {h.Width, h.Height}));
  if (int64_t{h.Width} * 3 > INT32_MAX)
    throw EPngError(Format(ResStr("Cannot save a PNG image %d pixels wide: the rows are too long."),
                           {h.Width}));
  if (FInterlaceMode != 0) throw EPngError(ResStr("Interlaced PNG writing is not supported."));
}

void TPNGObject::SaveToStream(TStream& stream) const {
  CheckWritable();
  stream.WriteBuffer(kSignature, sizeof kSignature);
  for (int32_t i = 0; i < FChunkList.Count(); ++i) FChunkList.Item(i)->WriteTo(stream);
}

void TPNGObject::SaveToFile(const std::string& fileName) const {
  // A file holding the signature alone, or a header the format forbids, is no picture:
  // refuse before the file is touched.
  HeaderChunk();
  CheckWritable();
  TSafeFileStream stream(fileName);
  SaveToStream(stream);
  stream.Commit();
}

}  // namespace orv
