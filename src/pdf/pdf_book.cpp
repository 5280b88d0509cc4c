/*
 * Gathers the pictures of many jobs into one PDF. AddPage reserves a slot in FPages and hands out
 * a sink bound to its index; the sink's Take encodes a picture, appends the bytes to a shared
 * spool file and fills the slot. Complete closes the book and streams the taken pages back from
 * the spool in slot order, whatever order they arrived in. FMutex guards the slots, the spool and
 * the completed flag.
 */
#include "pdf/pdf_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "capture/world_file.h"
#include "common/errors.h"
#include "common/filestream.h"
#include "job/job.h"

namespace orv {

namespace {

// Ties one job to one slot. The shared pointer keeps the book, and so its spool, alive as long as
// any sink exists.
class TBookPage : public TPictureSink {
 public:
  TBookPage(std::shared_ptr<TPdfBook> book, size_t index) : FBook(std::move(book)), FIndex(index) {}
  void Take(const TPictureRows& picture, const Job& job, const std::string& mapUrl, std::time_t,
            const std::string& pageAttribution) override {
    FBook->Take(FIndex, picture, job, mapUrl, pageAttribution);
  }
  std::string Complete() override { return FBook->Complete(); }

 private:
  std::shared_ptr<TPdfBook> FBook;
  size_t FIndex;
};

// An unnamed file in `folder` (where the PDF goes, so the spool takes room where the PDF
// will), gone when closed; a named one, removed at once, where the file system has none.
int OpenSpool(const std::string& output) {
  std::filesystem::path folder = std::filesystem::path(output).parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Any failure of O_TMPFILE leads here, so a folder that cannot be written to is reported with
  // mkostemp's error.
  std::string name = (folder / ".orvanta-pages-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    throw Exception("Cannot keep the pages of \"" + output +
                    "\" beside it: " + std::strerror(errno));
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

TPdfBook::TPdfBook(std::string output, OutputFormat format)
    : FOutput(std::move(output)), FFormat(format) {}

TPdfBook::~TPdfBook() {
  if (FSpool >= 0) ::close(FSpool);
}

// shared_from_this requires the book itself to be held by a shared_ptr. Slots are only appended,
// so an index given out stays right.
std::shared_ptr<TPictureSink> TPdfBook::AddPage(std::string name) {
  const std::lock_guard<std::mutex> lock(FMutex);
  FPages.push_back({});
  FPages.back().name = std::move(name);
  return std::make_shared<TBookPage>(shared_from_this(), FPages.size() - 1);
}

// Call with FMutex held. FSpoolSize moves only after the last byte is written, so the next page
// overwrites whatever a failed write left. With 100 bytes spooled, a 50-byte page written as 30
// and then 20 goes to offsets 100 and 130; `at` is 100 and the size becomes 150.
void TPdfBook::Spool(const std::vector<uint8_t>& bytes, uint64_t& at) {
  if (FSpool < 0) FSpool = OpenSpool(FOutput);
  at = FSpoolSize;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(FSpool, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(FSpoolSize + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as a full disk.
    if (n <= 0)
      throw Exception("Cannot keep a page of \"" + FOutput +
                      "\" beside it: " + std::strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
  }
  FSpoolSize += bytes.size();
}

void TPdfBook::CopyFromSpool(uint64_t at, uint64_t length, TStream& out) const {
  std::vector<uint8_t> buffer(1 << 20);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    const ssize_t n = ::pread(FSpool, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the spool ended before `length` bytes; without this check the loop would never
    // finish.
    if (n <= 0) throw Exception("A page of \"" + FOutput + "\" could not be read back");
    out.WriteBuffer(buffer.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
}

void TPdfBook::Take(size_t index, const TPictureRows& picture, const Job& job,
                    const std::string& mapUrl, const std::string& pageAttribution) {
  (void)mapUrl;
  TPage page;
  page.layer.page = {picture.Width(), picture.Height(), job.dpi > 0 ? job.dpi : 96, {}};
  // Only a place given as coordinates gets a world file; if computing it fails, the page is still
  // made, without one.
  if (ParseLatLon(job.place)) {
    try {
      page.layer.page.world = ComputeWorldFile(PlaceForWorldFile(job.place, "PDF"), job.zoom,
                                               DeviceSide(job.width, job.scale),
                                               DeviceSide(job.height, job.scale), job.scale);
    } catch (const Exception&) {
    }
  }
  page.layer.decorations = job.decorations;
  // The job's own attribution text wins; the page's only fills an empty one.
  if (page.layer.decorations.attribution && page.layer.decorations.attributionText.empty())
    page.layer.decorations.attributionText = pageAttribution;
  page.layer.frame = DecorFrameOf(job, picture.Width(), picture.Height());
  page.title = job.decorations.title;
  if (page.layer.decorations.attribution) page.subject = page.layer.decorations.attributionText;
  // Encoded here, on the job's thread, and only then added to the spool.
  const int quality = FormatJpegQuality(FFormat);
  page.jpeg = quality > 0;
  TMemoryStream encoded;
  WritePdfImageData(picture, quality, encoded);
  // Locked only now, so that jobs can encode in parallel.
  const std::lock_guard<std::mutex> lock(FMutex);
  if (FCompleted || index >= FPages.size()) throw Exception("The atlas's PDF is closed");
  Spool(encoded.Bytes(), page.at);
  page.length = encoded.Bytes().size();
  page.taken = true;
  // The whole slot is replaced below, so its name must be carried over.
  page.name = FPages[index].name;
  FPages[index] = std::move(page);
}

std::string TPdfBook::Complete() {
  const std::lock_guard<std::mutex> lock(FMutex);
  if (FCompleted) return {};
  // From here on Take refuses pages, and a second call returns an empty string.
  FCompleted = true;
  std::vector<TPdfLayerPage> layerPages;
  std::vector<TPdfPage> pages;
  std::vector<TPdfImage> images;
  std::vector<std::string> missing;
  bool drawn = false;
  const TPage* first = nullptr;
  for (const TPage& p : FPages) {
    if (!p.taken) {
      missing.push_back(p.name);
      continue;
    }
    if (!first) first = &p;
    layerPages.push_back(p.layer);
    pages.push_back(p.layer.page);
    drawn = drawn || p.layer.decorations.Any();
    // The callback refers to the slot itself; the lock held until the end keeps FPages from
    // changing while the PDF is written.
    images.push_back({p.layer.page.width, p.layer.page.height, p.jpeg,
                      [this, &p](TStream& out) { CopyFromSpool(p.at, p.length, out); }});
  }
  if (pages.empty())
    throw Exception("No page of the atlas was made, so \"" + FOutput + "\" was not written");
  // One decorated page is enough to send all pages through the painter.
  const std::string layer = drawn ? PdfLayer(layerPages) : PlainPdfLayer(pages);
  TSafeFileStream out(FOutput);
  // The document's title and subject come from the first page taken, which need not be the first
  // slot.
  WritePdfPages(layer, pages, images, {first->title, first->subject, {}, std::time(nullptr)}, out);
  out.Commit();
  if (missing.empty()) return {};
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return FOutput + " was written with " + std::to_string(pages.size()) + " of " +
         std::to_string(FPages.size()) + " pages; left out, as they failed: " + names;
}

}  // namespace orv
