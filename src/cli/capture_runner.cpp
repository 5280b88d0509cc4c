#include "cli/capture_runner.h"
#include "cli/job_files.h"

#include <QElapsedTimer>
#include <QScrollArea>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <algorithm>
#include <cmath>

#include "capture/banded_capture.h"
#include "capture/bmp_writer.h"
#include "capture/capture_memory.h"
#include "capture/geotiff_writer.h"
#include "capture/jpeg_comment.h"
#include "capture/jpeg_writer.h"
#include "capture/page_capture.h"
#include "capture/picture_convert.h"
#include "capture/save_rules.h"
#include "capture/world_file.h"
#include "cli/provenance.h"
#include "common/filestream.h"
#include "common/limits.h"
#include "common/memory.h"
#include "common/trace.h"
#include "mapview/async_wait.h"
#include "mapview/network_watch.h"
#include "mapview/url_format.h"
#include "mapview/web_browser.h"
#include "png/pngimage.h"
#include "png/pngphys.h"
#include "png/pngtext.h"

namespace orv::cli {

namespace {

constexpr int kTickMs = 50;
// How often a page waiting to be ready is judged: the judgement is a look at a snapshot.
constexpr int kReadyTurnMs = 10;
// How often a settling page's frame is looked at (TPageCapture::LookAtFrame): a little more
// often than the capture's own still wait looks, so that the looks count.
constexpr qint64 kLookTurnMs = 90;
// A partial picture (--allow-partial) may take this long past the timeout: the best grab
// there is.
constexpr int kPartialGraceMs = 1500;
// The visible part of each offscreen browser; the page itself has the picture's size.
constexpr int kViewportWidth = 800;
constexpr int kViewportHeight = 600;

// Joins the warnings a picture has gathered, each once.
void AddWarning(std::string& warning, const std::string& more) {
  if (more.empty() || warning == more) return;
  warning = warning.empty() ? more : warning + "; " + more;
}

std::optional<TBandPlan> BandPlanFor(const Job& job) {
  return PlanBands(job.width, job.height, job.scale, job.format == OutputFormat::Bmp);
}

std::string Seconds(double s) { return QString::number(s).toStdString(); }

QImage ToSize(QImage image, const QSize& size) {
  if (image.isNull() || image.size() == size) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QSize DevicePictureSize(const TWebBrowser& wb, double scale) {
  return QSize(static_cast<int>(std::lround(wb.width() * scale)),
               static_cast<int>(std::lround(wb.height() * scale)));
}

}  // namespace

namespace {

// A page that stopped: its renderer died (which a fresh one may survive), or it cannot
// draw here at all (no WebGL), which is the same on every try.
template <typename PageT>
FailureKind FaultKind(const PageT& page) {
  return page.rendererEnded ? FailureKind::RendererDied : FailureKind::GraphicsMissing;
}

template <typename PageT>
FailureKind CaptureFailureKind(const PageT& page) {
  return page.wb->PageFault().isEmpty() ? FailureKind::CaptureFailed : FaultKind(page);
}

}  // namespace

std::string JobMapUrl(const Job& job, const MapTemplates& templates) {
  std::string tmpl;
  if (job.urlTemplate) {
    tmpl = *job.urlTemplate;  // checked with the other options
  } else {
    const bool china = job.service == Service::China;
    tmpl = china ? templates.china : templates.global;
    CheckUrlTemplate(std::string("the ") + (china ? "China" : "Global") + " map template ([Maps] " +
                         (china ? "China=" : "Global=") + " in " + templates.source + ")",
                     tmpl);
  }
  return FormatMapUrl(tmpl, job.place, job.zoom);
}

QCoro::Task<TCaptureOutcome<QImage>> PictureAtScale(TWebBrowser& wb, TPageCapture& capture,
                                                    double scale) {
  TCaptureOutcome<QImage> shown = co_await capture.Capture(TCaptureUse::Picture);
  const QImage* picture = Taken(shown);
  const QSize want = DevicePictureSize(wb, scale);
  if (!picture || picture->isNull() || picture->size() == want) co_return shown;
  // No event is handled between the capture's last grab and this one, so no new frame
  // can have come in: this is the frame the capture proved, in device pixels.
  co_return ToSize(wb.GrabFrame(), want);
}

struct TCaptureRunner::Page {
  QScrollArea area;
  TWebBrowser* wb = new TWebBrowser;  // owned by the area
  TPageCapture capture{*wb};
  bool busy = false;  // holds a job
  bool retired = false;
  size_t job = 0;
  std::string url;
  QElapsedTimer clock;  // since the job started
  qint64 deadline = 0;  // on `clock`
  bool loaded = false;
  qint64 loadedAt = 0;
  std::string loadError;
  FailureKind loadErrorKind = FailureKind::LoadFailed;
  bool rendererEnded = false;      // its renderer process crashed or was killed
  std::string host;                // of `url`: what the pages per host count
  bool settled = false;            // ready: no longer counted among the pages loading
  std::optional<TBandPlan> bands;  // drawn a band at a time: the page is too large for a frame
  bool partial = false;            // to be grabbed as it is: the deadline passed (--allow-partial)
  std::string partialWhy;          // why, when not the deadline

