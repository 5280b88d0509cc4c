#include "mapview/network_watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <QVariantMap>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

#include "mapview/dev_tools.h"

namespace orv {

namespace {
constexpr int kPollMs = 50;
constexpr qint64 kPollLostMs = 1000;
// Animation frames the page must have run since its last activity: a main thread that is
// busy (drawing a large map, parsing tiles) runs none, so quiet also means "idle".
constexpr int kIdleFrames = 3;
// The page's main thread must have answered a poll this recently: a long task (a large
// map drawing its frame, after which it asks for more tiles) is reported only once it has
// ended, and meanwhile the polls go unanswered.
constexpr qint64 kAnsweredWithinMs = 250;

const char* const kScriptName = "orvanta-network-watch";

// Collects, in a script world of our own (the page's scripts neither see nor disturb it):
// the address of every resource that has finished loading, from this frame and from its
// sub frames (which post theirs to the top frame, under a name made anew for each watch that
// only our worlds know, so that no page or frame can forge an end); when the page's main
// thread last ran a long task; how many animation frames it has run; and what the page's
// WebGL reported (a context that could not be created or was lost). The observers get
// every entry, also when the page's resource timing buffer is full or cleared. Requests of
// the page's workers are the DevTools protocol's business (TNetworkWatch::WatchWorkers).
const char* const kCollectScript = R"((function (key) {
  if (window.__orvNetwork) return;
  if (window.top !== window) {
    const post = (names) => { try { window.top.postMessage({ [key]: names }, '*'); } catch (e) {} };
    try {
      new PerformanceObserver((list) => post(list.getEntries().map((e) => e.name)))
          .observe({ type: 'resource', buffered: true });
    } catch (e) {}
    window.__orvNetwork = {};
    return;
  }
  const ended = [], faults = [];
  let longTaskEnd = -1, frames = 0, tickUntil = 0, ticking = false;
  const tick = () => {
    ++frames;
    if (performance.now() < tickUntil) requestAnimationFrame(tick); else ticking = false;
  };
  window.__orvNetwork = {
    id: Math.random().toString(36).slice(2) + Date.now(),
    created: Date.now(),
    take: () => {
      tickUntil = performance.now() + 300;
      if (!ticking) { ticking = true; requestAnimationFrame(tick); }
      return { ended: ended.splice(0, ended.length), faults: faults.splice(0, faults.length),
               frames: frames,
               sinceLongTask: longTaskEnd < 0 ? -1 : performance.now() - longTaskEnd };
    },
  };
  // Our sub frames' ends; the page's own message listeners never see them.
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (!d || typeof d !== 'object' || !Array.isArray(d[key])) return;
    e.stopImmediatePropagation();
    for (const n of d[key]) if (typeof n === 'string') ended.push(n);
  }, true);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) ended.push(e.name);
    }).observe({ type: 'resource', buffered: true });
  } catch (e) {}
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries())
        longTaskEnd = Math.max(longTaskEnd, e.startTime + e.duration);
    }).observe({ type: 'longtask', buffered: true });
  } catch (e) {}
  const fault = (e) => faults.push((e.type === 'webglcontextlost'
      ? 'the page lost its WebGL context'
      : 'the page could not create a WebGL context') +
      (e.statusMessage ? ' (' + e.statusMessage.slice(0, 300) + ')' : ''));
  window.addEventListener('webglcontextcreationerror', fault, true);
  window.addEventListener('webglcontextlost', fault, true);
})(%1);)";

const char* const kPollScript = R"((function () {
  const n = window.__orvNetwork;
  if (!n || !n.take) return null;
  const pending = [];
  for (const img of document.images)
    if (!img.complete && (img.currentSrc || img.src)) pending.push(img.currentSrc || img.src);
  return Object.assign({ id: n.id, created: n.created, pending: pending }, n.take());
})())";

