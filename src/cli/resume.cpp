/*
 * Decides whether a job's picture can be kept, going from the file's presence to its check and
 * size, and then to the world files, which are completed if needed. The set of folders already
 * swept is shared by all calls in the process.
 */
#include "cli/resume.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "capture/picture_check.h"
#include "capture/world_file.h"
#include "cli/job_files.h"
#include "common/filestream.h"

namespace orv::cli {

namespace fs = std::filesystem;

namespace {
// Once per folder: a batch checks many pictures in one.
void RemoveAbandonedTemporariesOnce(const fs::path& folder) {
  static std::mutex mutex;
  static std::set<fs::path> swept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // Only the first caller for a folder gets past this insert. The lock is released before the
    // sweep, so slow file work holds up no other caller.
    if (!swept.insert(folder).second) return;
  }
  RemoveAbandonedTemporaries(folder.string());
}
}  // namespace

bool PictureAlreadyWritten(const Job& job) {
  const fs::path folder = fs::path(job.output).parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  RemoveAbandonedTemporariesOnce(folder.empty() ? fs::path(".") : folder);
  std::error_code ec;
  if (!fs::is_regular_file(job.output, ec)) return false;
  // The picture has the device pixels of its size at the scale, as when it was written.
  const int32_t width = PictureWidth(job), height = PictureHeight(job);
  const TPictureCheck check = CheckPictureFile(job.output, job.format);
  if (!check.size || *check.size != TPictureSize{width, height}) return false;
  if (!job.worldFile) return true;
  // An error while looking counts as a missing file, and one missing file is enough to call
  // SaveWorldFiles.
  const bool complete = fs::exists(WorldFileName(job.output), ec) &&
                        fs::exists(PrjFileName(job.output), ec) &&
                        fs::exists(AuxXmlFileName(job.output), ec);
  if (complete) return true;
  try {
    SaveWorldFiles(job.output, JobWorldFile(job, "world file"));
  } catch (const Exception& e) {
    throw Exception("the picture exists, but its missing world file was not written: " +
                    e.Message());
  }
  return true;
}

}  // namespace orv::cli
