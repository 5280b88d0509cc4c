// Whether a page's network has gone quiet: a map draws its tiles after the load event,
// through timers, fetches and images, so the load event alone does not say the map is
// complete. The watch counts the page's own requests: a request interceptor on the page
// sees each start; the ends come from resource timing entries, which a PerformanceObserver
// collects in a script world of our own (the page's scripts cannot see or disturb it) and
// which the watch polls. Quiet: the page has loaded, no counted request is open, every
// image of the document is complete, and all of that has held for the settle time.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWebEnginePage>
#include <memory>

namespace orv {

class TNetworkWatch : public QObject {
  Q_OBJECT
 public:
  // Attach before the page navigates: the interceptor and the script apply to loads that
  // start afterwards. The page's own request interceptor, if any, is replaced.
  explicit TNetworkWatch(QWebEnginePage* page, int settleMs = 500, QObject* parent = nullptr);
  ~TNetworkWatch() override;
  TNetworkWatch(const TNetworkWatch&) = delete;
  TNetworkWatch& operator=(const TNetworkWatch&) = delete;

  // The page has loaded and the network has been quiet for the settle time.
  bool Quiet() const;
  // The last load has finished (successfully or not) and no newer one has started.
  bool Loaded() const;
  // Requests seen starting and not yet seen ending.
  int OpenRequests() const;
  // Their addresses, for a message when a page never goes quiet.
  QStringList OpenUrls() const;
  int SettleMs() const { return FSettleMs; }

 signals:
  // Emitted when Quiet() changes.
  void QuietChanged(bool quiet);

 private:
  struct State;
  class Interceptor;
  void LoadStarted();
  void LoadFinished();
  void Poll();
  void Update();

  QPointer<QWebEnginePage> FPage;
  int FSettleMs;
  // Shared with the interceptor and with script callbacks that may come back after the
  // watch is gone or after another load has begun (they check the generation).
  std::shared_ptr<State> FState;
  Interceptor* FInterceptor;
  QTimer FPollTimer;
  bool FQuiet = false;
};

}  // namespace orv
