#include "cli/job_files.h"

#include "capture/picture_files.h"
#include "capture/world_file.h"
#include "cli/provenance.h"
#include "common/errors.h"

namespace orv::cli {

WorldFile JobWorldFile(const Job& job, std::string_view madeFor) {
  return ComputeWorldFile(PlaceForWorldFile(job.place, madeFor), job.zoom,
                          DeviceSide(job.width, job.scale), DeviceSide(job.height, job.scale),
                          job.scale);
}

void WriteJobPicture(const TPictureRows& picture, const Job& job, const std::string& mapUrl,
                     std::time_t when, const std::string& attribution,
                     const std::string& pdfLayer) {
  TPictureFiles files;
  files.Output = job.output;
  files.Format = job.format;
  files.Dpi = job.dpi;
  files.SideFiles = job.worldFile;
  const bool geoTiff = IsGeoTiffFormat(job.format);
  const bool pdf = IsPdfFormat(job.format);
  // Computed first: a place the world file cannot use must not leave a picture behind alone.
  if (geoTiff || job.worldFile)
    files.World = JobWorldFile(job, geoTiff ? "GeoTIFF file" : "world file");
  // A PDF is georeferenced where its place allows, and printed all the same where not.
  if (pdf && ParseLatLon(job.place)) {
    try {
      files.World = JobWorldFile(job, "PDF");
    } catch (const Exception&) {
    }
  }
  if (job.metadata)
    files.Metadata = ProvenanceFields(job, mapUrl, picture.Width(), picture.Height(), when);
  if (pdf) {
    files.PdfLayer = pdfLayer;
    files.PdfTitle = job.decorations.title;
    files.PdfSubject = attribution;
  } else if (!attribution.empty() && job.format != OutputFormat::Bmp) {
    files.Metadata.push_back({"Copyright", attribution});
  }
  WritePictureFiles(picture, files);
}

}  // namespace orv::cli
