// PDF pages of map pictures. A layer PDF (Qt's PDF writer's, or a plain one) holds the pages
// with what is drawn over each map, texts as text and lines as lines. The writer copies it
// and adds, as an incremental update at its end, each page's map image under that drawing
// (streamed from the picture's rows, lossless or JPEG), the page's exact size, its
// georeference (the geospatial measure of ISO 32000, which GDAL reads) and the document's
// information. No Qt.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/picture_files.h"
#include "capture/world_file.h"
#include "common/filestream.h"
#include "common/picture_rows.h"

namespace orv {

// One page: the picture's pixels at its density fill it.
struct TPdfPage {
  int32_t width = 0;  // the picture's pixels
  int32_t height = 0;
  int32_t dpi = 96;
  std::optional<WorldFile> world;  // none: the page is not georeferenced
};

// A page side in points (1/72 inch): `pixels` at `dpi`.
double PdfPoints(int32_t pixels, int32_t dpi);

// The document's information.
struct TPdfInfo {
  std::string title;
  std::string subject;  // the attribution
  // Further keys of the document's information (the provenance): "Map URL" becomes MapURL.
  std::vector<TMetadataField> fields;
  std::time_t created = 0;  // 0: no date
};

// A page's map image as it is written: its stream's data comes from `write`.
struct TPdfImage {
  int32_t width = 0;
  int32_t height = 0;
  bool jpeg = false;  // DCT (a JPEG file), else Flate with PNG row predictors
  std::function<void(TStream&)> write;
};

// Encodes a picture as an image's stream data: lossless (Flate, each row predicted from the
// one above) when `jpegQuality` is 0, else a JPEG at that quality. Reads each row once, top
// row first, and holds two rows of the picture.
void WritePdfImageData(const TPictureRows& picture, int jpegQuality, TStream& out);

// A PDF of empty pages of these sizes: the layer when nothing is drawn over the maps.
std::string PlainPdfLayer(const std::vector<TPdfPage>& pages);

// Writes `layer` and then the update that completes it: `images[i]` under the drawing of
// the layer's page i, the page sized to `pages[i]` (the layer's own page may be rounded to
// whole points: its drawing keeps its place from the page's top left), georeferenced when
// the page has a world, and `info`. Raises orv::Exception, before anything is written, when
// the layer is not a PDF with a classic cross-reference table and as many pages.
void WritePdfPages(std::string_view layer, const std::vector<TPdfPage>& pages,
                   const std::vector<TPdfImage>& images, const TPdfInfo& info, TStream& out);

}  // namespace orv
