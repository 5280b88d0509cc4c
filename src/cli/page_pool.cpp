/*
 * Lends offscreen browser pages to jobs while limiting the pages in use, the load on each host and
 * the memory captures claim. Take does not check the host, so HostHasRoom has to be asked first;
 * Release then ends the page's claim on its host and keeps or retires the page. Memory is a
 * separate gate: AwaitMemory waits until a capture fits, and a TAdmission counts its bytes for as
 * long as it lives.
 */
#include "cli/page_pool.h"

#include <algorithm>

#include "cli/job_context.h"
#include "common/memory.h"
#include "common/trace.h"
#include "mapview/async_wait.h"
#include "mapview/network_watch.h"
#include "mapview/request_ledger.h"
#include "mapview/web_browser.h"

namespace orv::cli {

namespace {
// The visible part of each offscreen browser; the page itself has the picture's size.
constexpr int kViewportWidth = 800;
constexpr int kViewportHeight = 600;
// A poll: while a capture waits for memory that no other capture holds, only the system's
// free memory can let it in, and nothing signals a change of that.
constexpr int kFreeMemoryPollMs = 100;
}  // namespace

// The capture is bound to *wb, so wb has to be declared ahead of it in the class: members
// initialise in declaration order.
TPoolPage::TPoolPage() : wb(new TWebBrowser), capture(*wb) {
  wb->SetSilent(true);  // nobody is there to answer a page's dialog
  area.resize(kViewportWidth, kViewportHeight);
  area.setWidget(wb);
  area.show();
}

TPagePool::TPagePool(int pagesAtOnce, int pagesPerHost, QObject* parent)
    : QObject(parent), FPagesAtOnce(std::max(1, pagesAtOnce)), FSlots(pagesPerHost) {
  FClock.start();
}

TPagePool::~TPagePool() = default;

void TPagePool::UpdateHosts() {
  const int64_t now = FClock.elapsed();
  for (const std::shared_ptr<TPoolPage>& p : FPages) {
    // An idle page has no slot to update, since Release ended it.
    if (!p->busy) continue;
    THostUses uses;
    const QHash<QString, THostActivity> activity = p->wb->Network().HostActivity();
    for (auto it = activity.cbegin(); it != activity.cend(); ++it)
      uses[it.key().toStdString()] = {it->open, it->msSinceLastEnd};
    // (Before its job's load event, the watch's quiet is the last job's.)
    FSlots.Saw(p->id, uses, p->loaded, p->loaded && p->wb->Network().Quiet(), now);
  }
}

bool TPagePool::HostHasRoom(const std::string& host) {
  UpdateHosts();
  return FSlots.HasRoom(host, FClock.elapsed());
}

std::shared_ptr<TPoolPage> TPagePool::Take(const std::string& host) {
  std::shared_ptr<TPoolPage> page;
  // A use count of 1 means only the pool's list still holds the page; one that a finished job
  // still references is passed over.
  for (const std::shared_ptr<TPoolPage>& p : FPages)
    if (!p->busy && !p->retired && p.use_count() == 1) page = p;
  if (!page) {
    // Retired pages don't count: with a limit of 4, three active pages and one retired still leave
    // room for a new one.
    if (ActivePages() >= FPagesAtOnce) return nullptr;
    page = MakePage();
  }
  page->busy = true;
  page->loaded = false;
  FSlots.Begin(page->id, host, FClock.elapsed());
  return page;
}

int TPagePool::ActivePages() const {
  return static_cast<int>(
      std::count_if(FPages.begin(), FPages.end(), [](const auto& p) { return !p->retired; }));
}

std::shared_ptr<TPoolPage> TPagePool::MakePage() {
  auto page = std::make_shared<TPoolPage>();
  page->id = FNextPageId++;
  Trace("page-made");
  FPages.push_back(page);
  return page;
}

void TPagePool::Prewarm(int pages) {
  while (ActivePages() < std::min(pages, FPagesAtOnce)) MakePage();
}

void TPagePool::Release(TPoolPage& page, bool usable) {
  page.busy = false;
  FSlots.End(page.id);
  if (usable) return;
  // The page stays in the list, stopped, until DropRetired finds that nobody else holds it.
  page.retired = true;
  page.wb->Stop();
}

void TPagePool::DropRetired() {
  std::erase_if(FPages, [](const std::shared_ptr<TPoolPage>& p) {
    return p->retired && !p->busy && p.use_count() == 1;
  });
}

int TPagePool::PagesBusy() const {
  return static_cast<int>(std::count_if(
      FPages.begin(), FPages.end(), [](const std::shared_ptr<TPoolPage>& p) { return p->busy; }));
}

bool TPagePool::Fits(uint64_t bytes) const {
  const uint64_t available = AvailableMemoryBytes();
  // With no capture running any size passes, or one larger than the free memory would wait
  // forever. Otherwise, with 300 MB claimed and 450 MB available, a request for 200 MB waits. An
  // available figure of 0 sets no limit.
  return FCapturesRunning == 0 || available == 0 || FCaptureBytes + bytes <= available;
}

TPagePool::TAdmission::TAdmission(TPagePool& pool, uint64_t bytes) : FPool(pool), FBytes(bytes) {
  FPool.FCaptureBytes += FBytes;
  ++FPool.FCapturesRunning;
}

TPagePool::TAdmission::~TAdmission() {
  FPool.FCaptureBytes -= FBytes;
  --FPool.FCapturesRunning;
  // Emitted after the counts drop, so a waiter that checks Fits again sees the room.
  emit FPool.CaptureEnded();
}

// True reserves nothing: until the caller makes its TAdmission, another waiter can pass on the
// same memory. A stopped job gets false even if its bytes fit.
QCoro::Task<bool> TPagePool::AwaitMemory(TJobContext& context, uint64_t bytes,
                                         const QObject* lifetime) {
  if (Fits(bytes)) co_return !context.Stopped();
  const TJobContext::TUncounted queued(context);
  TWake wake(lifetime);
  wake.Listen(this, &TPagePool::CaptureEnded);
  wake.Listen(&context, &TJobContext::StopRequested);
  while (!context.Stopped() && !Fits(bytes)) co_await wake.Next(QDeadlineTimer(kFreeMemoryPollMs));
  co_return !context.Stopped();
}

}  // namespace orv::cli