QString RequestKey(const QUrl& url) {
  return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// Attach to every worker and frame of the target as it starts, each in a session of its
// own over the same connection. The target is not held back until we are there: a hold
// that nobody releases (the protocol's frontend gone) would stop the page for ever.
const QJsonObject kAutoAttach{
    {"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}};
}  // namespace

struct TNetworkWatch::State {
  struct Start {
    qint64 wall;  // ms since the epoch, to compare with a document's creation
    qint64 mono;  // ms on `clock`
  };
  // The document the polls last came from: its id (our generation token) and when it was
  // created. Requests that started before the current document was created belong to
  // the one it replaced, which can no longer report their ends.
  QString documentId;
  qint64 documentCreated = 0;
  bool loaded = false;
  bool navigating = false;
  qint64 loadStartedWall = 0;  // ms since the epoch
  // A poll on its way and when it was sent: an answer that never comes (its document
  // went away) must not stop the polling.
  bool pollPending = false;
  qint64 pollSentAt = 0;
  qint64 lastAnswer = 0;  // when the page last answered a poll
  // The open requests by address, every address seen starting, and what did not finish
  // within the bound (in the order it was given up on).
  QHash<QString, QList<Start>> open;
  QSet<QString> started;
  QStringList failed;
  // Images of the document that are not complete, since when.
  QHash<QString, qint64> incompleteSince;
  QStringList faults;
  qint64 requestBoundMs = 15000;
  QElapsedTimer clock;
  qint64 lastActivity = 0;
  qint64 lastEnd = 0;  // when a request or image last finished
  qint64 frames = 0;   // animation frames the document has run
  qint64 framesAtActivity = 0;
  // When the page last asked for something it had not asked for before (or loaded): what
  // it does after that without ever resting is taken as its way of being, not as its map
  // still arriving. Once judged so, it stays so until the page asks for something new.
  qint64 lastProgress = 0;
  bool restless = false;
  QString restlessReason;

  // What last kept the page from being quiet, for a message.
  enum class Activity { Network, Script } lastKind = Activity::Network;
  void Touch(Activity kind = Activity::Network) {
    lastActivity = clock.elapsed();
    framesAtActivity = frames;
    lastKind = kind;
  }
  void Progress() {
    lastProgress = clock.elapsed();
    restless = false;
    restlessReason.clear();
  }
  void Started(const QString& key) {
    if (open.isEmpty()) lastEnd = clock.elapsed();  // the wait for ends starts with the first
    open[key].append({QDateTime::currentMSecsSinceEpoch(), clock.elapsed()});
    if (!started.contains(key)) Progress();
    started.insert(key);
    Touch();
  }
  void Ended(const QString& key) {
    auto it = open.find(key);
    if (it == open.end()) return;  // an end without a start we saw: not ours to count
    it->removeFirst();
    if (it->isEmpty()) open.erase(it);
    lastEnd = clock.elapsed();
    Touch();
  }
  void NewDocument(const QString& id, qint64 created) {
    documentId = id;
    for (auto it = open.begin(); it != open.end();) {
      it->removeIf([created](const Start& s) { return s.wall < created; });
      it = it->isEmpty() ? open.erase(it) : std::next(it);
    }
    failed.clear();
    faults.clear();
    incompleteSince.clear();
    frames = 0;
    lastEnd = clock.elapsed();
    Touch();
    Progress();
  }
  // A request or image that started `since` and has not finished is given up on once the
  // bound has passed, and as long again since anything else finished: a large map's
  // requests wait their turn in the engine (a few at a time to each server), and none is
  // given up on while the ones before it are still coming in. Judged as of the page's
  // last answer, which brought the ends up to then: a page too busy to answer may have
  // finished more than we know.
  bool GivenUp(qint64 since) const {
    return lastAnswer - since >= requestBoundMs && lastAnswer - lastEnd >= requestBoundMs;
  }
  // Requests and images past the bound count as failed and no longer hold the page back.
  void Expire() {
    for (auto it = open.begin(); it != open.end();) {
      const qsizetype before = it->size();
      it->removeIf([&](const Start& s) { return GivenUp(s.mono); });
      if (it->size() != before && !failed.contains(it.key())) failed.append(it.key());
      it = it->isEmpty() ? open.erase(it) : std::next(it);
    }
    for (auto it = incompleteSince.cbegin(); it != incompleteSince.cend(); ++it)
      if (GivenUp(it.value()) && started.contains(it.key()) && !failed.contains(it.key()))
        failed.append(it.key());
  }
  // An image the page asked for that has not arrived; one never asked for (a lazy image
  // out of view) holds nothing back.
  bool ImagesWaiting() const {
    for (auto it = incompleteSince.cbegin(); it != incompleteSince.cend(); ++it)
      if (!GivenUp(it.value()) && started.contains(it.key())) return true;
    return false;
  }
  void Polled(const QVariantMap& map) {
    const qint64 now = clock.elapsed();
    frames = map.value(QStringLiteral("frames")).toLongLong();
    const double sinceLongTask = map.value(QStringLiteral("sinceLongTask"), -1).toDouble();
    if (sinceLongTask >= 0 && now - static_cast<qint64>(sinceLongTask) > lastActivity)
      Touch(Activity::Script);
    QSet<QString> pending;
    for (const QVariant& url : map.value(QStringLiteral("pending")).toList())
      pending.insert(RequestKey(QUrl(url.toString())));
    const qsizetype incomplete = incompleteSince.size();
    incompleteSince.removeIf([&](auto it) { return !pending.contains(it.key()); });
    if (incompleteSince.size() != incomplete) lastEnd = now;
    for (const QString& key : pending)
      if (!incompleteSince.contains(key)) incompleteSince.insert(key, now);
    for (const QVariant& fault : map.value(QStringLiteral("faults")).toList())
      faults.append(fault.toString());
  }
  int OpenCount() const {
    int n = 0;
    for (const QList<Start>& starts : open) n += static_cast<int>(starts.size());
    return n;
  }
  bool Idle(int settleMs) const {
    const qint64 now = clock.elapsed();
    return now - lastActivity >= settleMs && frames - framesAtActivity >= kIdleFrames &&
           now - lastAnswer < kAnsweredWithinMs;
  }
  // The page still answers, but has asked for nothing new within the bound on a request:
  // the longest a map's part is waited for, so no longer than that for the whole map.
  bool Unchanging() const {
    const qint64 now = clock.elapsed();
    return now - lastProgress >= requestBoundMs && now - lastAnswer < kAnsweredWithinMs;
  }
};

// Sees each request before it goes out. Qt may call it off the UI thread; the state is
// only ever touched on the watch's thread.
class TNetworkWatch::Interceptor : public QWebEngineUrlRequestInterceptor {
 public:
  Interceptor(TNetworkWatch* watch, std::weak_ptr<State> state)
      : QWebEngineUrlRequestInterceptor(watch), FWatch(watch), FState(std::move(state)) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // The page's own load is the load events' business; a favicon has no timing entry.
    const auto type = info.resourceType();
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
        type == QWebEngineUrlRequestInfo::ResourceTypeFavicon)
      return;
    const QString scheme = info.requestUrl().scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    const QString key = RequestKey(info.requestUrl());
    QPointer<TNetworkWatch> watch = FWatch;
    std::weak_ptr<State> weak = FState;
    auto record = [watch, weak, key] {
      const std::shared_ptr<State> state = weak.lock();
      if (!state || !watch) return;
      state->Started(key);
      watch->Update();
    };
    if (QThread::currentThread() == thread())
      record();
    else
      QMetaObject::invokeMethod(qApp, record, Qt::QueuedConnection);
  }

 private:
  QPointer<TNetworkWatch> FWatch;
  std::weak_ptr<State> FState;
};

