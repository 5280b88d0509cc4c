/*
 * Saves one picture with its side files in three stages: refuse, write, commit. The checks and the
 * PNG and PDF preparation run first, while no output stream is open. Then the picture and its side
 * files are written to TSafeFileStream objects, and Commit puts them in place, the picture before
 * the side files. The format picks the writer, and a refusal or failure leaves as an exception.
 */
#include "capture/picture_files.h"

#include <sys/stat.h>

#include <memory>

#include "capture/bmp_writer.h"
#include "capture/gdal_tiff_writer.h"
#include "capture/jpeg_comment.h"
#include "capture/jpeg_writer.h"
#include "capture/pdf_writer.h"
#include "common/errors.h"
#include "common/filestream.h"
#include "common/limits.h"
#include "png/pngimage.h"
#include "png/pngphys.h"
#include "png/pngtext.h"

namespace orv {

namespace {

bool IsJpeg(OutputFormat format) {
  return format == OutputFormat::JpegHigh || format == OutputFormat::JpegMiddle ||
         format == OutputFormat::JpegLow;
}

// A FIFO, a device or a socket where a file goes is not ours to replace: the rename would
// put the file in its place (and a folder would fail it late). Refused before anything is
// written, and again right before the renames, for one planted meanwhile.
void RefuseWhatIsNotAFile(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat st {};
    // A name that stat cannot find is skipped, as there is nothing there to replace. stat follows
    // symbolic links, so a link to a regular file passes.
    if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISDIR(st.st_mode)  ? "a folder"
                                              : "something other than a file";
    throw Exception("Cannot save file \"" + name + "\": it is " + kind +
                    ", not a regular file, and is not replaced");
  }
}

}  // namespace

std::string CommentText(const std::vector<TMetadataField>& fields) {
  std::string text;
  // A field "Place" with "Sanya, China" gives "Place: Sanya, China" and a newline; no fields give
  // an empty string.
  for (const TMetadataField& f : fields) text += f.keyword + ": " + f.text + "\n";
  return text;
}

void WritePictureFiles(const TPictureRows& picture, const TPictureFiles& files) {
  // Everything that can be refused, before any file is touched.
  RequirePictureNotEmpty(picture.Width(), picture.Height());
  const bool geoTiff = IsGeoTiffFormat(files.Format);
  // The `*files.World` dereferences further down, for side files and for GeoTIFF, rely on this
  // check.
  if ((geoTiff || files.SideFiles) && !files.World)
    throw Exception("Where the picture \"" + files.Output +
                    "\" lies on the map is not known, so no " +
                    (geoTiff ? "GeoTIFF file" : "world file") + " can be written");
  if (files.Dpi < 0)
    throw Exception("A density of " + std::to_string(files.Dpi) +
                    " dots per inch cannot be written; 0 writes none");
  if (files.Format == OutputFormat::Bmp && !files.Metadata.empty())
    throw Exception("A BMP file has no place for metadata; write PNG, JPEG or GeoTIFF");
  const bool pdf = IsPdfFormat(files.Format);
  if (pdf && files.SideFiles)
    throw Exception("A PDF carries its place on the map inside; no world file goes beside it");
  // IsJpeg covers the three plain JPEG formats only, so the comment check below does not apply to
  // CogJpeg, whose text goes to the GeoTIFF writer.
  const std::string comment =
      IsJpeg(files.Format) || geoTiff ? CommentText(files.Metadata) : std::string();
  if (IsJpeg(files.Format)) CheckJpegComment(comment);
  // PNG takes the rows here and not in the switch below, so that a keyword its chunks refuse
  // throws before a stream is opened.
  TPNGObject png;
  if (files.Format == OutputFormat::Png) {
    png.AssignRows(picture);
    if (files.Dpi > 0) AddPhysChunk(png, files.Dpi);
    for (const TMetadataField& f : files.Metadata) AddTextChunk(png, f.keyword, f.text);
  }

  // A PDF's layer is read and checked before its file is made.
  TPdfPage pdfPage;
  pdfPage.width = picture.Width();
  pdfPage.height = picture.Height();
  // Here 0 cannot stand for no density, since the page is given one regardless; at 96, a picture
  // 960 pixels wide measures 10 inches.
  pdfPage.dpi = files.Dpi > 0 ? files.Dpi : 96;
  pdfPage.world = files.World;
  const std::string pdfLayer = !pdf                     ? std::string()
                               : files.PdfLayer.empty() ? PlainPdfLayer({pdfPage})
                                                        : files.PdfLayer;

  const std::vector<TSideFile> sideFiles =
      files.SideFiles ? WorldSideFiles(files.Output, *files.World) : std::vector<TSideFile>();
  std::vector<std::string> targets = {files.Output};
  for (const TSideFile& side : sideFiles) targets.push_back(side.Name);
  RefuseWhatIsNotAFile(targets);

  // The picture's file first, so that a folder that cannot be written is told by its name.
  TSafeFileStream out(files.Output);
  // The side files are small: written whole now, they land right after the picture.
  std::vector<std::unique_ptr<TSafeFileStream>> sides;
  // These streams stay uncommitted until the picture itself is complete and in place.
  for (const TSideFile& side : sideFiles) {
    sides.push_back(std::make_unique<TSafeFileStream>(side.Name));
    sides.back()->WriteBuffer(side.Text.data(), side.Text.size());
  }
  switch (files.Format) {
    case OutputFormat::Png:
      png.SaveToStream(out);
      break;
    case OutputFormat::JpegHigh:
    case OutputFormat::JpegMiddle:
    case OutputFormat::JpegLow:
      WriteBitmapAsJpeg(picture, FormatJpegQuality(files.Format), out, files.Dpi, comment);
      break;
    case OutputFormat::Bmp:
      WriteBitmapAsBmp(picture, out, files.Dpi);
      break;
    case OutputFormat::GeoTiff:
    case OutputFormat::Cog:
    case OutputFormat::CogJpeg:
      WriteGdalTiff(picture, files.Format, *files.World, comment, files.Dpi, out);
      break;
    case OutputFormat::Pdf:
    case OutputFormat::PdfJpegHigh:
    case OutputFormat::PdfJpegMiddle:
    case OutputFormat::PdfJpegLow: {
      // Quality 0, for plain Pdf, marks the image as not JPEG. The lambda holds `picture` and
      // `quality` by reference, so it must not be called after this case ends.
      const int quality = FormatJpegQuality(files.Format);
      TPdfImage image{picture.Width(), picture.Height(), quality > 0,
                      [&](TStream& s) { WritePdfImageData(picture, quality, s); }};
      TPdfInfo info{files.PdfTitle, files.PdfSubject, files.Metadata, 0};
      WritePdfPages(pdfLayer, {pdfPage}, {image}, info, out);
      break;
    }
  }
  // The second check uses the paths the streams report, not the names as they were given.
  targets = {out.FullPath()};
  for (const auto& side : sides) targets.push_back(side->FullPath());
  RefuseWhatIsNotAFile(targets);
  // The picture lands first: if this throws, no side file has been committed.
  out.Commit();
  try {
    for (const auto& side : sides) side->Commit();
  } catch (const Exception& e) {
    // By now the picture is in place and is not rolled back. Side files committed before the
    // failing one stay too, so the message has to say that the picture was kept.
    throw Exception("the picture was written, but its world file was not: " + e.Message());
  }
}

}  // namespace orv
