#include "capture/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "common/errors.h"
#include "common/format.h"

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

// The rows to encode: `top` is the top row, each next row lies `step` bytes further on.
struct BgrRaster {
  const uint8_t* top;
  ptrdiff_t step;
  int32_t width;
  int32_t height;
};

// Top row first, one row per call. Our rows are blue, green, red, which is libjpeg-turbo's
// JCS_EXT_BGR input: no reordering copy is needed. libjpeg only reads the input rows.
void WriteRows(j_compress_ptr cinfo, const BgrRaster& raster) {
  const uint8_t* p = raster.top;
  for (int32_t row = 0; row < raster.height; ++row, p += raster.step) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(p)};
    jpeg_write_scanlines(cinfo, rows, 1);
  }
}

// Runs the whole encoding into `dest`. Returns 0 on success, else libjpeg's message
// number. Only plain C data may live in this frame, since an error leaves it by longjmp.
int Compress(const BgrRaster& raster, int quality, MemoryDestination* dest) {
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

  cinfo.image_width = static_cast<JDIMENSION>(raster.width);
  cinfo.image_height = static_cast<JDIMENSION>(raster.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  WriteRows(&cinfo, raster);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

}  // namespace

void WriteBgrRowsAsJpeg(const uint8_t* topRow, ptrdiff_t rowStep, int32_t width, int32_t height,
                        int quality, TStream& stream) {
  if (width <= 0 || height <= 0) return;
  MemoryDestination dest{};
  const int code = Compress(BgrRaster{topRow, rowStep, width, height}, quality, &dest);
  std::unique_ptr<unsigned char, FreeDeleter> owned(dest.buffer);
  if (code != 0) throw Exception(Format(ResStr("JPEG error #%d"), {code}));
  stream.WriteBuffer(dest.buffer, dest.length);
}

void WriteBitmapAsJpeg(const Bitmap24& picture, int quality, TStream& stream) {
  if (picture.Width() == 0 || picture.Height() == 0) return;
  // The store is bottom row first: from the top row, each next row lies one stride back.
  WriteBgrRowsAsJpeg(picture.ScanLine(0), -static_cast<ptrdiff_t>(picture.RowStride()),
                     picture.Width(), picture.Height(), quality, stream);
}

void SaveBitmapAsJpeg(const Bitmap24& picture, int quality, const std::string& fileName) {
  TSafeFileStream file(fileName);
  WriteBitmapAsJpeg(picture, quality, file);
  file.Commit();
}

}  // namespace orv