TNetworkWatch::TNetworkWatch(QWebEnginePage* page, int settleMs, QObject* parent)
    : QObject(parent), FPage(page), FSettleMs(settleMs), FState(std::make_shared<State>()) {
  FState->clock.start();
  FInterceptor = new Interceptor(this, FState);
  page->setUrlRequestInterceptor(FInterceptor);

  // The name under which sub frames post their ends: random for each watch, so that only
  // our script worlds know it.
  const QString key = QStringLiteral("__orv") +
                      QString::number(QRandomGenerator::system()->generate64(), 36) +
                      QString::number(QRandomGenerator::system()->generate64(), 36);
  const QString collect =
      QString::fromLatin1(kCollectScript).arg(QLatin1Char('\'') + key + QLatin1Char('\''));
  // Every document of the page, in every frame, from its creation on.
  QWebEngineScript script;
  script.setName(QLatin1String(kScriptName));
  script.setSourceCode(collect);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(true);
  page->scripts().insert(script);
  // The document already shown gets the collector now; its earlier entries arrive too.
  page->runJavaScript(collect, QWebEngineScript::ApplicationWorld);
  FState->loaded = !page->url().isEmpty();
  FState->Touch();

  connect(page, &QWebEnginePage::loadStarted, this, &TNetworkWatch::LoadStarted);
  connect(page, &QWebEnginePage::loadFinished, this, &TNetworkWatch::LoadFinished);
  FPollTimer.setInterval(kPollMs);
  connect(&FPollTimer, &QTimer::timeout, this, &TNetworkWatch::Poll);
  Update();
}

