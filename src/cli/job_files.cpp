#include "cli/job_files.h"

#include <optional>
#include <vector>

#include "capture/bmp_writer.h"
#include "capture/geotiff_writer.h"
#include "capture/jpeg_comment.h"
#include "capture/jpeg_writer.h"
#include "capture/save_rules.h"
#include "capture/world_file.h"
#include "cli/provenance.h"
#include "common/filestream.h"
#include "png/pngimage.h"
#include "png/pngphys.h"
#include "png/pngtext.h"

namespace orv::cli {

namespace {

void SaveWorldFilesOfWrittenPicture(const std::string& picture, const WorldFile& world) {
  try {
    SaveWorldFiles(picture, world);
  } catch (const Exception& e) {
    throw Exception("the picture was written, but its world file was not: " + e.Message());
  }
}

}  // namespace

void WriteJobPicture(const TPictureRows& picture, const Job& job, const std::string& mapUrl,
                     std::time_t when) {
  if (job.format == OutputFormat::GeoTiff) {
    const WorldFile world = ComputeWorldFile(PlaceForWorldFile(job.place, "GeoTIFF file"), job.zoom,
                                             picture.Width(), picture.Height(), job.scale);
    const std::string description =
        job.metadata
            ? CommentText(ProvenanceFields(job, mapUrl, picture.Width(), picture.Height(), when))
            : std::string();
    SaveGeoTiff(picture, world, description, job.output, job.dpi);
    if (job.worldFile) SaveWorldFilesOfWrittenPicture(job.output, world);
    return;
  }
  const TSaveType* type = SaveTypeForName(FormatName(job.format));
  if (!type) throw Exception("Unknown picture format");
  // Computed first: a place the world file cannot use must not leave a picture behind alone.
  std::optional<WorldFile> world;
  if (job.worldFile)
    world = ComputeWorldFile(PlaceForWorldFile(job.place), job.zoom, picture.Width(),
                             picture.Height(), job.scale);
  if (!job.metadata && job.dpi == 0) {
    WritePicture(picture, type->Format, job.output);
  } else {
    // The provenance and the density (--dpi) are each written only when asked for.
    const std::vector<ProvenanceField> fields =
        job.metadata ? ProvenanceFields(job, mapUrl, picture.Width(), picture.Height(), when)
                     : std::vector<ProvenanceField>();
    if (picture.Width() <= 0 || picture.Height() <= 0) throw Exception("The picture is empty");
    switch (type->Kind) {
      case TPictureKind::Png: {
        TPNGObject png;
        png.AssignRows(picture);
        if (job.dpi > 0) AddPhysChunk(png, job.dpi);
        for (const ProvenanceField& f : fields) AddTextChunk(png, f.keyword, f.text);
        png.SaveToFile(job.output);
        break;
      }
      case TPictureKind::Jpeg: {
        TMemoryStream encoded;
        WriteBitmapAsJpeg(picture, type->JpegQuality, encoded, job.dpi);
        const std::vector<uint8_t> bytes =
            fields.empty() ? encoded.Bytes()
                           : InsertJpegComment(encoded.Bytes(), CommentText(fields));
        TSafeFileStream out(job.output);
        out.WriteBuffer(bytes.data(), bytes.size());
        out.Commit();
        break;
      }
      case TPictureKind::Bmp:
        // The options refuse --metadata with BMP; a BMP file has no place for text.
        if (!fields.empty())
          throw Exception("A BMP file has no place for the provenance text (--metadata)");
        SaveBitmapAsBmp(picture, job.output, job.dpi);
        break;
    }
  }
  if (world) SaveWorldFilesOfWrittenPicture(job.output, *world);
}

}  // namespace orv::cli
