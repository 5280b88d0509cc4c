// The command line's offscreen pages: made as jobs need them, up to the pages at once and
// the pages per host, reused by the next job when the last left them usable, retired when
// not (and dropped once no job holds them); and the memory the captures under way take,
// against which a capture is admitted.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QScrollArea>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include "capture/page_capture.h"
#include "cli/host_slots.h"

namespace orv {
class TWebBrowser;
}

namespace orv::cli {

class TJobContext;

// One offscreen browser in a scroll area of its own: the page has the picture's size, the
// visible part stays small.
struct TPoolPage {
  TPoolPage();
  TPoolPage(const TPoolPage&) = delete;
  TPoolPage& operator=(const TPoolPage&) = delete;

  QScrollArea area;
  TWebBrowser* wb;  // owned by the area
  TPageCapture capture;
  bool busy = false;     // holds a job
  bool retired = false;  // taken by no job again
  bool loaded = false;   // its job's load event has come
  uint64_t id = 0;       // for the host slots
};

class TPagePool : public QObject {
  Q_OBJECT

 public:
  explicit TPagePool(int pagesAtOnce, int pagesPerHost = INT_MAX, QObject* parent = nullptr);
  ~TPagePool() override;

  // Whether a job whose map page comes from `host` may start now: that host and the hosts
  // its pages fetched from have room (host_slots.h), as the pages' requests are now.
  bool HostHasRoom(const std::string& host);
  // A page for a job loading from `host`: a free one, else a new one while the pages at
  // once allow; null when none may be had now. The page counts on its hosts until its
  // job is released, as long as it asks them anything.
  std::shared_ptr<TPoolPage> Take(const std::string& host);
  // The job is done with the page; one left unusable (still loading, its renderer gone) is
  // stopped and retired, and a fresh one takes its place for the next job.
  void Release(TPoolPage& page, bool usable);
  // Makes pages ahead of the jobs, up to `pages` and the pages at once: a page's engine
  // connection takes a while to be ready, which a job then does not wait for.
  void Prewarm(int pages);
  // Drops the retired pages that no job holds any more.
  void DropRetired();
  // Pages holding a job.
  int PagesBusy() const;

  // A capture admitted: while this lives, its bytes count against the free memory.
  class TAdmission {
   public:
    TAdmission(TPagePool& pool, uint64_t bytes);
    ~TAdmission();
    TAdmission(const TAdmission&) = delete;
    TAdmission& operator=(const TAdmission&) = delete;

   private:
    TPagePool& FPool;
    uint64_t FBytes;
  };
  // Resumes once a capture of `bytes` fits beside those under way (one alone always
  // starts: its own check refuses it with a message when it cannot fit), or once the job
  // is stopped (false). Time waiting here does not count against the job. `lifetime` ends
  // the wait with it.
  QCoro::Task<bool> AwaitMemory(TJobContext& context, uint64_t bytes, const QObject* lifetime);
  int CapturesRunning() const { return FCapturesRunning; }

 signals:
  // A capture has ended: the memory it held is free for another.
  void CaptureEnded();

 private:
  bool Fits(uint64_t bytes) const;
  // Tells the host slots what every page at work asks of its hosts now.
  void UpdateHosts();
  int ActivePages() const;
  std::shared_ptr<TPoolPage> MakePage();

  int FPagesAtOnce;
  THostSlots FSlots;
  QElapsedTimer FClock;
  uint64_t FNextPageId = 0;
  // Every page made; a job holds its own too, so a page goes only once no job holds it.
  std::vector<std::shared_ptr<TPoolPage>> FPages;
  uint64_t FCaptureBytes = 0;
  int FCapturesRunning = 0;
};

}  // namespace orv::cli
