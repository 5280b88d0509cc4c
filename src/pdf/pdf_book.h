// An atlas's PDF: a page per feature in the features' order, each page's map encoded as its
// picture arrives (and spooled to an unnamed file beside the PDF, so that no picture is held
// after it is taken), and the PDF written as one file once the run's last job has ended: to
// a temporary beside it, renamed only when complete. A feature that failed has no page; the
// user is told which. Qt Gui (the pages' decorations), no widgets.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/picture_format.h"
#include "job/picture_sink.h"
#include "pdf/pdf_layer.h"

namespace orv {

class TPdfBook : public std::enable_shared_from_this<TPdfBook> {
 public:
  // `format` is one of the PDFs (its JPEG quality, if any, is the maps').
  TPdfBook(std::string output, OutputFormat format);
  ~TPdfBook();
  TPdfBook(const TPdfBook&) = delete;
  TPdfBook& operator=(const TPdfBook&) = delete;

  // The sink of the book's next page, which messages call `name` ("feature 2").
  std::shared_ptr<TPictureSink> AddPage(std::string name);

  // Encodes page `index`'s picture and keeps what its page draws. Any thread.
  void Take(size_t index, const TPictureRows& picture, const Job& job, const std::string& mapUrl,
            const std::string& pageAttribution);
  // Writes the PDF of the pages taken (once). Returns the pages left out, as a sentence, or
  // nothing; raises orv::Exception when no page was taken or the file cannot be written
  // (nothing is left behind then).
  std::string Complete();

 private:
  struct TPage {
    std::string name;
    bool taken = false;
    TPdfLayerPage layer;
    bool jpeg = false;
    uint64_t at = 0, length = 0;  // its map's stream in the spool
    std::string title, subject;
  };
  void Spool(const std::vector<uint8_t>& bytes, uint64_t& at);
  void CopyFromSpool(uint64_t at, uint64_t length, TStream& out) const;

  const std::string FOutput;
  const OutputFormat FFormat;
  std::mutex FMutex;
  std::vector<TPage> FPages;
  int FSpool = -1;
  uint64_t FSpoolSize = 0;
  bool FCompleted = false;
};

}  // namespace orv
