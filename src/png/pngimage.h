// The PNG image object: an ordered list of chunks (IHDR, IDAT, IEND for every image this
// program makes), the encoder settings, and the header chunk that owns the pixels.
// Built from a 24-bit picture with Assign, written with SaveToFile or SaveToStream
// (pngwriter.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"

namespace orv {

class Bitmap24;
class TPictureRows;
class TStream;
class TPNGObject;

// Every error of the PNG model; carries only a message.
class EPngError : public Exception {
  using Exception::Exception;
};
class EPNGHeaderNotPresent : public Exception {
  using Exception::Exception;
};

// Base of every chunk: a four-letter type code and the chunk's data bytes.
class TChunk {
 public:
  explicit TChunk(TPNGObject* owner);
  virtual ~TChunk() = default;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  // The type code as text (four zero bytes for the generic chunk).
  std::string TypeName() const { return std::string(FChunkType.data(), FChunkType.size()); }
  const std::array<char, 4>& ChunkType() const { return FChunkType; }
  // Takes over the other chunk's type and data.
  virtual void CopyFrom(const TChunk& source);
  // Writes one framed chunk: length, type, data, CRC.
  virtual void WriteTo(TStream& stream);

  uint32_t DataSize() const { return static_cast<uint32_t>(FData.size() - 1); }
  uint8_t* Data() { return FData.data(); }
  const uint8_t* Data() const { return FData.data(); }
  void ResizeData(uint32_t size) { FData.assign(size_t{size} + 1, 0); }
  TPNGObject* Owner() const { return FOwner; }

 protected:
  TChunk(TPNGObject* owner, const char (&type)[5]);

 private:
  std::array<char, 4> FChunkType{};
  // Always one byte longer than DataSize, so Data() is never null.
  std::vector<uint8_t> FData;
  TPNGObject* FOwner;
};

// The header: the PNG header fields plus the pixel store, a bottom-up buffer laid out
// exactly like the 24-bit picture (blue, green, red; rows padded to 4 bytes).
class TChunkIHDR : public TChunk {
 public:
  explicit TChunkIHDR(TPNGObject* owner);
  ~TChunkIHDR() override;

  // Requires another header chunk; raises EPngError otherwise.
  void CopyFrom(const TChunk& source) override;
  // Fills the 13 header bytes (with the image's InterlaceMode) and writes the chunk.
  void WriteTo(TStream& stream) override;

  // Sets the header fields from the picture and copies its pixels into a new store.
  void CopyFromBitmap(const Bitmap24& bitmap);
  // Sets the header fields from the picture and reads its rows where they are, without
  // a store of its own: the picture must outlive every write of the image.
  void UseRows(const TPictureRows& rows);
  // Picture row r (0 = top) as blue, green, red bytes: from the store, or from the rows in
  // use (then possibly made in `scratch`, room for 3 x Width bytes).
  const uint8_t* PictureRow(int32_t r, uint8_t* scratch) const;
  // Releases any previous store and makes a zero-filled one for the current fields.
  void AllocatePixelStore();
  void ReleasePixelStore() noexcept;

  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t CompressionMethod = 0;
  uint8_t FilterMethod = 0;
  uint8_t InterlaceMethod = 0;

  bool UsesPalette() const { return false; }
  size_t RowStride() const { return FRowStride; }
  uint8_t* PixelData() { return FPixelData.get(); }
  const uint8_t* PixelData() const { return FPixelData.get(); }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const noexcept;
  };
  size_t FRowStride = 0;
  std::unique_ptr<uint8_t, FreeDeleter> FPixelData;
  const TPictureRows* FRows = nullptr;
};

// Stands for all the IDAT chunks of the file: its WriteTo compresses the header's pixel
// rows into as many IDAT chunks as the data needs. Its own Data is never written.
class TChunkIDAT : public TChunk {
 public:
  explicit TChunkIDAT(TPNGObject* owner);
  void WriteTo(TStream& stream) override;
};

