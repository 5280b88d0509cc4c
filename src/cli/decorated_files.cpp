#include "cli/decorated_files.h"

#include "cli/job_files.h"
#include "decor/decorated_rows.h"
#include "pdf/pdf_layer.h"

namespace orv::cli {

bool PaintsDecorationsIntoRows(OutputFormat format) {
  // Every raster format (a Cloud Optimized GeoTIFF too); a PDF draws them on its page.
  return !IsPdfFormat(format);
}

void WriteDecoratedJobPicture(const TPictureRows& picture, const Job& job,
                              const std::string& mapUrl, std::time_t when,
                              const std::string& pageAttribution) {
  if (job.sink) {
    job.sink->Take(picture, job, mapUrl, when, pageAttribution);
    return;
  }
  Decorations decorations = job.decorations;
  if (decorations.attribution && decorations.attributionText.empty())
    decorations.attributionText = pageAttribution;
  const std::string attribution = decorations.attribution ? decorations.attributionText : "";
  // A PDF's decorations are drawn on its page as text and lines, over the map's image.
  if (IsPdfFormat(job.format)) {
    std::string layer;
    if (decorations.Any()) {
      const TPdfPage page{picture.Width(), picture.Height(), job.dpi > 0 ? job.dpi : 96, {}};
      layer = PdfLayer({{page, decorations, DecorFrameOf(job, picture.Width(), picture.Height())}});
    }
    WriteJobPicture(picture, job, mapUrl, when, attribution, layer);
    return;
  }
  if (!decorations.Any() || !PaintsDecorationsIntoRows(job.format)) {
    WriteJobPicture(picture, job, mapUrl, when, attribution);
    return;
  }
  const TDecoratedRows decorated(picture, decorations,
                                 DecorFrameOf(job, picture.Width(), picture.Height()));
  WriteJobPicture(decorated, job, mapUrl, when, attribution);
}

}  // namespace orv::cli