TNetworkWatch::~TNetworkWatch() {
  if (FPage) {
    FPage->setUrlRequestInterceptor(nullptr);
    for (const QWebEngineScript& s : FPage->scripts().find(QLatin1String(kScriptName)))
      FPage->scripts().remove(s);
  }
}

void TNetworkWatch::WatchWorkers(TDevTools* devTools) {
  FDevTools = devTools;
  connect(devTools, &TDevTools::Event, this, &TNetworkWatch::ProtocolEvent);
  FAttachTimer.setInterval(100);
  connect(&FAttachTimer, &QTimer::timeout, this, [this] {
    if (!FDevTools || FDevTools->Connected()) {
      FAttachTimer.stop();
      return;
    }
    FDevTools->Post(QStringLiteral("Target.setAutoAttach"), kAutoAttach);
  });
  FDevTools->Post(QStringLiteral("Target.setAutoAttach"), kAutoAttach);
  FAttachTimer.start();
}

void TNetworkWatch::ProtocolEvent(const QString& method, const QJsonObject& params,
                                  const QString& sessionId) {
  if (!FDevTools) return;
  if (method == QLatin1String("Target.attachedToTarget")) {
    const QString child = params.value(QStringLiteral("sessionId")).toString();
    const QString type = params.value(QStringLiteral("targetInfo"))
                             .toObject()
                             .value(QStringLiteral("type"))
                             .toString();
    // A frame's own requests have their timing entries; its workers are attached too, and
    // run as the page made them (from a blob or from an address): the protocol reports
    // their requests, and their timing entries those that ended before it got there.
    if (type.endsWith(QLatin1String("worker"))) {
      FDevTools->Post(QStringLiteral("Network.enable"), {}, child);
      FWorkers.insert(child);
      EndWhatFinishedUnseen(child);
    }
    FDevTools->Post(QStringLiteral("Target.setAutoAttach"), kAutoAttach, child);
    if (params.value(QStringLiteral("waitingForDebugger")).toBool())
      FDevTools->Post(QStringLiteral("Runtime.runIfWaitingForDebugger"), {}, child);
    return;
  }
  if (method == QLatin1String("Target.detachedFromTarget")) {
    const QString session = params.value(QStringLiteral("sessionId")).toString();
    const QString prefix = session + ' ';
    FWorkerRequests.removeIf([&](auto it) { return it.key().startsWith(prefix); });
    FWorkerKnown.removeIf([&](auto it) { return it.key().startsWith(prefix); });
    FWorkers.remove(session);
    return;
  }
  if (sessionId.isEmpty() || !method.startsWith(QLatin1String("Network."))) return;
  const QString id = sessionId + ' ' + params.value(QStringLiteral("requestId")).toString();
  const auto end = [&] {
    const auto it = FWorkerRequests.constFind(id);
    if (it == FWorkerRequests.cend()) return false;
    FState->Ended(it.value());
    FWorkerRequests.erase(it);
    Update();
    return true;
  };
  const auto known = [&](const QString& url) {
    const QString key = RequestKey(QUrl(url));
    FWorkerRequests.insert(id, key);
    ++FWorkerKnown[sessionId + ' ' + key];
  };
  if (method == QLatin1String("Network.requestWillBeSent")) {
    end();  // a redirect: the address before it is done with
    known(
        params.value(QStringLiteral("request")).toObject().value(QStringLiteral("url")).toString());
  } else if (method == QLatin1String("Network.responseReceived")) {
    // A request the worker began before the watch's Network.enable reached it is known
    // from its response on.
    if (!FWorkerRequests.contains(id))
      known(params.value(QStringLiteral("response"))
                .toObject()
                .value(QStringLiteral("url"))
                .toString());
  } else if (method == QLatin1String("Network.loadingFinished") ||
             method == QLatin1String("Network.loadingFailed")) {
    // The end of a request whose start and response both came before the watch did: the
    // worker's timing entry now holds it.
    if (!end() && FWorkers.contains(sessionId)) EndWhatFinishedUnseen(sessionId);
  }
}

