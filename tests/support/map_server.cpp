#include "map_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace orv::test {

namespace {
QByteArray Page(const QString& target) {
  auto hex = [](unsigned c) { return QStringLiteral("#%1").arg(c, 6, 16, QLatin1Char('0')); };
  auto mark = [&](const char* where, unsigned colour) {
    return QStringLiteral(
               "<div style='position:fixed;%1;width:%2px;height:%2px;background:%3'></div>")
        .arg(QLatin1String(where))
        .arg(kMarkSize)
        .arg(hex(colour));
  };
  const QString html =
      QStringLiteral(
          "<!DOCTYPE html><html><head><meta charset='utf-8'><title>map</title></head>"
          "<body style='margin:0;overflow:hidden;background:%1'>"
          "<a id='link' href='/maps?q=next' style='position:fixed;left:100px;top:100px;"
          "color:%1;background:%1;display:block;width:50px;height:20px'>next</a>%2%3%4%5"
          "<div id='q' style='display:none'>%6</div></body></html>")
          .arg(hex(kPageBackground), mark("left:0;top:0", kMarkTopLeft),
               mark("right:0;top:0", kMarkTopRight), mark("left:0;bottom:0", kMarkBottomLeft),
               mark("right:0;bottom:0", kMarkBottomRight), QueryValue(target, "q").toHtmlEscaped());
  return html.toUtf8();
}
}  // namespace

QString QueryValue(const QString& target, const QString& key) {
  const QUrl url(QStringLiteral("http://host") + target);
  return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

MapServer::MapServer(QObject* parent) : QObject(parent) {
  connect(&FServer, &QTcpServer::newConnection, this, &MapServer::OnConnection);
  FServer.listen(QHostAddress::LocalHost, 0);
}

QString MapServer::MapTemplate() const {
  return QStringLiteral("http://127.0.0.1:%1/maps?q=%s&z=%d&output=embed&hf=0").arg(Port());
}

void MapServer::OnConnection() {
  while (QTcpSocket* socket = FServer.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      if (socket->property("answered").toBool()) return;
      QByteArray request = socket->property("buffer").toByteArray() + socket->readAll();
      socket->setProperty("buffer", request);
      if (!request.contains("\r\n\r\n")) return;
      socket->setProperty("answered", true);
      const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
      const QString target = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
      QByteArray body;
      QByteArray status = "200 OK";
      if (target.startsWith(QLatin1String("/maps"))) {
        FRequests << target;
        emit RequestReceived(target);
        body = Page(target);
      } else if (target.startsWith(QLatin1String("/dialogs"))) {
        // A page that asks for every kind of JavaScript dialog.
        body =
            "<!DOCTYPE html><html><body><script>alert('a');confirm('c');prompt('p','');"
            "document.title='asked';</script></body></html>";
      } else {
        status = "404 Not Found";  // favicon and the like
      }
      const QByteArray answer =
          "HTTP/1.1 " + status +
          "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
          "Connection: close\r\nContent-Length: " +
          QByteArray::number(body.size()) + "\r\n\r\n" + body;
      QPointer<QTcpSocket> guard(socket);
      QTimer::singleShot(FDelayMs, this, [guard, answer] {
        if (!guard) return;
        guard->write(answer);
        guard->disconnectFromHost();
      });
    });
  }
}

}  // namespace orv::test
