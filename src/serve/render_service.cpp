/*
 * Answers the service's HTTP requests. Handle checks path, token, method and parameters; /health,
 * /metrics and /plan are answered on the spot, while Render puts a job in the queue and parks its
 * request in FPending. Finish, when the job ends, or Drop, when the deadline, a departed client or
 * the end of the grace period comes first, takes the entry out, and whichever finds it answers.
 * State, pending map and metrics have no lock, so the calls belong in one thread. Drain refuses
 * new renders and gives pending ones the grace period to end.
 */
#include "serve/render_service.h"

#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "capture/capture_memory.h"
#include "common/json_text.h"
#include "common/memory.h"
#include "job/job_plan.h"
#include "serve/access_log.h"
#include "serve/admission.h"
#include "serve/answer_headers.h"
#include "serve/bearer_token.h"
#include "serve/process_memory.h"

namespace orv::serve {

namespace {

namespace fs = std::filesystem;

// What the log and the metrics call a request whose client left before its answer.
constexpr int kClientGone = 499;

Headers JsonType() { return {{"Content-Type", "application/json"}}; }

QByteArray ErrorBody(const std::string& message) {
  return QByteArray::fromStdString("{\"error\": " + JsonString(message) + "}\n");
}

// A query's parameters, decoded; "+" is a space, as HTML forms send it.
Params ParamsFromQuery(const std::string& query) {
  std::string q = query;
  // Must come before decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
  std::replace(q.begin(), q.end(), '+', ' ');
  Params params;
  const QUrlQuery parsed(QString::fromStdString(q).replace(' ', "%20"));
  for (const auto& [name, value] : parsed.queryItems(QUrl::FullyDecoded))
    params.emplace_back(name.toStdString(), value.toStdString());
  return params;
}

// The status of a job that failed, by why.
int FailureStatus(cli::FailureKind kind) {
  // 400 blames the request, 502 a map service or page that failed to deliver, 504 one that was too
  // slow; any other kind counts as our own failure.
  switch (kind) {
    case cli::FailureKind::Input:
      return 400;
    case cli::FailureKind::LoadFailed:
    case cli::FailureKind::ServerBusy:
    case cli::FailureKind::ServiceRefused:
      return 502;
    case cli::FailureKind::PartsNotLoaded:
    case cli::FailureKind::NotLoadedInTime:
    case cli::FailureKind::NotSettledInTime:
      return 504;
    default:
      return 500;
  }
}

// A private folder for one request's files (0700), or empty when none can be made.
std::string MakeRequestFolder() {
  // mkdtemp replaces the X's in the string itself, so `pattern` holds the real path afterwards.
  std::string pattern = (QDir::tempPath() + "/orvanta-serve-XXXXXX").toStdString();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void RemoveFolder(const std::string& folder) {
  if (folder.empty()) return;
  // With the error code a failed removal does not throw; the answer goes out regardless.
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

// A render between its submission and its answer. FPending owns it, and destroying it also stops
// its deadline timer and lets go of the exchange.
struct TRenderService::Pending {
  std::shared_ptr<TExchange> exchange;
  TRenderQueue::JobId id = 0;
  Job job;
  std::string folder;
  QElapsedTimer clock;
  QTimer deadline;
};

TRenderService::TRenderService(ServiceSetup setup, TRenderQueue& queue, QObject* parent)
    : QObject(parent), FSetup(std::move(setup)), FQueue(queue) {
  FGrace.setSingleShot(true);
  connect(&FGrace, &QTimer::timeout, this, [this] {
    // The keys are copied first because Drop erases from FPending, which would invalidate the
    // iterator of a loop over the map.
    std::vector<uint64_t> keys;
    for (const auto& [key, p] : FPending) keys.push_back(key);
    for (const uint64_t key : keys)
      Drop(key, 503, "the service stopped before the picture was ready");
    CheckDrained();
  });
}

// Only the folders need clearing by hand: an exchange still unanswered when its last holder lets
// go replies 500 from its own destructor.
TRenderService::~TRenderService() {
  for (const auto& [key, p] : FPending) RemoveFolder(p->folder);
}

// The common exit of all requests, so that each one is counted and logged here, with the instance
// header added when one is configured.
void TRenderService::Answer(TExchange& ex, int status, Headers headers, const QByteArray& body,
                            const QElapsedTimer& clock) {
  if (!FSetup.instance.empty()) headers.emplace_back("X-Orvanta-Instance", FSetup.instance);
  // Reply writes nothing to a client that has left, so the log and metrics record 499 and zero
  // bytes instead of the status passed in.
  const bool gone = ex.ClientGone();
  ex.Reply(status, headers, body);
  const int logged = gone ? kClientGone : status;
  FMetrics.CountRequest(logged);
  if (FSetup.log) {
    AccessRecord r;
    r.time = std::time(nullptr);
    r.client = ex.client;
    r.method = ex.method;
    r.path = ex.path;
    r.params = ex.method == "POST" ? ex.body.toStdString() : ex.query;
    r.status = logged;
    r.bytes = gone ? 0 : static_cast<uint64_t>(body.size());
    r.seconds = clock.elapsed() / 1000.0;
    FSetup.log(AccessLogLine(r));
  }
}

// Callers pass only the extra headers, such as Allow or Retry-After; the JSON content type is
// added here.
void TRenderService::AnswerError(TExchange& ex, int status, const std::string& message,
                                 const QElapsedTimer& clock, Headers headers) {
  headers.emplace_back("Content-Type", "application/json");
  Answer(ex, status, std::move(headers), ErrorBody(message), clock);
}

// The order of the checks matters: /health comes before the token check so a probe needs no token,
// and an unknown path gets 404 with or without one.
void TRenderService::Handle(std::shared_ptr<TExchange> ex) {
  QElapsedTimer clock;
  clock.start();
  const std::string& path = ex->path;
  // HEAD takes the same road as GET; the exchange leaves out the body when it writes.
  const bool get = ex->method == "GET" || ex->method == "HEAD";
  const bool post = ex->method == "POST";
  if (path == "/health") {
    if (!get) return AnswerError(*ex, 405, "/health takes GET", clock, {{"Allow", "GET, HEAD"}});
    // Starting and draining both give 503, so a probe that looks only at the status sends no work
    // here in those states.
    const bool taking = FState == State::Taking;
    const char* state = FState == State::Taking     ? "taking work"
                        : FState == State::Starting ? "starting"
                                                    : "draining";
    return Answer(*ex, taking ? 200 : 503, JsonType(),
                  QByteArray("{\"status\": \"") + state + "\"}\n", clock);
  }
  const bool known = path == "/render" || path == "/plan" || path == "/metrics";
  if (!known)
    return AnswerError(*ex, 404, "no such path; the paths are /render, /plan, /health and /metrics",
                       clock);
  // An empty configured token switches the check off.
  if (!FSetup.token.empty() && !AuthorizationCarries(ex->authorization, FSetup.token))
    return AnswerError(*ex, 401, "this service needs its bearer token (Authorization: Bearer ...)",
                       clock, {{"WWW-Authenticate", "Bearer realm=\"orvanta\""}});
  if (path == "/metrics") {
    if (!get) return AnswerError(*ex, 405, "/metrics takes GET", clock, {{"Allow", "GET, HEAD"}});
    const ProcessMemory memory = ReadProcessMemory();
    MetricsGauges g;
    g.queued = FQueue.Queued();
    g.pagesAtWork = FQueue.AtWork();
    g.programBytes = memory.programBytes;
    g.engineBytes = memory.engineBytes;
    g.takingWork = FState == State::Taking;
    return Answer(*ex, 200, {{"Content-Type", "text/plain; version=0.0.4"}},
                  QByteArray::fromStdString(FMetrics.Text(g)), clock);
  }
  if (!get && !post)
    return AnswerError(*ex, 405, path + " takes GET or POST", clock,
                       {{"Allow", "GET, HEAD, POST"}});
  Params params;
  if (post) {
    // Only the start is compared, so "application/json; charset=utf-8" passes as well.
    if (ex->contentType.rfind("application/json", 0) != 0)
      return AnswerError(*ex, 415, "a POST body is JSON: send Content-Type: application/json",
                         clock);
    // Without a declared length the socket guard limits head and body together, to 80 KiB, so a
    // body of 70 KiB could get past it. Here the body is measured alone.
    if (ex->body.size() > kMaxBodyBytes)
      return AnswerError(*ex, 413, "the request is larger than 64 KiB", clock);
    if (const std::optional<Refusal> r = ParamsFromJson(ex->body.toStdString(), params))
      return AnswerError(*ex, r->status, r->message, clock);
  } else {
    params = ParamsFromQuery(ex->query);
  }
  if (path == "/plan") return Plan(*ex, params, clock);
  // `path` refers to a string inside the exchange, which is given away here, so nothing after this
  // line may use it.
  Render(std::move(ex), params, clock);
}

// Builds the job by the same rules as Render but makes no folder and takes no place in the queue,
// so it also answers while the service starts or drains. The fixed base "map" stands where Render
// has its temporary folder.
void TRenderService::Plan(TExchange& ex, const Params& params, const QElapsedTimer& clock) {
  RequestRules rules = FSetup.rules;
  rules.outputBase = "map";
  const RequestJob made = BuildRequestJob(params, rules);
  if (!made.job) return AnswerError(ex, made.refusal.status, made.refusal.message, clock);
  Answer(ex, 200, JsonType(), QByteArray::fromStdString(JobPlanJson(*made.job) + "\n"), clock);
}

// The folder comes first because the job's output path lies in it, so each later refusal has to
// remove it again. The job is submitted only after the memory and queue checks have passed.
void TRenderService::Render(std::shared_ptr<TExchange> ex, const Params& params,
                            QElapsedTimer clock) {
  if (FState != State::Taking)
    return AnswerError(
        *ex, 503, FState == State::Starting ? "the service is starting" : "the service is stopping",
        clock, {{"Retry-After", "5"}});
  auto p = std::make_unique<Pending>();
  p->folder = MakeRequestFolder();
  if (p->folder.empty())
    return AnswerError(*ex, 500, "no temporary folder could be made for the picture", clock);
  RequestRules rules = FSetup.rules;
  rules.outputBase = p->folder + "/map";
  RequestJob made = BuildRequestJob(params, rules);
  if (!made.job) {
    RemoveFolder(p->folder);
    return AnswerError(*ex, made.refusal.status, made.refusal.message, clock);
  }
  p->job = std::move(*made.job);
  const Job& job = p->job;
  // The pages at work hold their memory: what is left of the free memory must hold this one.
  uint64_t atWork = 0;
  for (const Job* j : FQueue.JobsAtWork())
    atWork += CaptureMemoryBytes(j->width, j->height, j->scale);
  const uint64_t available = AvailableMemoryBytes();
  // A reading of 0 gives nothing to compare with, so the memory check is skipped.
  if (available > 0) {
    // With 8 GB available and 3 GB at work, 5 GB are left. With 9 GB at work the unsigned
    // subtraction would wrap to a huge number, so 1 byte is used instead.
    const uint64_t left = available > atWork ? available - atWork : 1;
    if (const std::optional<std::string> why =
            MemoryRefusal(job.width, job.height, job.scale, left)) {
      RemoveFolder(p->folder);
      return AnswerError(*ex, 413, *why, clock);
    }
  }
  // Jobs start at the loop's next turn: those that free pages will take do not wait.
  const QueueAnswer admitted =
      AdmitToQueue(FQueue.Queued(), FQueue.Pages() - FQueue.AtWork(), FQueue.Pages(),
                   FSetup.options.maxQueue, FTypicalSeconds);
  // The wait suggested to the client builds on FTypicalSeconds, the time the latest successful
  // picture took.
  if (!admitted.admitted) {
    RemoveFolder(p->folder);
    return AnswerError(*ex, 429, "the queue is full; try again later", clock,
                       {{"Retry-After", std::to_string(admitted.retryAfterSeconds)}});
  }

  // The callbacks carry this key and not a pointer: one that fires after the request was settled
  // finds no entry and does nothing.
  const uint64_t key = FNextKey++;
  p->exchange = ex;
  p->clock = clock;
  // The entry enters FPending only at the end of this method. That works because the queue calls
  // back from the event loop, never from inside Submit.
  p->id = FQueue.Submit(job, [this, key](const cli::JobOutcome& outcome) { Finish(key, outcome); });
  // The request's deadline counts from its arrival, the wait in the queue included.
  const qint64 leftMs = std::max<qint64>(
      0, static_cast<qint64>(std::ceil(job.readiness.timeoutSeconds * 1000)) - clock.elapsed());
  p->deadline.setSingleShot(true);
  const double seconds = job.readiness.timeoutSeconds;
  connect(&p->deadline, &QTimer::timeout, this, [this, key, seconds] {
    Drop(key, 504,
         "the picture was not ready within its deadline of " +
             QString::number(seconds).toStdString() + " s");
  });
  // With a timeout of 30 s and 0.4 s already spent, 29600 ms remain; a deadline already past gives
  // 0 and fires at the loop's next turn. The cap is there because the timer takes an int.
  p->deadline.start(static_cast<int>(std::min<qint64>(leftMs, INT32_MAX)));
  // Nobody is left to read this answer: Drop frees the page and folder, and the status serves the
  // log and metrics only.
  connect(ex.get(), &TExchange::Gone, this, [this, key] { Drop(key, kClientGone, ""); });
  FPending.emplace(key, std::move(p));
}

// Ends a request before its picture is ready. The entry leaves the map first, so a Finish already
// waiting in the event loop, which Cancel can no longer call back, finds nothing and the request
// is not answered twice.
void TRenderService::Drop(uint64_t key, int status, const std::string& message) {
  const auto it = FPending.find(key);
  if (it == FPending.end()) return;
  std::unique_ptr<Pending> p = std::move(it->second);
  FPending.erase(it);
  FQueue.Cancel(p->id);
  RemoveFolder(p->folder);
  AnswerError(*p->exchange, status, message, p->clock);
  CheckDrained();
}

// Receives the job's outcome from the queue. A missing entry means Drop has already answered.
void TRenderService::Finish(uint64_t key, const cli::JobOutcome& outcome) {
  const auto it = FPending.find(key);
  if (it == FPending.end()) return;
  std::unique_ptr<Pending> p = std::move(it->second);
  FPending.erase(it);
  if (outcome.status == cli::JobStatus::Failed) {
    RemoveFolder(p->folder);
    AnswerError(*p->exchange, FailureStatus(outcome.kind), outcome.message, p->clock);
    return CheckDrained();
  }
  // Only successful renders reach the histogram and the typical time, so quick failures do not
  // make the suggested wait look shorter.
  FMetrics.ObserveRender(outcome.seconds);
  FTypicalSeconds = outcome.seconds;
  QFile file(QString::fromStdString(p->job.output));
  QByteArray bytes;
  // An empty file counts as unreadable. The bytes are held in memory from here on, which is why
  // the folder can go before the answer is written.
  const bool read = file.open(QIODevice::ReadOnly) && !(bytes = file.readAll()).isEmpty();
  file.close();
  RemoveFolder(p->folder);
  if (!read) {
    AnswerError(*p->exchange, 500, "the picture was written but could not be read back", p->clock);
    return CheckDrained();
  }
  Headers headers = PictureHeaders(p->job, p->job.output);
  // On a success the message is a warning. simplified() turns line breaks into single spaces,
  // since a header value must stay on one line, and the text is cut to 400 characters.
  if (!outcome.message.empty())
    headers.emplace_back(
        "X-Orvanta-Warning",
        QString::fromStdString(outcome.message).simplified().left(400).toStdString());
  Answer(*p->exchange, 200, std::move(headers), bytes, p->clock);
  CheckDrained();
}

// A second call changes nothing, so it cannot extend the grace period. An idle service is drained
// at once by the check at the end.
void TRenderService::Drain() {
  if (FState == State::Draining) return;
  FState = State::Draining;
  // The cap of 2.0e9 ms, about 23 days, stays below the largest int, so a huge grace setting
  // cannot overflow the cast.
  FGrace.start(static_cast<int>(std::min(FSetup.options.graceSeconds * 1000, 2.0e9)));
  CheckDrained();
}

// Called wherever a pending request has been settled; FDrainedTold makes sure the signal goes out
// once only.
void TRenderService::CheckDrained() {
  if (FState != State::Draining || !FPending.empty() || FDrainedTold) return;
  FDrainedTold = true;
  FGrace.stop();
  // Told from the loop, after the last answer has been handed to its socket.
  QTimer::singleShot(0, this, &TRenderService::Drained);
}

}  // namespace orv::serve