void TNetworkWatch::EndWhatFinishedUnseen(const QString& sessionId) {
  // A request that a worker finished before the watch's Network.enable reached it has no
  // events: the worker's timing entries tell of it (of each address, as many ends as the
  // entries hold beyond the requests the watch knows of).
  static const QJsonObject names{
      {"expression", "performance.getEntriesByType('resource').map(e => e.name)"},
      {"returnByValue", true}};
  FDevTools->Post(QStringLiteral("Runtime.evaluate"), names, sessionId,
                  [watch = QPointer<TNetworkWatch>(this), sessionId](const QJsonObject& result) {
                    if (!watch || !watch->FWorkers.contains(sessionId)) return;
                    QHash<QString, int> finished;
                    for (const QJsonValue name : result.value(QStringLiteral("result"))
                                                     .toObject()
                                                     .value(QStringLiteral("value"))
                                                     .toArray())
                      ++finished[RequestKey(QUrl(name.toString()))];
                    for (auto it = finished.cbegin(); it != finished.cend(); ++it)
                      for (int& known = watch->FWorkerKnown[sessionId + ' ' + it.key()];
                           known < it.value(); ++known)
                        watch->FState->Ended(it.key());
                    watch->Update();
                  });
}

bool TNetworkWatch::Quiet() const { return FQuiet; }
bool TNetworkWatch::Loaded() const { return FState->loaded; }

bool TNetworkWatch::LoadStalled() const {
  // The load event waits for every image of the document, also one that never arrives.
  const State& s = *FState;
  return !s.loaded && s.navigating && !s.documentId.isEmpty() &&
         s.documentCreated >= s.loadStartedWall && !s.failed.isEmpty();
}
int TNetworkWatch::OpenRequests() const { return FState->OpenCount(); }

QStringList TNetworkWatch::FailedUrls() const { return FState->failed; }
QString TNetworkWatch::BusyReason() const {
  const State& s = *FState;
  if (s.OpenCount() > 0) return tr("%n request(s) still open", "", s.OpenCount());
  if (s.ImagesWaiting()) return tr("images still arriving");
  if (s.lastKind == State::Activity::Script || s.frames == s.framesAtActivity)
    return tr("its scripts kept the page busy");
  return tr("it kept starting requests");
}
QStringList TNetworkWatch::PageFaults() const { return FState->faults; }
void TNetworkWatch::SetRequestBoundMs(int ms) { FState->requestBoundMs = std::max(1, ms); }
int TNetworkWatch::RequestBoundMs() const { return static_cast<int>(FState->requestBoundMs); }

