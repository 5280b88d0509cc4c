#include "mapview/dev_tools.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

#include "common/errors.h"
#include "mapview/async_wait.h"

#include <algorithm>
#include <functional>

namespace orv {

namespace {

const QString kAnswerPrefix = QStringLiteral("orvanta-devtools:");

// Runs in the frontend page as its document is made; the frontend's own scripts are never
// loaded (TDocumentOnly). What the protocol sends (answers, and the events we asked for)
// the embedder hands to window.DevToolsAPI, which passes it on through the console, where
// the page object reads it; the embedder's other calls do nothing. The object stays ours,
// whatever else the document might set.
const char* const kFrontendScript = R"((function () {
  const host = window.DevToolsHost;
  if (!host || window.__orvantaSend) return;
  const send = host.sendMessageToEmbedder.bind(host);
  // Should a script of the frontend's run after all, its protocol messages (which would
  // turn on the page's debugger, network log and the like) are dropped.
  host.sendMessageToEmbedder = function (m) {
    try { if (JSON.parse(m).method === 'dispatchProtocolMessage') return; } catch (e) {}
    return send(m);
  };
  const pass = (m) => console.debug('orvanta-devtools:' + m);
  let chunks = '';
  const receivers = {
    dispatchMessage(m) { pass(typeof m === 'string' ? m : JSON.stringify(m)); },
    dispatchMessageChunk(chunk, size) {
      if (size) chunks = '';
      chunks += chunk;
      try { JSON.parse(chunks); } catch (e) { return; }
      pass(chunks); chunks = '';
    },
  };
  const api = new Proxy(receivers, { get: (r, name) => r[name] || (() => {}) });
  Object.defineProperty(window, 'DevToolsAPI', { get: () => api, set: () => {} });
  window.__orvantaSend = function (text) {
    send(JSON.stringify({id: 0, method: 'dispatchProtocolMessage', params: [text]}));
  };
})())";

}  // namespace

// Only the frontend's document is loaded, which has the protocol's host; its scripts and
// styles are not. So the frontend connects at once (in about 0.2 s, against 0.8 s with
// them), costs the machine nothing more, and never sends anything of its own.
class TDocumentOnly : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame) info.block(true);
  }
};

class TDevToolsPage : public QWebEnginePage {
 public:
  TDevToolsPage(QWebEngineProfile* profile, TDevTools* owner, std::function<void(QString)> onAnswer)
      : QWebEnginePage(profile, owner), FOnAnswer(std::move(onAnswer)) {
    setUrlRequestInterceptor(new TDocumentOnly(this));
    QWebEngineScript script;
    script.setName(QStringLiteral("orvanta-devtools"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromUtf8(kFrontendScript));
    scripts().insert(script);
  }

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                const QString&) override {
    if (message.startsWith(kAnswerPrefix)) FOnAnswer(message.mid(kAnswerPrefix.size()));
  }

 private:
  std::function<void(QString)> FOnAnswer;
};

TDevTools::TDevTools(QWebEnginePage* inspected, QObject* parent)
    : QObject(parent),
      FFrontend(
          new TDevToolsPage(inspected->profile(), this, [this](const QString& m) { Answered(m); })),
      FInspected(inspected) {
  inspected->setDevToolsPage(FFrontend);
}

TDevTools::~TDevTools() {
  if (FInspected) FInspected->setDevToolsPage(nullptr);
}

void TDevTools::Answered(const QString& message) {
  const QJsonObject answer = QJsonDocument::fromJson(message.toUtf8()).object();
  if (!answer.contains(QStringLiteral("id"))) {
    emit Event(answer.value(QStringLiteral("method")).toString(),
               answer.value(QStringLiteral("params")).toObject(),
               answer.value(QStringLiteral("sessionId")).toString());
    return;
  }
  FConnected = true;
  const int id = answer.value(QStringLiteral("id")).toInt();
  const auto handler = FAnswerHandlers.find(id);
  if (handler == FAnswerHandlers.end()) return;
  const auto answered = std::move(handler->second);
  FAnswerHandlers.erase(handler);
  answered(answer);
}

void TDevTools::Post(const QString& method, const QJsonObject& params, const QString& sessionId,
                     std::function<void(const QJsonObject&)> answered) {
  const int id = FNextId++;
  if (answered)
    FAnswerHandlers[id] = [answered = std::move(answered)](const QJsonObject& answer) {
      if (answer.contains(QStringLiteral("result")))
        answered(answer.value(QStringLiteral("result")).toObject());
    };
  Send(id, method, params, sessionId);
}

void TDevTools::Send(int id, const QString& method, const QJsonObject& params,
                     const QString& sessionId) {
  QJsonObject command{{"id", id}, {"method", method}, {"params", params}};
  if (!sessionId.isEmpty()) command.insert(QStringLiteral("sessionId"), sessionId);
  const QString text = QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact));
  // As a JSON string literal inside the script: the command cannot change the script.
  const QString literal =
      QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  FFrontend->runJavaScript(
      QStringLiteral("window.__orvantaSend && window.__orvantaSend(%1[0])").arg(literal),
      QWebEngineScript::MainWorld);
}

QCoro::Task<QJsonObject> TDevTools::Call(QString method, QJsonObject params,
                                         QDeadlineTimer deadline) {
  // The answer is kept by the frame: should this object go meanwhile, nothing of it is read.
  const auto answer = std::make_shared<std::optional<QJsonObject>>();
  const QPointer<TDevTools> self(this);
  for (;;) {
    const int id = FNextId++;
    FAnswerHandlers[id] = [answer](const QJsonObject& a) { *answer = a; };
    Send(id, method, params);
    // Until the frontend has connected, a command may be lost: it is sent again, soon (once
    // connected, the frontend answers within milliseconds; the commands sent here may be
    // carried out twice and mean the same then).
    const QDeadlineTimer wait = FConnected ? deadline : std::min(deadline, QDeadlineTimer(25));
    const bool answered = co_await Until([&] { return !self || answer->has_value(); }, wait, this);
    if (!self)
      throw Exception("the page closed before the engine answered " + method.toStdString());
    if (answered) break;
    FAnswerHandlers.erase(id);
    if (deadline.hasExpired())
      throw Exception("the engine's DevTools protocol did not answer " + method.toStdString() +
                      " in time");
  }
  if ((*answer)->contains(QStringLiteral("error")))
    throw Exception(method.toStdString() + " failed: " +
                    (*answer)
                        ->value(QStringLiteral("error"))
                        .toObject()
                        .value(QStringLiteral("message"))
                        .toString()
                        .toStdString());
  co_return (*answer)->value(QStringLiteral("result")).toObject();
}

}  // namespace orv
