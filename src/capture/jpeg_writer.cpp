#include "capture/jpeg_writer.h"

#include <algorithm>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "capture/jpeg_comment.h"
#include "common/errors.h"
#include "common/format.h"
#include "common/limits.h"

namespace orv {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return and must not
// throw through libjpeg's C frames: it jumps back to the frame that started the encoding.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}
// Warnings and trace messages are of no interest to the user.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

// A growing memory destination of our own. jpeg_mem_dest would do, but after it has grown
// its buffer once the caller's pointer is stale until the encoding finishes, so an error
// raised later could not free the buffer safely; here the buffer is always ours to free.
struct MemoryDestination {
  jpeg_destination_mgr pub;
  unsigned char* buffer;
  size_t capacity;
  size_t length;
};

constexpr size_t kInitialCapacity = 64 * 1024;

MemoryDestination* DestOf(j_compress_ptr cinfo) {
  return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo) {
  MemoryDestination* d = DestOf(cinfo);
  if (d->buffer == nullptr) {
    d->buffer = static_cast<unsigned char*>(std::malloc(kInitialCapacity));
    if (d->buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    d->capacity = kInitialCapacity;
  }
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = d->capacity;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  MemoryDestination* d = DestOf(cinfo);
  const size_t grown = d->capacity * 2;
  void* bigger = grown > d->capacity ? std::realloc(d->buffer, grown) : nullptr;
  if (bigger == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);  // old buffer still ours
  d->buffer = static_cast<unsigned char*>(bigger);
  d->pub.next_output_byte = d->buffer + d->capacity;
  d->pub.free_in_buffer = grown - d->capacity;
  d->capacity = grown;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  MemoryDestination* d = DestOf(cinfo);
  d->length = d->capacity - d->pub.free_in_buffer;
}

// Top row first, one row per call. Our rows are blue, green, red, which is libjpeg-turbo's
// JCS_EXT_BGR input: no reordering is needed. libjpeg only reads the input rows.
void WriteRows(j_compress_ptr cinfo, const TPictureRows& rows, uint8_t* scratch) {
  for (int32_t y = 0; y < rows.Height(); ++y) {
    JSAMPROW row[1] = {const_cast<JSAMPLE*>(rows.Row(y, scratch))};
    jpeg_write_scanlines(cinfo, row, 1);
  }
}

// Runs the whole encoding into `dest`. Returns 0 on success, else libjpeg's message
// number. Only plain C data may live in this frame, since an error leaves it by longjmp.
int Compress(const TPictureRows& rows, uint8_t* scratch, int quality, int32_t dpi,
             const char* comment, size_t commentLength, MemoryDestination* dest) {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return err.pub.msg_code != 0 ? err.pub.msg_code : -1;
  }
  jpeg_create_compress(&cinfo);
  dest->pub.init_destination = InitDestination;
  dest->pub.empty_output_buffer = EmptyOutputBuffer;
  dest->pub.term_destination = TermDestination;
  cinfo.dest = &dest->pub;

  cinfo.image_width = static_cast<JDIMENSION>(rows.Width());
  cinfo.image_height = static_cast<JDIMENSION>(rows.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (dpi > 0) {
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(std::min<int32_t>(dpi, 65535));
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Written after the JFIF header, where readers look for the file's description.
  if (commentLength > 0)
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment),
                      static_cast<unsigned int>(commentLength));
  try {
    WriteRows(&cinfo, rows, scratch);  // a picture still being made may fail to give a row
  } catch (...) {
    jpeg_destroy_compress(&cinfo);
    throw;
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

}  // namespace

// A plain raster of blue-green-red rows.
class TBgrRaster : public TPictureRows {
 public:
  TBgrRaster(const uint8_t* top, ptrdiff_t step, int32_t width, int32_t height)
      : FTop(top), FStep(step), FWidth(width), FHeight(height) {}
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  const uint8_t* Row(int32_t y, uint8_t*) const override { return FTop + FStep * y; }

 private:
  const uint8_t* FTop;
  ptrdiff_t FStep;
  int32_t FWidth, FHeight;
};

void WriteBgrRowsAsJpeg(const uint8_t* topRow, ptrdiff_t rowStep, int32_t width, int32_t height,
                        int quality, TStream& stream) {
  WriteBitmapAsJpeg(TBgrRaster(topRow, rowStep, width, height), quality, stream);
}

void WriteBitmapAsJpeg(const TPictureRows& picture, int quality, TStream& stream, int32_t dpi,
                       std::string_view comment) {
  RequirePictureNotEmpty(picture.Width(), picture.Height());
  CheckJpegComment(comment);
  // Rows that are not in memory as they are needed are made in here; plain memory,
  // since an encoder error leaves by longjmp.
  std::unique_ptr<unsigned char, FreeDeleter> scratch(
      static_cast<unsigned char*>(std::malloc(size_t(picture.Width()) * 3)));
  if (!scratch) throw std::bad_alloc();
  MemoryDestination dest{};
  const int code =
      Compress(picture, scratch.get(), quality, dpi, comment.data(), comment.size(), &dest);
  std::unique_ptr<unsigned char, FreeDeleter> owned(dest.buffer);
  if (code != 0) throw Exception(Format(ResStr("JPEG error #%d"), {code}));
  stream.WriteBuffer(dest.buffer, dest.length);
}

void SaveBitmapAsJpeg(const TPictureRows& picture, int quality, const std::string& fileName,
                      int32_t dpi, std::string_view comment) {
  RequirePictureNotEmpty(picture.Width(), picture.Height());
  CheckJpegComment(comment);
  TSafeFileStream file(fileName);
  WriteBitmapAsJpeg(picture, quality, file, dpi, comment);
  file.Commit();
}

}  // namespace orv