  Page() {
    wb->SetSilent(true);  // nobody is there to answer a page's dialog
    area.resize(kViewportWidth, kViewportHeight);
    area.setWidget(wb);
    area.show();
    QObject::connect(wb, &TWebBrowser::OnDocumentComplete, &area, [this] {
      if (busy && !loaded) {
        loaded = true;
        loadedAt = clock.elapsed();
        Trace("job-loaded", std::to_string(job));
      }
    });
    QObject::connect(wb->page(), &QWebEnginePage::loadingChanged, &area,
                     [this](const QWebEngineLoadingInfo& info) {
                       // Qt reports the load's end after the document-complete event.
                       if (!busy || !loadError.empty()) return;
                       const bool httpError =
                           info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                           info.errorCode() >= 400;
                       if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus && !httpError)
                         return;
                       loadErrorKind =
                           httpError ? HttpFailureKind(info.errorCode()) : FailureKind::LoadFailed;
                       loadError = httpError ? "the map service answered HTTP " +
                                                   std::to_string(info.errorCode()) + " for " + url
                                             : "the map page could not be loaded (" +
                                                   info.errorString().toStdString() + "): " + url;
                     });
    QObject::connect(wb, &TWebBrowser::OnPageStopped, &area, [this] { rendererEnded = true; });
    if (TraceOn())
      QObject::connect(&wb->Network(), &TNetworkWatch::QuietChanged, &area, [this](bool quiet) {
        if (busy) Trace(quiet ? "job-quiet" : "job-unquiet", std::to_string(job));
      });
  }
};

TCaptureRunner::TCaptureRunner(Readiness readiness, MapTemplates templates, int pagesAtOnce,
                               QObject* parent)
    : QObject(parent),
      FReadiness(readiness),
      FTemplates(std::move(templates)),
      FPagesAtOnce(std::max(1, pagesAtOnce)) {
  FTick.setInterval(kTickMs);
  connect(&FTick, &QTimer::timeout, this, &TCaptureRunner::StartJobs);
}

TCaptureRunner::~TCaptureRunner() = default;

void TCaptureRunner::Start(const std::vector<Job>& jobs, const DoneFn& done) {
  FJobs = &jobs;
  FDone = done;
  FNext = FEnded = 0;
  FTries.assign(jobs.size(), 0);
  FFirstStartMs.assign(jobs.size(), 0);
  FRetryQueue.clear();
  FRunClock.start();
  if (jobs.empty()) {
    FJobs = nullptr;
    emit Finished();
    return;
  }
  FTick.start();
  StartJobs();
}

std::optional<size_t> TCaptureRunner::NextJob() const {
  const qint64 now = FRunClock.elapsed();
  for (const Retry& r : FRetryQueue)
    if (r.dueMs <= now) return r.job;
  if (FJobs && FNext < FJobs->size()) return FNext;
  return std::nullopt;
}

int TCaptureRunner::PagesLoadingFrom(const std::string& host) const {
  return static_cast<int>(std::count_if(FPages.begin(), FPages.end(), [&](const auto& p) {
    return p->busy && !p->settled && p->host == host;
  }));
}

void TCaptureRunner::StartJobs() {
  // Pages given up on go once no job holds them.
  std::erase_if(FPages, [](const std::shared_ptr<Page>& p) {
    return p->retired && !p->busy && p.use_count() == 1;
  });
  while (FJobs) {
    const std::optional<size_t> next = NextJob();
    if (!next) return;
    std::string url, urlError;
    try {
      url = JobMapUrl((*FJobs)[*next], FTemplates);
    } catch (const Exception& e) {
      urlError = e.Message();
    }
    // Jobs start in order: one whose host has its fill waits, and the jobs after it too.
    const std::string host = QUrl(QString::fromStdString(url)).host().toStdString();
    if (urlError.empty() && PagesLoadingFrom(host) >= FPagesPerHost) return;
    std::shared_ptr<Page> page;
    for (const std::shared_ptr<Page>& p : FPages)
      if (!p->busy && !p->retired && p.use_count() == 1) page = p;
    if (!page) {
      const auto active = std::count_if(FPages.begin(), FPages.end(),
                                        [](const std::shared_ptr<Page>& p) { return !p->retired; });
      if (active >= FPagesAtOnce) return;
      page = std::make_shared<Page>();
      Trace("page-made");
      FPages.push_back(page);
    }
    const size_t index = *next;
    if (index == FNext)
      ++FNext;
    else
      std::erase_if(FRetryQueue, [&](const Retry& r) { return r.job == index; });
    if (FTries[index]++ == 0) FFirstStartMs[index] = FRunClock.elapsed();
    page->job = index;
    page->busy = true;
    page->loaded = page->settled = page->partial = false;
    page->partialWhy.clear();
    page->loadError.clear();
    page->rendererEnded = false;
    page->host = host;
    page->url = url;
    page->clock.start();
    page->deadline = static_cast<qint64>(std::ceil(FReadiness.timeoutSeconds * 1000));
    Trace("job-start", std::to_string(index));
    RunJob(page, urlError);
  }
}

QCoro::Task<> TCaptureRunner::RunJob(std::shared_ptr<Page> page, std::string urlError) {
  // The frame holds the page: nothing another job does can free it under this one. Nobody
  // awaits this task, so everything it could raise ends here, as this job's failure.
  Ended ended;
  if (!urlError.empty()) {
    ended = {{JobStatus::Failed, urlError, FailureKind::Input}, true};
  } else {
    try {
      ended = co_await JobSteps(*page);
    } catch (const std::bad_alloc&) {
      ended = {{JobStatus::Failed, "there was not enough memory for this picture",
                FailureKind::CaptureFailed},
               false};
    } catch (const std::system_error& e) {
      ended = {{JobStatus::Failed, std::string("the system refused a thread: ") + e.what(),
                FailureKind::CaptureFailed},
               false};
    } catch (const std::exception& e) {
      ended = {{JobStatus::Failed, e.what(), FailureKind::CaptureFailed}, false};
    }
  }
  Trace("job-end", std::to_string(page->job));
  Finish(*page, ended);
}

QCoro::Task<TCaptureRunner::Ended> TCaptureRunner::JobSteps(Page& page) {
  const Job& job = (*FJobs)[page.job];
  if (!FUserAgent.empty()) page.wb->SetUserAgent(QString::fromStdString(FUserAgent));
  page.wb->SetReadyWhen(QString::fromStdString(JobWaitFor(job)));
  // A request or image that has not finished by then counts as a part that did not load;
  // the rest of the timeout is left for the map to draw.
  page.wb->Network().SetRequestBoundMs(
      static_cast<int>(std::min(15000.0, FReadiness.timeoutSeconds * 500)));
  // A page too large for one frame is laid out whole while the view holds a band of it.
  page.bands = BandPlanFor(job);
  const QDeadlineTimer setUp(std::max<qint64>(page.deadline - page.clock.elapsed(), 1));
  try {
    if (page.bands) {
      page.wb->resize(page.bands->ColumnWidth, page.bands->BandHeight);
      co_await page.wb->SetLayoutSize(QSize(page.bands->PageWidth, page.bands->PageHeight),
                                      std::min(setUp, QDeadlineTimer(10000)));
    } else {
      co_await page.wb->SetLayoutSize(QSize(), std::min(setUp, QDeadlineTimer(10000)));
      page.wb->resize(job.width, job.height);
    }
    Trace("job-layout", std::to_string(page.job));
    co_await page.wb->WaitUntilWorkersWatched();
    Trace("job-workers", std::to_string(page.job));
  } catch (const Exception& e) {
    co_return Ended{{JobStatus::Failed, "the page could not be laid out in bands: " + e.Message(),
                     FailureKind::CaptureFailed},
                    false};
  }
  Trace("job-navigate", std::to_string(page.job));
  page.wb->Navigate(QString::fromStdString(page.url));
  if (const std::optional<Ended> failed = co_await AwaitReady(page)) co_return *failed;

  std::string warning;
  if (page.partial) warning = page.partialWhy.empty() ? TimeoutMessage(page) : page.partialWhy;
  if (warning.empty()) warning = page.wb->RestlessText().toStdString();
  const uint64_t bytes = page.bands ? CaptureMemoryBytes(int64_t{page.bands->PageWidth},
                                                         page.bands->BandHeight * 2, job.scale)
                                    : CaptureMemoryBytes(job.width, job.height, job.scale);
  co_await AwaitMemory(page, bytes);
  Trace("job-memory", std::to_string(page.job));
  struct Held {
    TCaptureRunner& runner;
    uint64_t bytes;
    ~Held() {
      runner.FCaptureBytes -= bytes;
      --runner.FCapturesRunning;
    }
  } held{*this, bytes};
  // The capture may take what is left of the timeout, and no more (a partial picture gets
  // a moment beyond it: the best grab there is).
  const qint64 left = page.deadline - page.clock.elapsed();
  page.capture.SetTimeoutMs(
      page.partial ? 0 : static_cast<int>(std::clamp<qint64>(left, 1, INT32_MAX)));
  page.capture.SetDeadline(QDeadlineTimer(page.partial ? std::max<qint64>(left, 0) + kPartialGraceMs
                                                       : std::max<qint64>(left, 1)));
  if (page.bands) co_return co_await CaptureBands(page, warning);
  co_return co_await CapturePicture(page, warning);
}
PageSnapshot TCaptureRunner::Snapshot(const Page& page) const {
  PageSnapshot snapshot;
  snapshot.nowMs = page.clock.elapsed();
  snapshot.deadlineMs = page.deadline;
  snapshot.loaded = page.loaded;
  snapshot.loadedAtMs = page.loadedAt;
  snapshot.loadFailed = !page.loadError.empty();
  snapshot.stopped = !page.wb->PageFault().isEmpty();
  snapshot.busy = page.wb->Busy();
  snapshot.hasReadySignal = !page.wb->ReadyWhen().isEmpty();
  snapshot.readySignalMet = snapshot.hasReadySignal && page.wb->ReadySignalMet();
  snapshot.failedParts = static_cast<int>(page.wb->Network().FailedUrls().size());
  return snapshot;
}

QCoro::Task<std::optional<TCaptureRunner::Ended>> TCaptureRunner::AwaitReady(Page& page) {
  Verdict verdict = Verdict::Wait;
  Page* const judged = &page;
  // Once only time holds its network back (its last 500 ms), the page's frame is looked at
  // as the still wait would: what it shows unchanged meanwhile counts toward its still time
  // (not for bands, whose view moves between them).
  QElapsedTimer looked;
  co_await Until(
      [&] {
        verdict = JudgeReadiness(Snapshot(*judged), FReadiness);
        if (verdict == Verdict::Wait && judged->loaded && !judged->bands &&
            judged->wb->Network().MsUntilSettled() >= 0 &&
            (!looked.isValid() || looked.elapsed() >= kLookTurnMs)) {
          judged->capture.LookAtFrame();
          looked.start();
        }
        return verdict != Verdict::Wait;
      },
      QDeadlineTimer(QDeadlineTimer::Forever), &page.area, kReadyTurnMs);
  if (verdict == Verdict::Ready && !page.bands) page.capture.LookAtFrame();
  page.settled = true;
  Trace("job-ready", std::to_string(page.job));
  switch (verdict) {
    case Verdict::Wait:
    case Verdict::Ready:
      co_return std::nullopt;
    case Verdict::ReadyLate:
      page.partial = true;
      co_return std::nullopt;
    case Verdict::ReadyPartsMissing:
      page.partial = true;
      page.partialWhy = PartsMissingMessage(page);
      co_return std::nullopt;
    case Verdict::LoadFailed:
      co_return Ended{{JobStatus::Failed, page.loadError, page.loadErrorKind}, true};
    case Verdict::Stopped:
      // A page that has stopped (its renderer ended) or cannot draw the map (no WebGL)
      // will not get better by waiting: it fails now, and a fresh page takes the next job.
      co_return Ended{{JobStatus::Failed, page.wb->PageFault().toStdString() + ": " + page.url,
                       FaultKind(page)},
                      false};
    case Verdict::NotLoaded:
      co_return Ended{{JobStatus::Failed, TimeoutMessage(page), FailureKind::NotLoadedInTime},
                      false};
    case Verdict::NotSettled:
      co_return Ended{{JobStatus::Failed, TimeoutMessage(page), FailureKind::NotSettledInTime},
                      false};
    case Verdict::PartsMissing:
      co_return Ended{{JobStatus::Failed, PartsMissingMessage(page), FailureKind::PartsNotLoaded},
                      false};
  }
  co_return std::nullopt;
}

QCoro::Task<> TCaptureRunner::AwaitMemory(Page& page, uint64_t bytes) {
  // Captures run at once as far as the free memory holds them all; one alone always
  // starts (its own check refuses it with a message when it cannot fit). Time spent
  // waiting here does not count against the job.
  const qint64 waitFrom = page.clock.elapsed();
  const uint64_t needed = bytes;
  co_await Until(
      [&] {
        const uint64_t available = AvailableMemoryBytes();
        return FCapturesRunning == 0 || available == 0 || FCaptureBytes + needed <= available;
      },
      QDeadlineTimer(QDeadlineTimer::Forever), &page.area, kTickMs);
  page.deadline += page.clock.elapsed() - waitFrom;
  FCaptureBytes += bytes;
  ++FCapturesRunning;
}

QCoro::Task<TCaptureRunner::Ended> TCaptureRunner::CapturePicture(Page& page, std::string warning) {
  const Job& job = (*FJobs)[page.job];
  TCaptureOutcome<QImage> taken = co_await PictureAtScale(*page.wb, page.capture, job.scale);
  // (Nothing abandons a job's capture: the command line ends on a signal.)
  if (Abandoned(taken)) taken = TCaptureFailure{"the capture was abandoned"};
  if (const TCaptureFailure* failure = FailureOf(taken)) {
    // A page that has stopped has nothing to show, partial or not.
    if (!FReadiness.allowPartial || !page.wb->PageFault().isEmpty())
      co_return Ended{{JobStatus::Failed, failure->Reason, CaptureFailureKind(page)}, false};
    AddWarning(warning, failure->Reason);
    page.partial = true;
    taken = co_await page.capture.GrabAsShown();
    if (!Taken(taken)) {
      const TCaptureFailure* again = FailureOf(taken);
      co_return Ended{{JobStatus::Failed, warning + "; " + (again ? again->Reason : "abandoned"),
                       CaptureFailureKind(page)},
                      false};
    }
    *Taken(taken) = ToSize(*Taken(taken), DevicePictureSize(*page.wb, job.scale));
  } else {
    AddWarning(warning, page.capture.Warning());
  }
  QImage picture = std::move(*Taken(taken));
  if (picture.isNull())
    co_return Ended{{JobStatus::Failed, "the page showed nothing to capture: " + page.url,
                     CaptureFailureKind(page)},
                    false};
  // Encoded on a thread of its own: the other pages go on meanwhile.
  const std::string url = page.url;
  try {
    // (A named callable, not a lambda in the co_await: see async_wait.h.)
    std::function<void()> write = [&job, url, picture = std::move(picture)] {
      WriteJobPicture(TImageRows(picture), job, url, std::time(nullptr));
    };
    const TCaptureTimes& times = page.capture.Times();
    Trace("job-captured", std::to_string(page.job) + " still=" + std::to_string(times.StillMs) +
                              " proof=" + std::to_string(times.ProofMs) +
                              " grab=" + std::to_string(times.GrabMs));
    co_await OnThread(std::move(write), &page.area);
  } catch (const Exception& e) {
    co_return Ended{{JobStatus::Failed, e.Message(), FailureKind::WriteFailed}, true};
  }
  co_return Written(page, warning);
}

QCoro::Task<TCaptureRunner::Ended> TCaptureRunner::CaptureBands(Page& page, std::string warning) {
  const Job& job = (*FJobs)[page.job];
  const std::time_t when = std::time(nullptr);
  const std::string url = page.url;
  try {
    std::function<void(const TPictureRows&)> write = [&job, url, when](const TPictureRows& rows) {
      WriteJobPicture(rows, job, url, when);
    };
    const TCaptureOutcome<TCaptureDone> taken =
        co_await CaptureInBands(page.capture, *page.bands, std::move(write));
    // Bands are not taken as shown: a band that did not draw has nothing to show.
    if (!Taken(taken)) {
      const TCaptureFailure* failure = FailureOf(taken);
      co_return Ended{{JobStatus::Failed, failure ? failure->Reason : "the capture was abandoned",
                       CaptureFailureKind(page)},
                      false};
    }
    AddWarning(warning, page.capture.Warning());
  } catch (const Exception& e) {
    co_return Ended{{JobStatus::Failed, e.Message(), FailureKind::WriteFailed}, true};
  }
  co_return Written(page, warning);
}

TCaptureRunner::Ended TCaptureRunner::Written(const Page& page, const std::string& warning) const {
  if (page.partial)
    return {{JobStatus::Partial, warning + "; the picture was written as the page showed it"},
            false};
  return {{JobStatus::Written, warning}, true};
}

void TCaptureRunner::Finish(Page& page, const Ended& ended) {
  const size_t index = page.job;
  page.busy = false;
  page.capture.SetDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
  const JobOutcome& outcome = ended.outcome;
  if (outcome.status == JobStatus::Failed && MayPassOnRetry(outcome.kind) &&
      FTries[index] <= FRetries) {
    // Tried again on a fresh page once the pause has passed; the tick starts it.
    page.retired = true;
    page.wb->Stop();
    FRetryQueue.push_back({index, FRunClock.elapsed() + RetryPauseMs(FTries[index] + 1)});
    return;
  }
  // A page that did not get ready may still be loading or running: a fresh one takes its
  // place for the next job.
  if (!ended.pageUsable) {
    page.retired = true;
    page.wb->Stop();
  }
  ++FEnded;
  JobOutcome told = outcome;
  told.tries = FTries[index];
  told.seconds = (FRunClock.elapsed() - FFirstStartMs[index]) / 1000.0;
  if (FDone) FDone(index, told);
  if (FJobs && FEnded >= FJobs->size()) {
    FTick.stop();
    FJobs = nullptr;
    emit Finished();
  }
  // The next job starts at the next tick, not from inside this one's frame.
}

std::string TCaptureRunner::PartsMissingMessage(const Page& page) const {
  const QStringList failed = page.wb->Network().FailedUrls();
  return std::to_string(failed.size()) +
         (failed.size() == 1 ? " part of the map" : " parts of the map") + " did not load within " +
         Seconds(page.wb->Network().RequestBoundMs() / 1000.0) + " seconds, such as " +
         (failed.isEmpty() ? std::string("?") : failed.first().toStdString());
}

std::string TCaptureRunner::JobWaitFor(const Job& job) const {
  if (!FReadiness.waitFor.empty() || job.urlTemplate) return FReadiness.waitFor;
  return job.service == Service::China ? FTemplates.chinaWaitFor : FTemplates.globalWaitFor;
}

std::string TCaptureRunner::TimeoutMessage(const Page& page) const {
  const std::string within = " within " + Seconds(FReadiness.timeoutSeconds) + " seconds";
  if (!page.loaded) return "the page did not load" + within + ": " + page.url;
  const TNetworkWatch& network = page.wb->Network();
  const int open = network.OpenRequests();
  if (open > 0) {
    const QStringList urls = network.OpenUrls();
    return "the map did not finish loading" + within + ": " + std::to_string(open) +
           (open == 1 ? " request" : " requests") + " still open, such as " +
           (urls.isEmpty() ? std::string("?") : urls.first().toStdString());
  }
  const Job& job = (*FJobs)[page.job];
  if (const std::string waitFor = page.wb->ReadyWhen().toStdString();
      !waitFor.empty() && network.Quiet() && !page.wb->ReadySignalMet()) {
    const std::string whose =
        !FReadiness.waitFor.empty()
            ? std::string("--wait-for expression")
            : std::string("ready signal ([Maps] ") +
                  (job.service == Service::China ? "ChinaWaitFor=" : "GlobalWaitFor=") + " in " +
                  FTemplates.source + ")";
    return "the page's " + whose + " did not become true" + within + ": " + waitFor;
  }
  return "the page did not settle" + within + " (" + page.wb->BusyReason().toStdString() + ")";
}

}  // namespace orv::cli
