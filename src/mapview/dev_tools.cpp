#include "mapview/dev_tools.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "common/errors.h"
#include "mapview/event_wait.h"

#include <algorithm>
#include <functional>

namespace orv {

namespace {

const QString kAnswerPrefix = QStringLiteral("orvanta-devtools:");

// Runs in the frontend page before its own scripts. The frontend's own protocol messages
// are dropped (it would turn on the page's debugger, network log and the like); the
// answers, which all are ours then, are passed on through the console, where the page
// object reads them.
const char* const kFrontendScript = R"((function () {
  const host = window.DevToolsHost;
  if (!host || window.__orvantaSend) return;
  const send = host.sendMessageToEmbedder.bind(host);
  host.sendMessageToEmbedder = function (m) {
    try { if (JSON.parse(m).method === 'dispatchProtocolMessage') return; } catch (e) {}
    return send(m);
  };
  const pass = (m) => console.debug('orvanta-devtools:' + m);
  let chunks = '';
  const answers = {
    dispatchMessage(m) { pass(typeof m === 'string' ? m : JSON.stringify(m)); },
    dispatchMessageChunk(chunk, size) {
      if (size) chunks = '';
      chunks += chunk;
      try { JSON.parse(chunks); } catch (e) { return; }
      pass(chunks); chunks = '';
    },
  };
  window.__orvantaSend = function (text) {
    const api = window.DevToolsAPI;
    if (api && !api.__orvanta) {
      api.dispatchMessage = answers.dispatchMessage;
      api.dispatchMessageChunk = answers.dispatchMessageChunk;
      api.__orvanta = true;
    } else if (!api) {
      window.DevToolsAPI = Object.assign({__orvanta: true}, answers);
    }
    send(JSON.stringify({id: 0, method: 'dispatchProtocolMessage', params: [text]}));
  };
})())";

}  // namespace

class TDevToolsPage : public QWebEnginePage {
 public:
  TDevToolsPage(QWebEngineProfile* profile, TDevTools* owner, std::function<void(QString)> onAnswer)
      : QWebEnginePage(profile, owner), FOnAnswer(std::move(onAnswer)) {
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
  if (!answer.contains(QStringLiteral("id"))) return;  // an event: none is asked for
  FConnected = true;
  FAnswers[answer.value(QStringLiteral("id")).toInt()] = answer;
}

void TDevTools::Send(int id, const QString& method, const QJsonObject& params) {
  const QJsonObject command{{"id", id}, {"method", method}, {"params", params}};
  const QString text = QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact));
  // As a JSON string literal inside the script: the command cannot change the script.
  const QString literal =
      QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  FFrontend->runJavaScript(
      QStringLiteral("window.__orvantaSend && window.__orvantaSend(%1[0])").arg(literal),
      QWebEngineScript::MainWorld);
}

bool TDevTools::WaitForAnswer(int id, int timeoutMs) {
  return ServeEventsUntil([&] { return FAnswers.count(id) != 0; }, QDeadlineTimer(timeoutMs));
}

QJsonObject TDevTools::Call(const QString& method, const QJsonObject& params, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  int id = 0;
  for (;;) {
    id = FNextId++;
    Send(id, method, params);
    // Until the frontend has connected, a command may be lost: it is sent again.
    const int wait = FConnected
                         ? static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))
                         : static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 250));
    if (WaitForAnswer(id, wait)) break;
    if (deadline.hasExpired())
      throw Exception("the engine's DevTools protocol did not answer " + method.toStdString() +
                      " within " + std::to_string((timeoutMs + 999) / 1000) + " seconds");
  }
  const QJsonObject answer = FAnswers[id];
  FAnswers.clear();  // an earlier command's late answer is not waited for any more
  if (answer.contains(QStringLiteral("error")))
    throw Exception(method.toStdString() + " failed: " +
                    answer.value(QStringLiteral("error"))
                        .toObject()
                        .value(QStringLiteral("message"))
                        .toString()
                        .toStdString());
  return answer.value(QStringLiteral("result")).toObject();
}

}  // namespace orv