class TChunkIEND : public TChunk {
 public:
  explicit TChunkIEND(TPNGObject* owner);
};

// The chunks in file order. Holds references only; the image object frees the chunks.
class TPNGList {
 public:
  explicit TPNGList(TPNGObject* owner) : FOwner(owner) {}
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Null at or beyond Count.
  TChunk* Item(int32_t index) const;
  void Add(TChunk* chunk) { FItems.push_back(chunk); }
  // Puts the chunk at `index`, moving the later ones on; an index past the end appends.
  void Insert(int32_t index, TChunk* chunk) {
    const size_t at = index < 0 ? 0 : std::min(static_cast<size_t>(index), FItems.size());
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), chunk);
  }
  void Reserve(int32_t count) { FItems.reserve(static_cast<size_t>(count)); }
  // Only shrinking or clearing is meaningful; new slots are empty.
  void SetCount(int32_t count) {
    FItems.resize(count > 0 ? static_cast<size_t>(count) : 0, nullptr);
  }
  TPNGObject* Owner() const { return FOwner; }

 private:
  TPNGObject* FOwner;
  std::vector<TChunk*> FItems;
};

// Sample bytes of one picture row and bytes of one pixel (the filters' look-left distance).
struct RowLayout {
  int32_t RowBytes = 0;
  int32_t PixelStep = 0;
};

class TPNGObject {
 public:
  TPNGObject();
  ~TPNGObject();
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  // Rebuilds the image from the picture: IHDR (owning a copy of the pixels), IDAT, IEND.
  void Assign(const Bitmap24& source);
  // The same without the copy: the header reads the picture's rows when the image is
  // written, so the picture must outlive the writes. The bytes written are the same.
  void AssignRows(const TPictureRows& source);
  void RemoveAllChunks();
  bool HasHeader() const;
  // Raises EPNGHeaderNotPresent when there is no header.
  TChunkIHDR& HeaderChunk() const;
  RowLayout ComputeRowLayout() const;

  int32_t Width() const;
  int32_t Height() const;
  bool Empty() const { return FChunkList.Count() == 0; }

  // Replaces the file only once the whole image has been written.
  void SaveToFile(const std::string& fileName) const;
  // Writes the signature, then every chunk in order; an empty image gives the signature alone.
  void SaveToStream(TStream& stream) const;

  const TPNGList& ChunkList() const { return FChunkList; }

  // Bit t allows filter type t (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth).
  uint8_t FilterSet() const { return FFilterSet; }
  void SetFilterSet(uint8_t value) { FFilterSet = value; }
  uint8_t DeflateLevel() const { return FDeflateLevel; }
  void SetDeflateLevel(uint8_t value) { FDeflateLevel = value; }
  // Size of the compressor's output buffer, hence the largest IDAT chunk; never below 65535.
  int32_t MaxIdatBytes() const { return FMaxIdatBytes; }
  void SetMaxIdatBytes(int32_t value) { FMaxIdatBytes = value < 65535 ? 65535 : value; }
  uint8_t InterlaceMode() const { return FInterlaceMode; }
  void SetInterlaceMode(uint8_t value) { FInterlaceMode = value; }

  // Every sample passes through EncodeTable on its way into the file.
  std::array<uint8_t, 256> EncodeTable{};
  std::array<uint8_t, 256> DecodeTable{};

 private:
  // Rebuilds the chunk list around a header that `fill` sets up.
  void AssignHeader(const std::function<void(TChunkIHDR&)>& fill);
  void ResetTables();
  // Refuses images that cannot make a valid file, before anything is written.
  void CheckWritable() const;

  TPNGList FChunkList;
  uint8_t FFilterSet = 0x02;
  uint8_t FDeflateLevel = 7;
  int32_t FMaxIdatBytes = 65535;
  uint8_t FInterlaceMode = 0;
};

}  // namespace orv
