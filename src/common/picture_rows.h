// A picture as the file writers read it: width x height pixels, top row first, each row
// as blue, green, red bytes. The writers take their rows from here, so a grabbed page can
// be written without first being copied into a picture of the writers' own layout.
#pragma once

#include <cstdint>
#include <functional>

namespace orv {

class TPictureRows {
 public:
  virtual ~TPictureRows() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // Row y (0 = top row) as 3 x Width bytes: a pointer into the picture itself, or
  // `scratch` (room for 3 x Width bytes) filled with the row. A picture still being made
  // (drawn in bands while it is written) raises orv::Exception when it cannot give the
  // row; the writers then complete no file. The row is read before the next is asked for:
  // a picture made as it is read (in bands, or decorated a strip at a time) may reuse it.
  virtual const uint8_t* Row(int32_t y, uint8_t* scratch) const = 0;
};

// Passes another picture's rows through and tells how many rows have been read, so a
// long write can show its progress. The writers read each row once.
class TRowsWithProgress : public TPictureRows {
 public:
  TRowsWithProgress(const TPictureRows& rows, std::function<void(int32_t rowsRead)> onRow)
      : FRows(rows), FOnRow(std::move(onRow)) {}
  int32_t Width() const override { return FRows.Width(); }
  int32_t Height() const override { return FRows.Height(); }
  const uint8_t* Row(int32_t y, uint8_t* scratch) const override {
    const uint8_t* row = FRows.Row(y, scratch);
    if (FOnRow) FOnRow(++FRead);
    return row;
  }

 private:
  const TPictureRows& FRows;
  std::function<void(int32_t)> FOnRow;
  mutable int32_t FRead = 0;
};

}  // namespace orv