QStringList TNetworkWatch::OpenUrls() const {
  QStringList urls;
  for (auto it = FState->open.cbegin(); it != FState->open.cend(); ++it) urls << it.key();
  return urls;
}

void TNetworkWatch::LoadStarted() {
  // Until the new document commits, the old one goes on and may still start requests;
  // the polls go on too, and the first one from the new document drops what the old
  // one left open (State::NewDocument).
  FState->loaded = false;
  FState->navigating = true;
  FState->loadStartedWall = QDateTime::currentMSecsSinceEpoch();
  FState->Touch();
  FState->Progress();
  Update();
}

void TNetworkWatch::LoadFinished() {
  FState->loaded = true;
  FState->navigating = false;
  FState->Touch();
  FState->Progress();
  FPollTimer.start();
  Update();
}

void TNetworkWatch::Poll() {
  if (!FPage) return;
  if (FState->pollPending && FState->clock.elapsed() - FState->pollSentAt < kPollLostMs) {
    Update();
    return;
  }
  FState->pollPending = true;
  FState->pollSentAt = FState->clock.elapsed();
  std::weak_ptr<State> weak = FState;
  QPointer<TNetworkWatch> self = this;
  // The answer may come after the watch is gone (weak state, guarded pointer) or from
  // a document that has been replaced since (its id says which).
  FPage->runJavaScript(QLatin1String(kPollScript), QWebEngineScript::ApplicationWorld,
                       [self, weak](const QVariant& result) {
                         const std::shared_ptr<State> state = weak.lock();
                         if (!state || !self) return;
                         state->pollPending = false;
                         state->lastAnswer = state->clock.elapsed();
                         const QVariantMap map = result.toMap();
                         if (map.isEmpty())
                           return;  // a document without the collector (about:blank)
                         const QString id = map.value(QStringLiteral("id")).toString();
                         const qint64 created = map.value(QStringLiteral("created")).toLongLong();
                         if (id != state->documentId && created >= state->documentCreated) {
                           state->documentCreated = created;
                           state->NewDocument(id, created);
                         }
                         // Ends from any document count: each address is matched with its own
                         // start.
                         for (const QVariant& url : map.value(QStringLiteral("ended")).toList())
                           state->Ended(RequestKey(QUrl(url.toString())));
                         if (id == state->documentId) state->Polled(map);
                         self->Update();
                       });
}

void TNetworkWatch::Update() {
  FState->Expire();
  State& s = *FState;
  const bool settled = (s.loaded || LoadStalled()) && s.OpenCount() == 0 && !s.ImagesWaiting();
  if (settled && !s.restless && !s.Idle(FSettleMs) && s.Unchanging()) {
    s.restlessReason = BusyReason();
    s.restless = true;
  }
  // A page judged restless stays quiet while it only repeats itself (its requests of
  // addresses seen before come and go); anything new makes it busy again (Progress()).
  const bool quiet = (settled && s.Idle(FSettleMs)) || (s.restless && s.loaded);
  // Keep polling while anything could still change (also while a new document loads, so
  // that its arrival is seen); a new request restarts it.
  if (!quiet && (s.loaded || s.navigating) && !FPollTimer.isActive()) FPollTimer.start();
  // A restless page is still polled: its ends are taken, and a new document is seen.
  if (quiet && !s.restless) FPollTimer.stop();
  if (quiet != FQuiet) {
    FQuiet = quiet;
    emit QuietChanged(quiet);
  }
}

QString TNetworkWatch::RestlessReason() const {
  return FState->restless ? FState->restlessReason : QString();
}

}  // namespace orv
