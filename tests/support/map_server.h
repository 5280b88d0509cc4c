// The local map service for tests: a real HTTP server on 127.0.0.1 (a free port) that
// answers /maps?q=..&z=..&output=embed&hf=0 with a small deterministic page whose
// content is known: a flat background and a coloured 16 x 16 mark in each corner.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace orv::test {

// Colours of the page, as 0xRRGGBB.
constexpr unsigned kPageBackground = 0x2060A0;
constexpr unsigned kMarkTopLeft = 0xFF0000;
constexpr unsigned kMarkTopRight = 0x00FF00;
constexpr unsigned kMarkBottomLeft = 0xFFFF00;
constexpr unsigned kMarkBottomRight = 0xFF00FF;
constexpr int kMarkSize = 16;

class MapServer : public QObject {
  Q_OBJECT
 public:
  explicit MapServer(QObject* parent = nullptr);
  quint16 Port() const { return FServer.serverPort(); }
  // "http://127.0.0.1:<port>/maps?q=%s&z=%d&output=embed&hf=0"
  QString MapTemplate() const;
  // Request targets as they arrived (path and query, still encoded).
  const QStringList& Requests() const { return FRequests; }
  // Answers are held back this long (a slow page).
  void SetDelayMs(int ms) { FDelayMs = ms; }

 signals:
  void RequestReceived(const QString& target);

 private:
  void OnConnection();
  QTcpServer FServer;
  QStringList FRequests;
  int FDelayMs = 0;
};

// The decoded value of a query key of a request target.
QString QueryValue(const QString& target, const QString& key);

}  // namespace orv::test
