// Commands of the engine's DevTools protocol for one page, sent inside the process: no
// debugging port is opened, so no other program on the machine can drive the page.
#pragma once

#include <qcoro/qcorotask.h>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>

class QWebEnginePage;

namespace orv {

class TDevToolsPage;

class TDevTools : public QObject {
  Q_OBJECT

 public:
  // Attaches to `inspected` (for as long as both live); the protocol is ready once the
  // engine's DevTools frontend, loaded hidden and kept from sending anything of its own,
  // has connected, which Call() waits for.
  explicit TDevTools(QWebEnginePage* inspected, QObject* parent = nullptr);
  ~TDevTools() override;

  // Sends one command and resumes with its answer: the result object. Raises
  // orv::Exception with the protocol's message when the command fails, when no answer
  // comes by the deadline, or when this object goes meanwhile.
  QCoro::Task<QJsonObject> Call(QString method, QJsonObject params = {},
                                QDeadlineTimer deadline = QDeadlineTimer(kCallTimeoutMs));
  static constexpr int kCallTimeoutMs = 10000;

  // Sends one command without waiting for its answer. With a `sessionId` (from an
  // attachedToTarget event) it goes to that target, such as one of the page's workers.
  // `answered`, when given, receives the command's result object once it comes (nothing
  // when the command fails or no answer comes).
  void Post(const QString& method, const QJsonObject& params = {}, const QString& sessionId = {},
            std::function<void(const QJsonObject&)> answered = {});

  // Whether the frontend has answered a command yet (commands sent before may be lost).
  bool Connected() const { return FConnected; }

 signals:
  // An event of the protocol; `sessionId` names the attached target it came from, empty
  // for the page itself.
  void Event(const QString& method, const QJsonObject& params, const QString& sessionId);

 private:
  void Answered(const QString& message);
  void Send(int id, const QString& method, const QJsonObject& params,
            const QString& sessionId = {});

  TDevToolsPage* FFrontend;
  QPointer<QWebEnginePage> FInspected;
  bool FConnected = false;
  int FNextId = 1;
  // By command: what receives its whole answer (result or error).
  std::map<int, std::function<void(const QJsonObject&)>> FAnswerHandlers;
};

}  // namespace orv
