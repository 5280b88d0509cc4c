#include "mapview/network_watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QVariantMap>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

namespace orv {

namespace {
constexpr int kPollMs = 50;
constexpr qint64 kPollLostMs = 1000;
// A request that has not ended after this long no longer holds the page back: requests
// that never report an end (aborted fetches, long polls, requests of sub frames) would
// otherwise keep a page from ever going quiet. Slow tiles end well before.
constexpr qint64 kStaleMs = 15000;

const char* const kScriptName = "orvanta-network-watch";

// Collects the address of every resource that has finished loading. Runs in our own
// script world, so the page's scripts neither see nor disturb it; the observer gets every
// entry, also when the page's resource timing buffer is full or cleared.
const char* const kCollectScript = R"((function () {
  if (window.__orvNetwork) return;
  const ended = [];
  window.__orvNetwork = {
    id: Math.random().toString(36).slice(2) + Date.now(),
    created: Date.now(),
    take: () => ended.splice(0, ended.length),
  };
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) ended.push(e.name);
    }).observe({ type: 'resource', buffered: true });
  } catch (e) {}
})();)";

const char* const kPollScript = R"((function () {
  const n = window.__orvNetwork;
  let images = true;
  for (const img of document.images) if (!img.complete) { images = false; break; }
  return n ? { id: n.id, created: n.created, ended: n.take(), images: images } : null;
})())";

QString RequestKey(const QUrl& url) {
  return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}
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
  bool imagesComplete = true;
  bool navigating = false;
  // A poll on its way and when it was sent: an answer that never comes (its document
  // went away) must not stop the polling.
  bool pollPending = false;
  qint64 pollSentAt = 0;
  // The open requests by address.
  QHash<QString, QList<Start>> open;
  QElapsedTimer clock;
  qint64 lastActivity = 0;

  void Touch() { lastActivity = clock.elapsed(); }
  void Started(const QString& key) {
    open[key].append({QDateTime::currentMSecsSinceEpoch(), clock.elapsed()});
    Touch();
  }
  void Ended(const QString& key) {
    auto it = open.find(key);
    if (it == open.end()) return;  // an end without a start we saw: not ours to count
    it->removeFirst();
    if (it->isEmpty()) open.erase(it);
    Touch();
  }
  void NewDocument(const QString& id, qint64 created) {
    documentId = id;
    for (auto it = open.begin(); it != open.end();) {
      it->removeIf([created](const Start& s) { return s.wall < created; });
      it = it->isEmpty() ? open.erase(it) : std::next(it);
    }
    Touch();
  }
  int OpenCount() const {
    const qint64 now = clock.elapsed();
    int n = 0;
    for (const QList<Start>& starts : open)
      for (const Start& s : starts)
        if (now - s.mono < kStaleMs) ++n;
    return n;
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

  QWebEngineScript script;
  script.setName(QLatin1String(kScriptName));
  script.setSourceCode(QLatin1String(kCollectScript));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
  // The document already shown gets the collector now; its earlier entries arrive too.
  page->runJavaScript(QLatin1String(kCollectScript), QWebEngineScript::ApplicationWorld);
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

bool TNetworkWatch::Quiet() const { return FQuiet; }
bool TNetworkWatch::Loaded() const { return FState->loaded; }
int TNetworkWatch::OpenRequests() const { return FState->OpenCount(); }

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
  FState->Touch();
  Update();
}

void TNetworkWatch::LoadFinished() {
  FState->loaded = true;
  FState->navigating = false;
  FState->Touch();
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
                         if (id == state->documentId) {
                           const bool images = map.value(QStringLiteral("images"), true).toBool();
                           if (!images) state->Touch();
                           state->imagesComplete = images;
                         }
                         self->Update();
                       });
}

void TNetworkWatch::Update() {
  const State& s = *FState;
  const bool quiet = s.loaded && s.imagesComplete && s.OpenCount() == 0 &&
                     s.clock.elapsed() - s.lastActivity >= FSettleMs;
  // Keep polling while anything could still change (also while a new document loads, so
  // that its arrival is seen); a new request restarts it.
  if (!quiet && (s.loaded || s.navigating) && !FPollTimer.isActive()) FPollTimer.start();
  if (quiet) FPollTimer.stop();
  if (quiet != FQuiet) {
    FQuiet = quiet;
    emit QuietChanged(quiet);
  }
}

}  // namespace orv
