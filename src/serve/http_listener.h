// The service's HTTP side on Qt's HTTP server, in the Qt thread: each request is handed
// on as an exchange that is answered later (or never, once its client has gone). Two
// things the 6.4 server leaves undone are done here: a request larger than the limits is
// refused with 413 before its body is held in memory, and an answer is not written to a
// connection its client has closed (the server would write through a deleted socket).
#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serve/answer_headers.h"

class QHttpServerResponder;
class QTcpSocket;

namespace orv::serve {

// The most bytes of a request's body, and of its request line and headers.
constexpr qint64 kMaxBodyBytes = 64 * 1024;
constexpr qint64 kMaxHeadBytes = 16 * 1024;

// One request and its answer.
class TExchange : public QObject {
  Q_OBJECT

 public:
  TExchange(QHttpServerResponder&& responder, QTcpSocket* socket);
  ~TExchange() override;

  std::string method;  // "GET"
  std::string path;    // "/render", decoded
  std::string query;   // as sent, without its "?"
  QByteArray body;
  std::string client;  // "127.0.0.1:54321"
  std::string contentType;
  std::string authorization;

  // Writes the answer once; nothing when it was written already or the client has gone.
  void Reply(int status, const Headers& headers, const QByteArray& body);
  bool Answered() const { return FAnswered; }
  bool ClientGone() const { return FGone; }

 signals:
  // The client closed its connection before the answer was written.
  void Gone();

 private:
  std::unique_ptr<QHttpServerResponder> FResponder;
  QPointer<QTcpSocket> FSocket;
  bool FAnswered = false;
  bool FGone = false;
};

// Accepts connections and watches what each sends before the HTTP server parses it.
class TGuardedTcpServer : public QTcpServer {
  Q_OBJECT

 public:
  using QTcpServer::QTcpServer;

 protected:
  void incomingConnection(qintptr descriptor) override;
};

class THttpListener : public QAbstractHttpServer {
  Q_OBJECT

 public:
  using Handler = std::function<void(std::shared_ptr<TExchange>)>;
  explicit THttpListener(Handler handler, QObject* parent = nullptr);

  // Listens on `host`:`port` (0: a free one); the port taken, or nothing with `error` set.
  std::optional<quint16> Listen(const std::string& host, quint16 port, std::string& error);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  Handler FHandler;
  TGuardedTcpServer* FServer = nullptr;
};

}  // namespace orv::serve
