// The file road: the files of one picture (the picture in its format, with its density and
// metadata when asked for, and the side files that place it on the map), as one
// description that the window's save and the command line's jobs both write. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/picture_format.h"
#include "capture/world_file.h"
#include "common/picture_rows.h"

namespace orv {

// One keyword and its text, such as "Place" and "Sanya, China".
struct TMetadataField {
  std::string keyword;  // a PNG keyword (Latin-1 letters)
  std::string text;     // UTF-8
};

struct TPictureFiles {
  std::string Output;  // the picture's file name, extension settled
  OutputFormat Format = OutputFormat::Png;
  int32_t Dpi = 0;  // 0: no density written, the file is what it was
  // Where the picture lies (Web Mercator); needed for a GeoTIFF and for side files.
  std::optional<WorldFile> World;
  bool SideFiles = false;  // the world file, the .prj and <picture>.aux.xml beside it
  // PNG text chunks (tEXt, or iTXt beyond Latin-1), one JPEG comment, the GeoTIFF's
  // ImageDescription, a PDF's information; a BMP file has no place for them. Empty: none.
  std::vector<TMetadataField> Metadata;
  // A PDF's page: the layer PDF of one page with what is drawn over the map (see
  // capture/pdf_writer.h; empty: a plain page), the document's title and subject (the
  // attribution). Its Metadata become keys of the document's information. A PDF carries its
  // place inside when it has a World.
  std::string PdfLayer;
  std::string PdfTitle;
  std::string PdfSubject;
};

// One "Keyword: text" line per field: the JPEG comment and the GeoTIFF description.
std::string CommentText(const std::vector<TMetadataField>& fields);

// Writes the picture and its side files. Everything that can be refused is refused before
// a file is touched (an empty picture, metadata for a BMP, a JPEG comment too long, a PNG
// keyword the format forbids, side files or a GeoTIFF without a world). Each file goes to
// a temporary beside its target and replaces it only once complete; the side files are
// written whole before the picture lands, so a failed write (a folder that cannot be
// written, a full disk) leaves every file as it was. Raises orv::Exception naming the
// file. Without metadata and density the picture's bytes are those the writers have
// always written. `picture` is read once, top row first except for BMP (bottom row first).
void WritePictureFiles(const TPictureRows& picture, const TPictureFiles& files);

}  // namespace orv
