#include "serve/http_listener.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace orv::serve {

namespace {

// Socket properties of the guard.
constexpr const char* kBytesSeen = "orvBytesSeen";
constexpr const char* kRefused = "orvRefused";
constexpr const char* kAnswering = "orvAnswering";  // a request of it waits for its answer

// A connection that sends nothing for this long while no answer is owed to it is closed,
// so that idle or slow clients cannot hold connections for ever.
constexpr int kIdleMs = 60000;

QByteArray RefusalBytes() {
  const QByteArray body = "{\"error\": \"the request is larger than " +
                          QByteArray::number(kMaxBodyBytes / 1024) + " KiB\"}";
  return "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The Content-Length of the head at the start of `data`, when the head is whole and has one.
std::optional<qint64> DeclaredLength(const QByteArray& data) {
  const qsizetype end = data.indexOf("\r\n\r\n");
  if (end < 0) return std::nullopt;
  for (const QByteArray& line : data.left(end).split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
      bool ok = false;
      const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
      return ok ? n : kMaxBodyBytes + 1;
    }
  }
  return std::nullopt;
}

// Runs before the HTTP server reads what arrived: a head or body past the limits (by its
// Content-Length, or by the bytes sent since the last request began) is answered 413 and
// the connection closed, before the server would hold it all.
void GuardSocket(QTcpSocket* socket) {
  if (socket->property(kRefused).toBool()) {
    socket->readAll();
    return;
  }
  const qint64 seen = socket->property(kBytesSeen).toLongLong() + socket->bytesAvailable();
  socket->setProperty(kBytesSeen, seen);
  const std::optional<qint64> declared = DeclaredLength(socket->peek(kMaxHeadBytes + 4));
  if (seen > kMaxHeadBytes + kMaxBodyBytes || (declared && *declared > kMaxBodyBytes)) {
    socket->setProperty(kRefused, true);
    socket->write(RefusalBytes());
    socket->readAll();
    socket->disconnectFromHost();
  }
}

}  // namespace

TExchange::TExchange(QHttpServerResponder&& responder, QTcpSocket* socket)
    : FResponder(std::make_unique<QHttpServerResponder>(std::move(responder))), FSocket(socket) {
  connect(socket, &QTcpSocket::disconnected, this, [this] {
    if (FAnswered) return;
    FGone = true;
    // Dropped while its socket still lives: nothing is written through it afterwards.
    FResponder.reset();
    emit Gone();
  });
}

TExchange::~TExchange() {
  // A responder whose socket went is not touched again; one never answered says 500.
  if (FResponder && FSocket && !FAnswered) Reply(500, {}, "{\"error\": \"no answer\"}");
  if (!FSocket)
    (void)FResponder.release();  // its socket is gone: leaking beats writing freed memory
}

void TExchange::Reply(int status, const Headers& headers, const QByteArray& data) {
  if (FAnswered || FGone || !FResponder || !FSocket) return;
  FAnswered = true;
  FResponder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
  for (const auto& [name, value] : headers)
    FResponder->writeHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  FResponder->writeHeader("Content-Length", QByteArray::number(data.size()));
  // HEAD: the headers a GET would have, without the body.
  FResponder->writeBody(method == "HEAD" ? QByteArray() : data);
  // The next request on this connection counts its bytes afresh.
  FSocket->setProperty(kBytesSeen, 0);
  FSocket->setProperty(kAnswering, false);
  FResponder.reset();
}

void TGuardedTcpServer::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  auto* idle = new QTimer(socket);
  idle->setInterval(kIdleMs);
  idle->setSingleShot(true);
  connect(idle, &QTimer::timeout, socket, [socket, idle] {
    if (socket->property(kAnswering).toBool()) return idle->start();
    socket->abort();
  });
  idle->start();
  // Connected before the HTTP server's own slot, so it runs first.
  connect(socket, &QTcpSocket::readyRead, socket, [socket, idle] {
    idle->start();
    GuardSocket(socket);
  });
  addPendingConnection(socket);
}

THttpListener::THttpListener(Handler handler, QObject* parent)
    : QAbstractHttpServer(parent), FHandler(std::move(handler)) {}

std::optional<quint16> THttpListener::Listen(const std::string& host, quint16 port,
                                             std::string& error) {
  FServer = new TGuardedTcpServer(this);
  QHostAddress address;
  if (host == "localhost") {
    address = QHostAddress::LocalHost;
  } else if (!address.setAddress(QString::fromStdString(host))) {
    error = "\"" + host + "\" is not an IP address (give one, such as 127.0.0.1 or 0.0.0.0)";
    return std::nullopt;
  }
  if (!FServer->listen(address, port)) {
    error = FServer->errorString().toStdString();
    return std::nullopt;
  }
  bind(FServer);
  return FServer->serverPort();
}

bool THttpListener::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (socket->property(kRefused).toBool()) return true;
  auto exchange = std::make_shared<TExchange>(makeResponder(request, socket), socket);
  const QUrl url = request.url();
  exchange->path = url.path().toStdString();
  exchange->query = url.query(QUrl::FullyEncoded).toStdString();
  exchange->body = request.body();
  exchange->client =
      socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
  exchange->contentType = request.value("content-type").toStdString();
  exchange->authorization = request.value("authorization").toStdString();
  switch (request.method()) {
    case QHttpServerRequest::Method::Get:
      exchange->method = "GET";
      break;
    case QHttpServerRequest::Method::Post:
      exchange->method = "POST";
      break;
    case QHttpServerRequest::Method::Head:
      exchange->method = "HEAD";
      break;
    case QHttpServerRequest::Method::Put:
      exchange->method = "PUT";
      break;
    case QHttpServerRequest::Method::Delete:
      exchange->method = "DELETE";
      break;
    case QHttpServerRequest::Method::Options:
      exchange->method = "OPTIONS";
      break;
    case QHttpServerRequest::Method::Patch:
      exchange->method = "PATCH";
      break;
    default:
      exchange->method = "OTHER";
      break;
  }
  socket->setProperty(kBytesSeen, 0);
  socket->setProperty(kAnswering, true);
  FHandler(std::move(exchange));
  return true;
}

void THttpListener::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

}  // namespace orv::serve
