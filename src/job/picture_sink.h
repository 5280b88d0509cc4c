// Where a job's picture goes instead of a file of its own: a page of an atlas's PDF, which
// is written whole once the run's last job has ended. No Qt.
#pragma once

#include <ctime>
#include <string>

#include "common/picture_rows.h"

namespace orv {

struct Job;

class TPictureSink {
 public:
  virtual ~TPictureSink() = default;
  // Takes the job's picture as it is written (any thread). `pageAttribution` is the page's
  // own, for a job that draws the attribution and names none. Raises orv::Exception when
  // it cannot: the job then failed.
  virtual void Take(const TPictureRows& picture, const Job& job, const std::string& mapUrl,
                    std::time_t when, const std::string& pageAttribution) = 0;
  // After the run's last job: writes what the pictures went into (once, however many jobs
  // share it). Returns what the user is to be told (such as pages left out), raises
  // orv::Exception when nothing could be written.
  virtual std::string Complete() = 0;
};

}  // namespace orv
