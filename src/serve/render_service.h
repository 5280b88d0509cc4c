// The render service: routes each request (/render, /plan, /health, /metrics), turns a
// render request into a job through the rule book, admits it to the bounded queue and the
// memory, answers it with the picture or an error, and drains on shutdown. Every answer
// gets one access log line.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "serve/http_listener.h"
#include "serve/metrics.h"
#include "serve/render_queue.h"
#include "serve/request_job.h"
#include "serve/serve_options.h"

namespace orv::serve {

struct ServiceSetup {
  ServeOptions options;
  RequestRules rules;    // its outputBase is set per request
  std::string token;     // empty: no token asked for
  std::string instance;  // names this instance in the X-Orvanta-Instance header
  std::function<void(const std::string& line)> log;
};

class TRenderService : public QObject {
  Q_OBJECT

 public:
  TRenderService(ServiceSetup setup, TRenderQueue& queue, QObject* parent = nullptr);
  ~TRenderService() override;

  void Handle(std::shared_ptr<TExchange> exchange);
  // /health says 200 from now on.
  void TakeWork() { FState = State::Taking; }
  // No new work; the requests under way get `graceSeconds`, then those still open are
  // answered 503. Drained follows once none is left.
  Q_INVOKABLE void Drain();
  int InFlight() const { return static_cast<int>(FPending.size()); }

 signals:
  void Drained();

 private:
  enum class State { Starting, Taking, Draining };
  struct Pending;

  void Answer(TExchange& exchange, int status, Headers headers, const QByteArray& body,
              const QElapsedTimer& clock);
  void AnswerError(TExchange& exchange, int status, const std::string& message,
                   const QElapsedTimer& clock, Headers headers = {});
  void Render(std::shared_ptr<TExchange> exchange, const Params& params, QElapsedTimer clock);
  void Plan(TExchange& exchange, const Params& params, const QElapsedTimer& clock);
  void Finish(uint64_t key, const cli::JobOutcome& outcome);
  void Drop(uint64_t key, int status, const std::string& message);
  void CheckDrained();

  ServiceSetup FSetup;
  TRenderQueue& FQueue;
  TServeMetrics FMetrics;
  State FState = State::Starting;
  std::map<uint64_t, std::unique_ptr<Pending>> FPending;
  uint64_t FNextKey = 1;
  double FTypicalSeconds = 0;
  QTimer FGrace;
  bool FDrainedTold = false;
};

}  // namespace orv::serve
