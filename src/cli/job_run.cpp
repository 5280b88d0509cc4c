#include "cli/job_run.h"

#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "capture/banded_capture.h"
#include "capture/capture_memory.h"
#include "capture/page_capture.h"
#include "capture/part_plan.h"
#include "capture/picture_convert.h"
#include "cli/decorated_files.h"
#include "cli/job_context.h"
#include "cli/page_attribution.h"
#include "cli/page_pool.h"
#include "cli/readiness.h"
#include "common/errors.h"
#include "common/picture_rows.h"
#include "common/quoted_input.h"
#include "common/trace.h"
#include "mapview/async_wait.h"
#include "mapview/network_watch.h"
#include "mapview/web_browser.h"

namespace orv::cli {

namespace {

// How often a settling page's frame is looked at (TPageCapture::LookAtFrame): a little more
// often than the capture's own still wait looks, so that the looks count.
constexpr int kLookTurnMs = 90;
// A poll, for what no signal tells: a fault that the page's scripts report (WebGL lost or
// not had) arrives with the network watch's own polls of the page, without a signal.
constexpr int kPageFaultPollMs = 100;
// The most that laying the page out may take, within the job's deadline.
constexpr qint64 kLayoutBoundMs = 10000;
// The most that the page's answer about its document may take (--allow-partial at the
// deadline, before the load event).
constexpr qint64 kDocumentAnswerBoundMs = 1000;

constexpr const char* kNoAttributionFound =
    "no attribution was drawn: the page shows no attribution control and the settings file "
    "gives none ([Maps] ChinaAttribution=, GlobalAttribution=); give it with --attribution TEXT";

// Joins the warnings a picture has gathered, each once.
void AddWarning(std::string& warning, const std::string& more) {
  if (more.empty() || warning == more) return;
  warning = warning.empty() ? more : warning + "; " + more;
}

std::string Seconds(double s) { return QString::number(s).toStdString(); }

QImage ToSize(QImage image, const QSize& size) {
  if (image.isNull() || image.size() == size) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The picture's top left width x height pixels, sharing its memory: a sheet leaves out the
// fraction of a CSS pixel that its page holds beyond it.
QImage CutTo(QImage image, int width, int height) {
  if (image.isNull() || (image.width() <= width && image.height() <= height)) return image;
  auto* held = new QImage(std::move(image));
  return QImage(
      held->constBits(), std::min(width, held->width()), std::min(height, held->height()),
      held->bytesPerLine(), held->format(), [](void* i) { delete static_cast<QImage*>(i); }, held);
}

QSize DevicePictureSize(const TWebBrowser& wb, double scale) {
  return QSize(static_cast<int>(std::lround(wb.width() * scale)),
               static_cast<int>(std::lround(wb.height() * scale)));
}

TJobEnd Failed(std::string message, FailureKind kind, bool pageUsable) {
  return {{JobStatus::Failed, std::move(message), kind}, pageUsable};
}

// One try on its page. The page's events are followed for as long as this lives.
class TJobRun {
 public:
  TJobRun(TPoolPage& page, TJobContext& context, TJobSetup setup, TPagePool& pool);
  QCoro::Task<TJobEnd> Steps();

 private:
  // Resumes once the page is ready (nothing) or has failed (how the try ended).
  QCoro::Task<std::optional<TJobEnd>> AwaitReady();
  // Whether the page shows a document of this load, though its load event has not come.
  QCoro::Task<bool> AwaitDocumentShown();
  QCoro::Task<TJobEnd> CapturePicture(std::string warning);
  // A page laid out larger than its view: captured and written a band at a time.
  QCoro::Task<TJobEnd> CaptureBands(std::string warning);
  TJobEnd Written(const std::string& warning) const;
  TJobEnd StoppedEnd() const;
  PageSnapshot Snapshot() const;
  // When the verdict may change by time alone: the deadline, or a fixed wait's end.
  QDeadlineTimer NextJudgement() const;
  // A page that stopped: its renderer died (which a fresh one may survive), or it cannot
  // draw here at all (no WebGL), which is the same on every try.
  FailureKind FaultKind() const {
    return FRendererEnded ? FailureKind::RendererDied : FailureKind::GraphicsMissing;
  }
  FailureKind CaptureFailureKind() const {
    return FWb.PageFault().isEmpty() ? FailureKind::CaptureFailed : FaultKind();
  }
  std::string TimeoutMessage() const;
  std::string PartsMissingMessage() const;

  TPoolPage& FPage;
  TWebBrowser& FWb;
  TJobContext& FContext;
  const Job& FJob;
  TJobSetup FSetup;
  TPagePool& FPool;
  QObject FFollowing;  // the page's events reach this try while it lives
  bool FLoaded = false;
  qint64 FLoadedAt = 0;
  std::string FLoadError;
  FailureKind FLoadErrorKind = FailureKind::LoadFailed;
  bool FRendererEnded = false;
  bool FDocumentShown = false;      // asked only at the deadline before the load event
  std::optional<TBandPlan> FBands;  // drawn a band at a time: the page is too large for a frame
  bool FPartial = false;            // to be grabbed as it is (--allow-partial)
  std::string FPartialWhy;          // why, when not the deadline
  std::string FPageAttribution;     // the page's own, for a job that draws one and names none
};

TJobRun::TJobRun(TPoolPage& page, TJobContext& context, TJobSetup setup, TPagePool& pool)
    : FPage(page),
      FWb(*page.wb),
      FContext(context),
      FJob(context.JobToRun()),
      FSetup(std::move(setup)),
      FPool(pool) {
  QObject::connect(&FWb, &TWebBrowser::OnDocumentComplete, &FFollowing, [this] {
    if (FLoaded) return;
    FLoaded = true;
    FPage.loaded = true;
    FLoadedAt = FContext.ElapsedMs();
    Trace("job-loaded", std::to_string(FContext.Index()));
  });
  QObject::connect(
      FWb.page(), &QWebEnginePage::loadingChanged, &FFollowing,
      [this](const QWebEngineLoadingInfo& info) {
        // Qt reports the load's end after the document-complete event.
        if (!FLoadError.empty()) return;
        const bool httpError = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                               info.errorCode() >= 400;
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus && !httpError) return;
        FLoadErrorKind = httpError ? HttpFailureKind(info.errorCode()) : FailureKind::LoadFailed;
        FLoadError = httpError ? "the map service answered HTTP " +
                                     std::to_string(info.errorCode()) + " for " + FSetup.url
                               : "the map page could not be loaded (" +
                                     info.errorString().toStdString() + "): " + FSetup.url;
      });
  if (auto* page = qobject_cast<TWebPage*>(FWb.page()))
    QObject::connect(page, &TWebPage::NavigationRefused, &FFollowing,
                     [this](const QUrl& url, bool isMainFrame) {
                       if (!isMainFrame || !FLoadError.empty()) return;
                       FLoadErrorKind = FailureKind::LoadFailed;
                       FLoadError = "the map page led to an address it may not reach (" +
                                    url.toString().toStdString() + "): " + FSetup.url;
                     });
  QObject::connect(&FWb, &TWebBrowser::OnPageStopped, &FFollowing,
                   [this] { FRendererEnded = true; });
  if (TraceOn())
    QObject::connect(&FWb.Network(), &TNetworkWatch::QuietChanged, &FFollowing, [this](bool quiet) {
      Trace(quiet ? "job-quiet" : "job-unquiet", std::to_string(FContext.Index()));
    });
}

QCoro::Task<TJobEnd> TJobRun::Steps() {
  if (!FSetup.userAgent.empty()) FWb.SetUserAgent(QString::fromStdString(FSetup.userAgent));
  FWb.SetReadyWhen(QString::fromStdString(FSetup.waitFor));
  // A request or image that has not finished by then counts as a part that did not load.
  FWb.Network().SetRequestBoundMs(FContext.RequestBoundMs());
  // A page too large for one frame is laid out whole while the view holds a band of it.
  FBands = FJob.parts;
  try {
    if (FBands) {
      FWb.resize(FBands->ColumnWidth, FBands->BandHeight);
      co_await FWb.SetLayoutSize(QSize(FBands->PageWidth, FBands->PageHeight),
                                 FContext.Within(kLayoutBoundMs));
    } else {
      co_await FWb.SetLayoutSize(QSize(), FContext.Within(kLayoutBoundMs));
      FWb.resize(FJob.width, FJob.height);
    }
    FContext.Reached(JobStep::LaidOut);
    // (Bounded by its own 2 s; a try whose time is up goes on to be judged at once.)
    if (!FContext.Expired()) co_await FWb.WaitUntilWorkersWatched();
    FContext.Reached(JobStep::WorkersWatched);
  } catch (const Exception& e) {
    // The engine's answer cut short by the job's deadline is the job's time running out.
    if (FContext.Expired())
      co_return Failed("the page did not finish its layout within " +
                           Seconds(FJob.readiness.timeoutSeconds) + " seconds (" + e.Message() +
                           ")" + (FSetup.moreTime.empty() ? "" : "; " + FSetup.moreTime),
                       FailureKind::CaptureFailed, false);
    co_return Failed("the page could not be laid out in bands: " + e.Message(),
                     FailureKind::CaptureFailed, false);
  }
  if (FContext.Stopped()) co_return StoppedEnd();
  FContext.Reached(JobStep::Navigated);
  FContext.SetRequestsBefore(FWb.Network().StartedRequests());
  FWb.Navigate(QString::fromStdString(FSetup.url));
  if (const std::optional<TJobEnd> failed = co_await AwaitReady()) co_return *failed;
  const bool attributionFromPage =
      FJob.decorations.attribution && FJob.decorations.attributionText.empty();
  if (attributionFromPage)
    FPageAttribution =
        co_await ReadPageAttribution(FWb, &FPage.area, FContext.Within(kDocumentAnswerBoundMs));

  std::string warning;
  if (FPartial) warning = FPartialWhy.empty() ? TimeoutMessage() : FPartialWhy;
  if (warning.empty()) warning = FWb.RestlessText().toStdString();
  if (attributionFromPage && FPageAttribution.empty()) AddWarning(warning, kNoAttributionFound);
  const uint64_t bytes =
      FBands ? CaptureMemoryBytes(int64_t{FBands->PageWidth}, FBands->BandHeight * 2, FJob.scale)
             : CaptureMemoryBytes(FJob.width, FJob.height, FJob.scale);
  if (!co_await FPool.AwaitMemory(FContext, bytes, &FPage.area)) co_return StoppedEnd();
  const TPagePool::TAdmission admitted(FPool, bytes);
  FContext.Reached(JobStep::Admitted);
  // The capture takes what is left of the job's time, and no more (a picture taken as the
  // page shows it gets a moment beyond: the best grab there is).
  FPage.capture.SetDeadline(FPartial ? FContext.PartialDeadline() : FContext.Deadline(),
                            static_cast<int>(std::ceil(FJob.readiness.timeoutSeconds * 1000)));
  if (FBands) co_return co_await CaptureBands(warning);
  co_return co_await CapturePicture(warning);
}

PageSnapshot TJobRun::Snapshot() const {
  PageSnapshot snapshot;
  snapshot.nowMs = FContext.ElapsedMs();
  snapshot.deadlineMs = FContext.DeadlineMs();
  snapshot.loaded = FLoaded;
  snapshot.loadedAtMs = FLoadedAt;
  snapshot.documentShown = FDocumentShown;
  snapshot.loadFailed = !FLoadError.empty();
  snapshot.stopped = !FWb.PageFault().isEmpty();
  snapshot.busy = FWb.Busy();
  snapshot.hasReadySignal = !FWb.ReadyWhen().isEmpty();
  snapshot.readySignalMet = snapshot.hasReadySignal && FWb.ReadySignalMet();
  snapshot.failedParts = static_cast<int>(FWb.Network().FailedUrls().size());
  return snapshot;
}

QDeadlineTimer TJobRun::NextJudgement() const {
  const qint64 now = FContext.ElapsedMs();
  qint64 at = FContext.DeadlineMs();
  // (A fixed wait that is over changes nothing more: the page may wait for its signal.)
  if (const qint64 waited = FLoadedAt + FJob.readiness.waitMs;
      FLoaded && FJob.readiness.mode == WaitMode::Fixed && waited > now)
    at = std::min(at, waited);
  return QDeadlineTimer(std::max<qint64>(at - now, 0));
}

QCoro::Task<std::optional<TJobEnd>> TJobRun::AwaitReady() {
  // Judged again whenever something the judgement reads may have changed: the load's end
  // or failure, the network's quiet, the browser's busy state and ready signal (its status
  // says each change), the renderer's end, the stop, and the time the verdict waits for.
  TWake changed(&FPage.area);
  changed.Listen(&FWb, &TWebBrowser::OnDocumentComplete);
  changed.Listen(FWb.page(), &QWebEnginePage::loadingChanged);
  changed.Listen(&FWb.Network(), &TNetworkWatch::QuietChanged);
  changed.Listen(&FWb, &TWebBrowser::OnStatusTextChange);
  changed.Listen(&FWb, &TWebBrowser::OnPageStopped);
  changed.Listen(&FContext, &TJobContext::StopRequested);
  QTimer faultPoll;
  faultPoll.setInterval(kPageFaultPollMs);
  QObject::connect(&faultPoll, &QTimer::timeout, &faultPoll, [this, &changed] {
    if (!FWb.PageFault().isEmpty()) changed.Notify();
  });
  faultPoll.start();
  // Once only time holds its network back (its last 500 ms), the page's frame is looked at
  // as the still wait would: what it shows unchanged meanwhile counts toward its still time
  // (not for bands, whose view moves between them). A timed activity of its own.
  QTimer looks;
  looks.setInterval(kLookTurnMs);
  QObject::connect(&looks, &QTimer::timeout, &looks, [this] {
    if (FLoaded && FWb.Network().MsUntilSettled() >= 0) FPage.capture.LookAtFrame();
  });
  if (!FBands) looks.start();

  Verdict verdict = Verdict::Wait;
  for (;;) {
    verdict = JudgeReadiness(Snapshot(), FJob.readiness);
    if (verdict != Verdict::Wait || FContext.Stopped()) break;
    co_await changed.Next(NextJudgement());
  }
  looks.stop();
  faultPoll.stop();
  if (FContext.Stopped()) co_return StoppedEnd();
  // The load event has not come: with --allow-partial, a page that shows a document of
  // this load is taken as it shows it.
  if (verdict == Verdict::NotLoaded && FJob.readiness.allowPartial) {
    FDocumentShown = co_await AwaitDocumentShown();
    verdict = JudgeReadiness(Snapshot(), FJob.readiness);
  }
  if (verdict == Verdict::Ready && !FBands) FPage.capture.LookAtFrame();
  FContext.Reached(JobStep::Ready);
  switch (verdict) {
    case Verdict::Wait:
    case Verdict::Ready:
      co_return std::nullopt;
    case Verdict::ReadyLate:
    case Verdict::ReadyUnloaded:
      FPartial = true;
      co_return std::nullopt;
    case Verdict::ReadyPartsMissing:
      FPartial = true;
      FPartialWhy = PartsMissingMessage();
      co_return std::nullopt;
    case Verdict::LoadFailed:
      co_return Failed(FLoadError, FLoadErrorKind, true);
    case Verdict::Stopped:
      // A page that has stopped (its renderer ended) or cannot draw the map (no WebGL)
      // will not get better by waiting: it fails now, and a fresh page takes the next job.
      co_return Failed(FWb.PageFault().toStdString() + ": " + FSetup.url, FaultKind(), false);
    case Verdict::NotLoaded:
      co_return Failed(TimeoutMessage(), FailureKind::NotLoadedInTime, false);
    case Verdict::NotSettled:
      co_return Failed(TimeoutMessage(), FailureKind::NotSettledInTime, false);
    case Verdict::PartsMissing:
      co_return Failed(PartsMissingMessage(), FailureKind::PartsNotLoaded, false);
  }
  co_return std::nullopt;
}

QCoro::Task<bool> TJobRun::AwaitDocumentShown() {
  // Until this load's document has come, the page still shows the one before it: the
  // engine's first empty document, or the last job's, whose load ended. A document that
  // has not finished loading is this load's.
  struct Answer {
    bool given = false;
    bool shown = false;
  };
  const auto answer = std::make_shared<Answer>();
  TWake answered(&FPage.area);
  const QPointer<TWakeSignal> wake = answered.Signal();
  FWb.AskIfTrue(QStringLiteral("document.readyState !== 'complete' && "
                               "location.href !== 'about:blank'"),
                [answer, wake](bool shown) {
                  answer->given = true;
                  answer->shown = shown;
                  if (wake) wake->Notify();
                });
  const QDeadlineTimer bound(kDocumentAnswerBoundMs);
  while (!answer->given)
    if (!co_await answered.Next(bound)) break;
  co_return answer->given && answer->shown;
}

QCoro::Task<TJobEnd> TJobRun::CapturePicture(std::string warning) {
  TCaptureOutcome<QImage> taken = co_await PictureAtScale(FWb, FPage.capture, FJob.scale);
  // (Nothing abandons a job's capture: the command line ends on a signal.)
  if (Abandoned(taken)) taken = TCaptureFailure{"the capture was abandoned"};
  // A page taken before its load event has no document the capture can prove yet (on a
  // fresh page): it is taken as it shows.
  const QImage* proven = Taken(taken);
  const bool unproven = FPartial && proven && proven->isNull();
  const TCaptureFailure* failure = FailureOf(taken);
  if (failure || unproven) {
    // A page that has stopped has nothing to show, partial or not.
    if (!FJob.readiness.allowPartial || !FWb.PageFault().isEmpty())
      co_return Failed(failure ? failure->Reason : FWb.PageFault().toStdString(),
                       CaptureFailureKind(), false);
    if (failure) AddWarning(warning, failure->Reason);
    FPartial = true;
    taken = co_await FPage.capture.GrabAsShown();
    if (!Taken(taken)) {
      const TCaptureFailure* again = FailureOf(taken);
      co_return Failed(warning + "; " + (again ? again->Reason : "abandoned"), CaptureFailureKind(),
                       false);
    }
    *Taken(taken) = ToSize(*Taken(taken), DevicePictureSize(FWb, FJob.scale));
  } else {
    AddWarning(warning, FPage.capture.Warning());
  }
  QImage picture = CutTo(std::move(*Taken(taken)), PictureWidth(FJob), PictureHeight(FJob));
  if (picture.isNull())
    co_return Failed("the page showed nothing to capture: " + FSetup.url, CaptureFailureKind(),
                     false);
  const TCaptureTimes& times = FPage.capture.Times();
  FContext.Reached(JobStep::Captured, "still=" + std::to_string(times.StillMs) +
                                          " proof=" + std::to_string(times.ProofMs) +
                                          " grab=" + std::to_string(times.GrabMs));
  // Encoded on a thread of its own: the other pages go on meanwhile. Not cut short by the
  // deadline: the picture is taken, and a file is written whole or not at all.
  const std::string url = FSetup.url;
  const Job& job = FJob;
  try {
    // (A named callable, not a lambda in the co_await: see async_wait.h.)
    std::function<void()> write = [&job, url, picture = std::move(picture),
                                   attribution = FPageAttribution] {
      WriteDecoratedJobPicture(TImageRows(picture), job, url, std::time(nullptr), attribution);
    };
    co_await OnThread(std::move(write), &FPage.area);
  } catch (const Exception& e) {
    co_return Failed(e.Message(), FailureKind::WriteFailed, true);
  }
  co_return Written(warning);
}

QCoro::Task<TJobEnd> TJobRun::CaptureBands(std::string warning) {
  const std::time_t when = std::time(nullptr);
  const std::string url = FSetup.url;
  const Job& job = FJob;
  try {
    std::function<void(const TPictureRows&)> write =
        [&job, url, when, attribution = FPageAttribution](const TPictureRows& rows) {
          WriteDecoratedJobPicture(rows, job, url, when, attribution);
        };
    FContext.SetBands(static_cast<int32_t>(BandTops(*FBands).size() * ColumnLefts(*FBands).size()));
    const QMetaObject::Connection counting = QObject::connect(
        &FPage.capture, &TPageCapture::Finished, &FFollowing, [this] { FContext.BandTaken(); });
    const TCaptureOutcome<TCaptureDone> taken =
        co_await CaptureInBands(FPage.capture, *FBands, std::move(write));
    QObject::disconnect(counting);
    // Bands are not taken as shown: a band that did not draw has nothing to show.
    if (!Taken(taken)) {
      const TCaptureFailure* failure = FailureOf(taken);
      co_return Failed(failure ? failure->Reason : "the capture was abandoned",
                       CaptureFailureKind(), false);
    }
    FContext.Reached(JobStep::Captured);
    AddWarning(warning, FPage.capture.Warning());
  } catch (const Exception& e) {
    co_return Failed(e.Message(), FailureKind::WriteFailed, true);
  }
  co_return Written(warning);
}

TJobEnd TJobRun::Written(const std::string& warning) const {
  if (FPartial)
    return {{JobStatus::Partial, warning + "; the picture was written as the page showed it"},
            false};
  return {{JobStatus::Written, warning}, true};
}

TJobEnd TJobRun::StoppedEnd() const {
  return Failed("the job was stopped: " + FSetup.url, FailureKind::Stopped, false);
}

std::string TJobRun::PartsMissingMessage() const {
  const QStringList failed = FWb.Network().FailedUrls();
  std::string such;
  for (qsizetype i = 0; i < std::min<qsizetype>(failed.size(), 3); ++i)
    such += (i == 0 ? ", such as " : ", ") + ShortInput(failed[i].toStdString());
  // A part's bound is half the timeout up to 15 s: a longer timeout gives it more.
  const bool fromTimeout =
      FWb.Network().RequestBoundMs() < TJobContext::kMostRequestBoundMs && !FSetup.moreTime.empty();
  return std::to_string(failed.size()) +
         (failed.size() == 1 ? " part of the map" : " parts of the map") + " did not load within " +
         Seconds(FWb.Network().RequestBoundMs() / 1000.0) + " seconds" + such +
         (fromTimeout ? "; " + FSetup.moreTime : "");
}

std::string TJobRun::TimeoutMessage() const {
  const std::string within = " within " + Seconds(FJob.readiness.timeoutSeconds) + " seconds";
  const std::string more = FSetup.moreTime.empty() ? "" : "; " + FSetup.moreTime;
  const TNetworkWatch& network = FWb.Network();
  const int open = network.OpenRequests();
  // What was still loading: the count and as many as three addresses (those open, then
  // those given up on, which hold a load event back as well).
  QStringList urls = network.OpenUrls();
  for (const QString& failed : network.FailedUrls())
    if (!urls.contains(failed)) urls << failed;
  std::string loading;
  if (!urls.isEmpty()) {
    const qsizetype n = std::max<qsizetype>(open, urls.size());
    loading = std::to_string(n) + (n == 1 ? " request was" : " requests were") + " still loading";
    for (qsizetype i = 0; i < std::min<qsizetype>(urls.size(), 3); ++i)
      loading += (i == 0 ? ", such as " : ", ") + ShortInput(urls[i].toStdString());
  }
  if (!FLoaded)
    return "the page did not load" + within + ": " + FSetup.url +
           (loading.empty() ? "" : " (" + loading + ")") + more;
  if (open > 0) return "the map did not finish loading" + within + ": " + loading + more;
  if (const std::string waitFor = FWb.ReadyWhen().toStdString();
      !waitFor.empty() && network.Quiet() && !FWb.ReadySignalMet())
    return "the page's " + FSetup.waitForSource + " did not become true" + within + ": " + waitFor +
           more;
  return "the page did not settle" + within + " (" + FWb.BusyReason().toStdString() + ")" + more;
}

}  // namespace

QCoro::Task<TJobEnd> RunJobOnPage(TPoolPage& page, TJobContext& context, TJobSetup setup,
                                  TPagePool& pool) {
  TJobRun run(page, context, std::move(setup), pool);
  co_return co_await run.Steps();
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

}  // namespace orv::cli
