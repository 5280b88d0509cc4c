// The local map service for tests: a real HTTP server on 127.0.0.1 (a free port) that
// answers /maps?q=..&z=..&output=embed&hf=0 with a small deterministic page whose
// content is known: a flat background and a coloured 16 x 16 mark in each corner.
// A "delay=MS" in its query holds that answer back MS.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <string>
#include <vector>

namespace orv::test {

// Colours of the page, as 0xRRGGBB.
constexpr unsigned kPageBackground = 0x2060A0;
constexpr unsigned kMarkTopLeft = 0xFF0000;
constexpr unsigned kMarkTopRight = 0x00FF00;
constexpr unsigned kMarkBottomLeft = 0xFFFF00;
constexpr unsigned kMarkBottomRight = 0xFF00FF;
constexpr int kMarkSize = 16;

// /mercator?q=LAT,LON&z=Z&marks=LAT,LON;LAT,LON...: a Web Mercator world of 256 x 2^Z
// CSS pixels with the place at the centre of the page, drawn on canvases of at most 4096
// device pixels a side. Mark i is a 5 x 5 square of kMercatorMarks[i % 4] centred on the
// pixel that holds its point (also one world to the east and west, as map sites repeat
// the world); the world is kMercatorLand, beyond its top and bottom kMercatorOutside.
constexpr unsigned kMercatorLand = 0x305070;
constexpr unsigned kMercatorOutside = 0xC0C0C0;
constexpr unsigned kMercatorMarks[4] = {0xFF0000, 0x00FF00, 0xFFFF00, 0xFF00FF};

// /late?cols=C&rows=R&slow=MS: a page that draws a C x R grid of tiles covering the page
// only after its load event, through timers, image loads and fetches of /tile (every
// third tile answered MS late, one tile fetched only after a slow one has arrived). A tile
// not yet drawn shows kLatePlaceholder.
constexpr unsigned kLatePlaceholder = 0x808080;
// The colour of tile (col, row), as 0xRRGGBB.
unsigned LateTileColour(int col, int row);

// The page /cells?w=W&h=H: cells of kCellSize pixels, cell (cx, cy) in CellColour(cx, cy)
// (0xRRGGBB), so every pixel of a picture of it tells where it belongs.
constexpr int kCellSize = 64;
unsigned CellColour(int cx, int cy);
// The cells of a picture of that page (at `deviceScale` pixels per page pixel) whose
// corners or centre are not their own colour, as "x,y" texts (the first few).
std::vector<std::string> WrongCells(const QImage& picture, int deviceScale = 1);

// /sheet: a white page with a black square of kSheetSquare CSS pixels (one printed inch),
// its top left corner at kSheetSquareLeft, kSheetSquareTop, and a 12 px label beside it.
constexpr int kSheetSquare = 96;
constexpr int kSheetSquareLeft = 96;
constexpr int kSheetSquareTop = 32;

// A place the map service cannot find: /maps and /mercator answer it with 404.
inline constexpr const char* kUnknownPlace = "Atlantis, Nowhere";

// /flaky?id=ID&q=..&z=..: the /maps page, but the first request for each ID is answered
// 503 (a service's bad second).

// /busy?every=MS[&fresh=1]: a page whose script fetches a /tile every MS ms for as long as
// it is shown, so its network never goes quiet; with fresh=1 each fetch asks for a new
// address, so it never even repeats itself.

// /redirect/CODE/REST: answered CODE (301, 302, 307 or 308) with Location /REST.
// /redirects: images, a fetch and a worker's fetch, each through redirects to /tile; its
// background turns 0x20A050 once both fetches have their answers.

// /twohosts?q=Q&tiles=N&slow=MS: a page that loads N tiles from a second host
// (http://localhost:<port>/tile, the same server under another name), each MS late, from a
// timer after its load event, then N more once those have arrived; every tile's query
// names the page (page=Q). The page is kPageBackground.

// /spin: a page whose script loops for ever from 200 ms after its load on, asking for
// nothing.

// /neverloads: a page in kNeverLoadsColour whose load event never comes (an image of it is
// never answered), while its network stays busy.
constexpr unsigned kNeverLoadsColour = 0xC03020;

class MapServer : public QObject {
  Q_OBJECT
 public:
  explicit MapServer(QObject* parent = nullptr);
  quint16 Port() const { return FServer.serverPort(); }
  // "http://127.0.0.1:<port>/maps?q=%s&z=%d&output=embed&hf=0"
  QString MapTemplate() const;
  // Request targets as they arrived (path and query, still encoded).
  const QStringList& Requests() const { return FRequests; }
  // The User-Agent header of each of those requests, in the same order.
  const QStringList& UserAgents() const { return FUserAgents; }
  // The most of those requests that were waiting for their answer at one time.
  int MostMapRequestsOpen() const { return FMostMapRequestsOpen; }
  void ResetMostMapRequestsOpen() { FMostMapRequestsOpen = FMapRequestsOpen; }
  // Answers are held back this long (a slow page).
  void SetDelayMs(int ms) { FDelayMs = ms; }
  // /tile answers written so far (the late page's tiles), and /xyz ones (the web maps').
  int TilesAnswered() const { return FTilesAnswered; }
  int WebTilesAnswered() const { return FWebTilesAnswered; }
  // Every /tile request: its target, the host it was asked of (the Host header's name),
  // and when it arrived and was answered (ms on the server's clock; -1: not yet).
  struct TileRequest {
    QString target;
    QString host;
    qint64 arrivedMs = 0;
    qint64 answeredMs = -1;
  };
  const std::vector<TileRequest>& TileLog() const { return FTileLog; }

 signals:
  void RequestReceived(const QString& target);
  // Every request's target as it arrives, tiles and libraries too.
  void Asked(const QString& target);

 private:
  void OnConnection();
  QTcpServer FServer;
  QStringList FRequests;
  QStringList FUserAgents;
  int FMapRequestsOpen = 0;
  int FMostMapRequestsOpen = 0;
  QStringList FFlakyAnswered;  // /flaky ids answered 503 once
  int FDelayMs = 0;
  int FTilesAnswered = 0;
  int FWebTilesAnswered = 0;
  std::vector<TileRequest> FTileLog;
  QElapsedTimer FClock;
};

// A BMP file of side x side pixels in `colour` (0xRRGGBB).
QByteArray SolidBmp(unsigned colour, int side);

// The decoded value of a query key of a request target.
QString QueryValue(const QString& target, const QString& key);

}  // namespace orv::test
