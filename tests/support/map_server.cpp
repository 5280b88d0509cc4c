/*
 * Serves made-up web pages and tiles over HTTP on the loopback address, so that tests can load,
 * delay, redirect, fail and count pages without a network. OnConnection gathers a request, picks a
 * page builder by the start of its path, and sends the answer from a timer, so a running event
 * loop is needed. The builders are plain functions of the request target; the counters, logs and
 * list of flaky ids are kept on the server object. The scripts in the pages and the C++ colour
 * functions compute the same colours, which lets WrongCells check a captured picture without a
 * reference image.
 */
#include "map_server.h"

#include "support/web_maps.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace orv::test {

namespace {
// The link has the colour of the page, so it can be clicked at its fixed place without showing in
// a picture. The place asked for is kept as hidden text, where a script can read it back.
QByteArray Page(const QString& target) {
  auto hex = [](unsigned c) { return QStringLiteral("#%1").arg(c, 6, 16, QLatin1Char('0')); };
  auto mark = [&](const char* where, unsigned colour) {
    return QStringLiteral(
               "<div style='position:fixed;%1;width:%2px;height:%2px;background:%3'></div>")
        .arg(QLatin1String(where))
        .arg(kMarkSize)
        .arg(hex(colour));
  };
  // All six strings go in through one arg call, which fills the markers in a single pass. Chained
  // calls would search the inserted text again, and a place containing "%1" would then be taken
  // for a marker. The escaping keeps a place with "<" or "&" as text.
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

// White, with a black square of kSheetSquare CSS pixels and a line of 12 px text.
QByteArray SheetPage() {
  // Sizes are absolute CSS pixels, so they do not depend on the size of the window. The label
  // begins 8 px to the right of the square, level with its top.
  return QStringLiteral(
             "<!DOCTYPE html><html><body style='margin:0;overflow:hidden;background:#fff'>"
             "<div style='position:absolute;left:%1px;top:%2px;width:%3px;height:%3px;"
             "background:#000'></div><div style='position:absolute;left:%4px;top:%2px;"
             "font:12px sans-serif'>A 12 px label: one inch is 96 px</div></body></html>")
      .arg(kSheetSquareLeft)
      .arg(kSheetSquareTop)
      .arg(kSheetSquare)
      .arg(kSheetSquareLeft + kSheetSquare + 8)
      .toUtf8();
}

// Six digits is a minimum width: 0x20A0 gives "#0020a0", but a value above 0xFFFFFF would give
// more than six digits, so it has to be masked before.
QString Hex(unsigned c) { return QStringLiteral("#%1").arg(c, 6, 16, QLatin1Char('0')); }

// A Web Mercator world of 256 x 2^z CSS pixels centred on the place, with marks.
QByteArray MercatorPage(const QString& target) {
  // Marks come as "lat,lon;lat,lon" and become elements of a JavaScript array: "10,20;5" gives
  // "[10,20],", as a part without exactly two numbers is skipped. Each value passes through a
  // double, so only numbers reach the script; 17 digits keep a double exact.
  QString marks;
  for (const QString& mark : QueryValue(target, "marks").split(';', Qt::SkipEmptyParts)) {
    const QStringList ll = mark.split(',');
    if (ll.size() == 2)
      marks += QStringLiteral("[%1,%2],")
                   .arg(ll[0].toDouble(), 0, 'g', 17)
                   .arg(ll[1].toDouble(), 0, 'g', 17);
  }
  // Without exactly two parts in q, the map is centred on latitude 0, longitude 0. A part that is
  // not a number also counts as 0.
  const QStringList place = QueryValue(target, "q").split(',');
  const double lat = place.size() == 2 ? place[0].toDouble() : 0;
  const double lon = place.size() == 2 ? place[1].toDouble() : 0;
  // The script picks a mark's colour with i&3, so the fifth mark has the colour of the first, and
  // the list must hold at least four colours.
  QString colours;
  for (unsigned c : kMercatorMarks) colours += "'" + Hex(c) + "',";
  // ox and oy shift the world so that the place falls on the middle of the window. At z=1 the
  // world is 512 px wide and longitude 0 lies at 256; in a window 800 px wide ox is 400-256=144,
  // which puts it at 400. Land fills the full width because the world repeats sideways, and each
  // mark is drawn on three copies of the world. Every canvas is moved back by its own corner, so
  // all of them draw in page coordinates and a mark on a seam is completed by its neighbour.
  const QString html =
      QStringLiteral(
          "<!DOCTYPE html><html><head><meta charset='utf-8'><title>mercator</title></head>"
          "<body style='margin:0;overflow:hidden;background:%6'><script>(function(){"
          "const lat0=%1,lon0=%2,z=%3,marks=[%4],colours=[%7],land='%5',outside='%6';"
          "const W=innerWidth,H=innerHeight,dpr=devicePixelRatio||1,world=256*Math.pow(2,z);"
          "const wx=lon=>(lon+180)/360*world;"
          "const wy=lat=>{const s=Math.sin(lat*Math.PI/180);"
          "return (0.5-Math.log((1+s)/(1-s))/(4*Math.PI))*world;};"
          "const ox=W/2-wx(lon0),oy=H/2-wy(lat0);"
          // Canvases of at most 4096 device pixels a side tile the page.
          "const tile=Math.max(1,Math.floor(4096/dpr));"
          "for(let ty=0;ty<H;ty+=tile)for(let tx=0;tx<W;tx+=tile){"
          "const w=Math.min(tile,W-tx),h=Math.min(tile,H-ty),c=document.createElement('canvas');"
          "c.width=Math.round(w*dpr);c.height=Math.round(h*dpr);"
          "c.style.cssText='position:absolute;left:'+tx+'px;top:'+ty+'px;width:'+w+'px;height:'+h+'"
          "px';"
          "const g=c.getContext('2d');g.imageSmoothingEnabled=false;"
          "g.setTransform(dpr,0,0,dpr,-tx*dpr,-ty*dpr);"
          "g.fillStyle=outside;g.fillRect(tx,ty,w,h);g.fillStyle=land;g.fillRect(tx,oy,w,world);"
          "marks.forEach((m,i)=>{g.fillStyle=colours[i&3];for(let k=-1;k<=1;k++)"
          "g.fillRect(Math.floor(wx(m[1])+k*world+ox)-2,Math.floor(wy(m[0])+oy)-2,5,5);});"
          "document.body.appendChild(c);}})();</script></body></html>")
          .arg(lat, 0, 'g', 17)
          .arg(lon, 0, 'g', 17)
          .arg(QueryValue(target, "z").toInt())
          .arg(marks, Hex(kMercatorLand), Hex(kMercatorOutside), colours);
  return html.toUtf8();
}

// A grid of tiles that arrive after the load event, some late.
// A page of W x H pixels tiled with 64 px cells whose colour tells their position (see
// CellColour), drawn on canvases of at most 4096 px so that the page has no canvas limit.
QByteArray CellsPage(const QString& target) {
  // A missing or unreadable size counts as 0 and is raised to 1, so the page always has at least
  // one cell.
  const int w = qBound(1, QueryValue(target, "w").toInt(), 65536);
  const int h = qBound(1, QueryValue(target, "h").toInt(), 65536);
  // as=divs: one element per cell instead of canvases, which hold 4 bytes a pixel of the
  // page themselves.
  if (QueryValue(target, "as") == QLatin1String("divs"))
    return QStringLiteral(
               "<!DOCTYPE html><html><body style='margin:0;overflow:hidden'><script>"
               "var W=%1,H=%2,C=%3,s=[];"
               "for(var y=0;y<H;y+=C)for(var x=0;x<W;x+=C){var cx=x/C,cy=y/C;"
               "s.push('<div style=\"position:absolute;left:'+x+'px;top:'+y+'px;width:'+"
               "Math.min(C,W-x)+'px;height:'+Math.min(C,H-y)+'px;background:rgb('+(cx&255)+','+"
               "(cy&255)+','+(((cx>>8)&15)*16+((cy>>8)&15))+')\"></div>')}"
               "document.body.innerHTML=s.join('')</script></body></html>")
        .arg(w)
        .arg(h)
        .arg(kCellSize)
        .toUtf8();
  // The script's colour formula must stay the same as CellColour, in this form and in the one made
  // of elements. The canvas side S has to be a multiple of the cell size, or x0/C would not be
  // whole and cells would be cut at the seams. The drawing runs while the page is parsed, so it is
  // done before the load event.
  return QStringLiteral(
             "<!DOCTYPE html><html><body style='margin:0;overflow:hidden'><script>"
             "var W=%1,H=%2,S=4096,C=%3;"
             "for(var y0=0;y0<H;y0+=S)for(var x0=0;x0<W;x0+=S){"
             "var c=document.createElement('canvas');c.width=Math.min(S,W-x0);"
             "c.height=Math.min(S,H-y0);c.style.cssText='position:absolute;left:'+x0+'px;top:'+"
             "y0+'px';var g=c.getContext('2d');"
             "for(var y=0;y<c.height;y+=C)for(var x=0;x<c.width;x+=C){"
             "var cx=(x0+x)/C,cy=(y0+y)/C;"
             "g.fillStyle='rgb('+(cx&255)+','+(cy&255)+','+(((cx>>8)&15)*16+((cy>>8)&15))+')';"
             "g.fillRect(x,y,C,C);}document.body.appendChild(c);}"
             "</script></body></html>")
      .arg(w)
      .arg(h)
      .arg(kCellSize)
      .toUtf8();
}

// Draws nothing until the load event, then adds one canvas for each tile as it arrives. Counting
// the canvases therefore tells how many tiles are there, and a place still waiting shows the
// placeholder colour.
QByteArray LatePage(const QString& target) {
  const int cols = qBound(1, QueryValue(target, "cols").toInt(), 64);
  const int rows = qBound(1, QueryValue(target, "rows").toInt(), 64);
  const int slow = qBound(0, QueryValue(target, "slow").toInt(), 60000);
  QString colours;
  // Row by row, the order in which the script numbers its tiles: k%cols is the column and k/cols
  // the row.
  for (int k = 0; k < cols * rows; ++k)
    colours += "'" + Hex(LateTileColour(k % cols, k / cols)) + "',";
  // Tile edges are rounded down from shared fractions, so no gap opens: 100 px in 3 columns gives
  // widths 33, 33 and 34. Tiles start 10 ms apart, and those whose number divides by 3 are slow.
  // That remainder is spelled with Math.floor because a percent sign before the 3 would be read by
  // arg as its third marker. In a 2 x 2 grid with slow=500, tile 3 waits for tile 0 and is slow
  // itself, so it comes at least 1000 ms after the load event.
  const QString html =
      QStringLiteral(
          "<!DOCTYPE html><html><head><meta charset='utf-8'><title>late</title></head>"
          "<body style='margin:0;overflow:hidden;background:%4'><script>"
          "addEventListener('load',()=>{"
          "const cols=%1,rows=%2,slow=%3,colours=[%5],W=innerWidth,H=innerHeight,n=cols*rows;"
          "const place=k=>{const i=k%cols,j=Math.floor(k/cols),x=Math.floor(i*W/cols),"
          "y=Math.floor(j*H/rows),c=document.createElement('canvas');"
          "c.width=Math.floor((i+1)*W/cols)-x;c.height=Math.floor((j+1)*H/rows)-y;"
          "c.style.cssText='position:absolute;left:'+x+'px;top:'+y+'px';"
          "document.body.appendChild(c);return c.getContext('2d');};"
          "const "
          "url=(k,kind)=>'/tile?kind='+kind+'&c='+colours[k].slice(1)+'&delay='+(k-3*Math.floor(k/"
          "3)==0?slow:0);"
          // Even tiles are images drawn to a canvas, odd ones fetched colours; the last
          // tile starts only once tile 0 (a slow one) has arrived.
          "const load=(k,then)=>{if((k&1)==0){const img=new Image();img.onload=()=>{"
          "const g=place(k);g.drawImage(img,0,0,g.canvas.width,g.canvas.height);if(then)then();};"
          "img.src=url(k,'img');}else fetch(url(k,'json')).then(r=>r.json()).then(d=>{"
          "const g=place(k);g.fillStyle=d.c;g.fillRect(0,0,g.canvas.width,g.canvas.height);"
          "if(then)then();});};"
          "for(let k=0;k<n-1;k++)setTimeout(()=>load(k,k==0&&n>1?()=>load(n-1):null),10*k);"
          "if(n==1)setTimeout(()=>load(0),0);"
          "});</script></body></html>")
          .arg(cols)
          .arg(rows)
          .arg(slow)
          .arg(Hex(kLatePlaceholder), colours);
  return html.toUtf8();
}

// A tile: an 8 x 8 BMP of one colour (kind=img) or the colour as JSON.
// Five images through each kind of redirect (302 twice: one chained through a 301), a
// fetch and a worker's fetch through one: the body turns kRedirectsDone once the fetches
// have their answers.
QByteArray TwoHostsPage(const QString& target, quint16 port) {
  // The number of tiles in one wave. The page asks for twice as many, numbered on from the first
  // wave: with tiles=4, i runs from 0 to 3 and then from 4 to 7.
  const int tiles = qBound(1, QueryValue(target, "tiles").toInt(), 64);
  const int slow = qBound(0, QueryValue(target, "slow").toInt(), 60000);
  const QString tile =
      QStringLiteral("http://localhost:%1/tile?c=%2&delay=%3&page=%4&i=")
          .arg(port)
          .arg(Hex(kPageBackground).mid(1))
          .arg(slow)
          .arg(QString::fromUtf8(QUrl::toPercentEncoding(QueryValue(target, "q"))));
  // As map libraries do: the tiles are asked for by a timer after the load event, a second
  // wave once the first has arrived.
  return QStringLiteral(
             "<!DOCTYPE html><html><body style='margin:0;background:%1'><script>"
             "const n=%2,wave=(k,then)=>{let left=n;for(let i=k;i<k+n;i++){"
             "const m=new Image();m.width=m.height=8;m.onload=()=>{if(--left==0&&then)then();};"
             "m.src='%3'+i;document.body.appendChild(m);}};"
             "addEventListener('load',()=>setTimeout(()=>wave(0,()=>wave(n)),30));"
             "</script></body></html>")
      .arg(Hex(kPageBackground))
      .arg(tiles)
      .arg(tile)
      .toUtf8();
}

QByteArray RedirectsPage() {
  // The worker is made from a blob, against whose address a relative path cannot be resolved, so
  // its fetch is given the full origin. The page's own fetch starts only when the worker has
  // reported, hence the final colour proves both answers. It does not wait for the images.
  return "<!DOCTYPE html><html><body style='margin:0;background:#808080'>"
         "<img src='/redirect/301/tile?c=100000'><img src='/redirect/302/tile?c=200000'>"
         "<img src='/redirect/307/tile?c=300000'><img src='/redirect/308/tile?c=400000'>"
         "<img src='/redirect/302/redirect/301/tile?c=500000'><script>"
         "const w=new Worker(URL.createObjectURL(new Blob(['fetch(\"'+location.origin+"
         "'/redirect/307/tile?kind=json&c=600000\").then((r)=>r.json()).then(()=>postMessage(1))'],"
         "{type:'text/javascript'})));"
         "w.onmessage=()=>fetch('/redirect/308/tile?kind=json&c=700000').then((r)=>r.json())"
         ".then(()=>{document.body.style.background='#20a050'})</script></body></html>";
}

// Gives one colour as a picture or as JSON and sets type to match; a kind other than json gets the
// picture.
QByteArray Tile(const QString& target, QByteArray* type) {
  // The colour comes without "#", which would start the fragment of an address and never reach the
  // server. An unreadable colour becomes 0, black.
  const unsigned c = QueryValue(target, "c").toUInt(nullptr, 16) & 0xFFFFFF;
  if (QueryValue(target, "kind") == "json") {
    *type = "application/json";
    // Here the "#" is back in place, so a script can use the value directly as a fill style.
    return QStringLiteral("{\"c\":\"%1\"}").arg(Hex(c)).toUtf8();
  }
  *type = "image/bmp";
  return SolidBmp(c, 8);
}
}  // namespace

// Gives each tile of the late map its own colour, for up to 64 columns and rows. Red alone tells
// the columns apart, and within a column blue does so for the rows. Column 1, row 1 has red
// 40+50=90, green 416 & 0xFF = 160 and blue 60+50=110, so 0x5AA06E.
unsigned LateTileColour(int col, int row) {
  const unsigned r = (40 + 50 * col) & 0xFF, g = (200 + 216 * row) & 0xFF,
                 b = (60 + 25 * (col + row)) & 0xFF;
  return r << 16 | g << 8 | b;
}

// Red and green hold the low eight bits of the column and the row, and blue holds the next four
// bits of both, so colours repeat only after 4096 cells. Cell 300,5 has red 300 & 255 = 44, green
// 5 and blue 1*16+0 = 16, so 0x2C0510. The scripts of the cells page repeat this formula.
unsigned CellColour(int cx, int cy) {
  return (unsigned(cx & 255) << 16) | (unsigned(cy & 255) << 8) |
         unsigned(((cx >> 8) & 15) * 16 + ((cy >> 8) & 15));
}

// Lists cells as "column,row" where the picture differs from CellColour, looking at the four
// corners and the middle of each, so a shifted or stretched picture shows up as well as a missing
// part. An empty list does not vouch for the picture's size: a null picture has no cells to look
// at and gives one too.
std::vector<std::string> WrongCells(const QImage& picture, int deviceScale) {
  std::vector<std::string> wrong;
  const int cell = kCellSize * deviceScale;
  for (int cy = 0; cy * cell < picture.height(); ++cy) {
    for (int cx = 0; cx * cell < picture.width(); ++cx) {
      // The page's canvases are scaled up on a scaled screen, which blends the pixels on
      // a cell's edge with the next cell's: the corners are looked at inside those.
      const int in = deviceScale > 1 ? deviceScale : 0;
      // The outer edge of the first column and row has no neighbour to blend with, so it is looked
      // at right on the border. At scale 2 with 64 px cells, column 0 starts at 0 and column 1 at
      // 128+2=130.
      const int x0 = cx * cell + (cx > 0 ? in : 0), y0 = cy * cell + (cy > 0 ? in : 0);
      // The last pixel looked at, kept inside the picture when the last cell is cut off. At scale
      // 2, column 1 ends at 256-2-1=253.
      const int x1 = std::min((cx + 1) * cell - in, picture.width()) - 1;
      const int y1 = std::min((cy + 1) * cell - in, picture.height()) - 1;
      for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1},
                          std::pair{x1, y1}, std::pair{(x0 + x1) / 2, (y0 + y1) / 2}}) {
        // The mask drops the alpha byte, which pixel() returns above the colour.
        if ((picture.pixel(x, y) & 0xFFFFFF) == CellColour(cx, cy)) continue;
        // A cell is listed once, at its first wrong point; the loop over the points ends here.
        wrong.push_back(std::to_string(cx) + "," + std::to_string(cy));
        // Five cells are enough to show the pattern of a fault, and a wholly wrong picture would
        // otherwise fill the message with thousands.
        if (wrong.size() >= 5) return wrong;
        break;
      }
    }
  }
  return wrong;
}

// Builds an uncompressed 24-bit BMP: 54 bytes of headers, then the pixel rows. BMP rows must take
// a multiple of 4 bytes and no padding is written, so side has to be a multiple of 4. With side 8,
// a row takes 24 bytes and the file 54+192=246.
QByteArray SolidBmp(unsigned colour, int side) {
  const int rowBytes = side * 3, size = 54 + rowBytes * side;
  QByteArray bmp(size, '\0');
  // Writes the lowest n bytes of v, lowest first, as BMP stores its numbers: 246 in 4 bytes
  // becomes F6 00 00 00. Fields not written stay zero from the fill above.
  auto put = [&bmp](int at, quint32 v, int n) {
    for (int i = 0; i < n; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, side, 4);
  put(22, side, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, rowBytes * side, 4);
  for (int p = 0; p < side * side; ++p) put(54 + 3 * p, colour, 3);  // blue, green, red
  return bmp;
}

// Reads one value from the query of a request target. The target is only a path, so a made-up host
// is put before it to form a full address. A missing key gives an empty string, which toInt turns
// into 0; callers rely on this with qBound for their defaults.
QString QueryValue(const QString& target, const QString& key) {
  const QUrl url(QStringLiteral("http://host") + target);
  return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// Port 0 lets the system pick a free port, so several servers can run side by side. A failed
// listen is not reported here; it has to be noticed from Port().
MapServer::MapServer(QObject* parent) : QObject(parent) {
  FClock.start();
  connect(&FServer, &QTcpServer::newConnection, this, &MapServer::OnConnection);
  FServer.listen(QHostAddress::LocalHost, 0);
}

QString MapServer::MapTemplate() const {
  // Only the numbered marker is filled in. The %s and %d stay in the text for the caller to
  // replace with the place and the zoom.
  return QStringLiteral("http://127.0.0.1:%1/maps?q=%s&z=%d&output=embed&hf=0").arg(Port());
}

void MapServer::OnConnection() {
  // Takes all waiting connections, since one signal may stand for several. Each socket deletes
  // itself once it is disconnected.
  while (QTcpSocket* socket = FServer.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      // One connection gets one answer; data that arrives after the first full request is ignored.
      if (socket->property("answered").toBool()) return;
      // A request may arrive in pieces, so what has come is kept on the socket until the blank
      // line that ends the headers.
      QByteArray request = socket->property("buffer").toByteArray() + socket->readAll();
      socket->setProperty("buffer", request);
      if (!request.contains("\r\n\r\n")) return;
      socket->setProperty("answered", true);
      const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
      const QString target = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
      // Emitted for each complete request, also for tiles and unknown paths, whereas
      // RequestReceived is emitted only from record().
      emit Asked(target);
      QString userAgent, host;
      for (const QByteArray& header : request.left(request.indexOf("\r\n\r\n")).split('\n')) {
        if (header.toLower().startsWith("user-agent:"))
          userAgent = QString::fromUtf8(header.mid(11).trimmed());
        if (header.toLower().startsWith("host:"))
          host = QString::fromUtf8(header.mid(5).trimmed()).section(':', 0, 0);
      }
      bool mapRequest = false;
      // Notes a map request and counts it as open until its timer below fires, so the highest
      // count shows how many overlapped. Only the branches that call this are noted.
      auto record = [&] {
        mapRequest = true;
        FMostMapRequestsOpen = std::max(FMostMapRequestsOpen, ++FMapRequestsOpen);
        FRequests << target;
        FUserAgents << userAgent;
        emit RequestReceived(target);
      };
      QByteArray body;
      QByteArray status = "200 OK";
      QByteArray type = "text/html; charset=utf-8";
      int delay = FDelayMs;
      bool tile = false;
      QByteArray location;
      const bool mapPath = target.startsWith(QLatin1String("/maps")) ||
                           target.startsWith(QLatin1String("/mercator")) ||
                           target.startsWith(QLatin1String("/flaky"));
      // The first matching branch wins, so the unknown place is tested before the pages it may be
      // asked of. A new path that begins like an existing one has to come before it.
      if (mapPath && QueryValue(target, "q") == QLatin1String(kUnknownPlace)) {
        record();
        status = "404 Not Found";
        body = "<!DOCTYPE html><html><body>No such place</body></html>";
      } else if (target.startsWith(QLatin1String("/maps"))) {
        record();
        body = Page(target);
        delay += qBound(0, QueryValue(target, "delay").toInt(), 60000);
      } else if (target.startsWith(QLatin1String("/sheet"))) {
        record();
        body = SheetPage();
      } else if (target.startsWith(QLatin1String("/flaky"))) {
        record();
        const QString id = QueryValue(target, "id");
        // The first request for an id fails and later ones succeed. Requests without an id share
        // the empty one.
        if (FFlakyAnswered.contains(id)) {
          body = Page(target);
        } else {
          FFlakyAnswered << id;
          status = "503 Service Unavailable";
          body = "<!DOCTYPE html><html><body>Try again</body></html>";
        }
      } else if (target.startsWith(QLatin1String("/dialogs"))) {
        // A page that asks for every kind of JavaScript dialog.
        body =
            "<!DOCTYPE html><html><body><script>alert('a');confirm('c');prompt('p','');"
            "document.title='asked';</script></body></html>";
      } else if (target.startsWith(QLatin1String("/mercator"))) {
        body = MercatorPage(target);
      } else if (target.startsWith(QLatin1String("/busy"))) {
        const int every = qBound(10, QueryValue(target, "every").toInt(), 10000);
        // fresh=1: each fetch asks for an address not asked for before.
        const QString fresh = QueryValue(target, "fresh") == "1" ? "+'&n='+(n++)" : "";
        // arg fills the lowest marker first, so the interval goes to %1 although %2 stands earlier
        // in the text.
        body = QStringLiteral(
                   "<!DOCTYPE html><html><body style='margin:0;background:#204020'><script>"
                   "let n=0;setInterval(()=>fetch('/tile?kind=json&c=204020'%2)"
                   ".then(r=>r.json()),%1);</script></body></html>")
                   .arg(every)
                   .arg(fresh)
                   .toUtf8();
      } else if (target.startsWith(QLatin1String("/neverloads"))) {
        // An image that is never answered holds the load event back for ever; a fetch that
        // ends every 100 ms keeps the image from being given up on as a part not loaded.
        body =
            "<!DOCTYPE html><html><body style='margin:0;background:#c03020'>"
            "<img src='/xyz/1/0/0.bmp?stall=1'><script>setInterval(()=>"
            "fetch('/tile?kind=json&c=c03020').then(r=>r.json()),100)</script></body></html>";
      } else if (target.startsWith(QLatin1String("/cells"))) {
        body = CellsPage(target);
      } else if (target.startsWith(QLatin1String("/late"))) {
        body = LatePage(target);
      } else if (target.startsWith(QLatin1String("/redirect/"))) {
        // /redirect/CODE/REST: answered CODE (301, 302, 307, 308) with Location /REST.
        const qsizetype rest = target.indexOf('/', 10);
        // The code starts after the 10 characters of "/redirect/". For
        // /redirect/302/redirect/301/tile, rest is 13, the code is 302 and the Location is
        // /redirect/301/tile, which leads to a second redirect.
        const int code = target.mid(10, rest - 10).toInt();
        if (rest > 0 && (code == 301 || code == 302 || code == 307 || code == 308)) {
          status = QByteArray::number(code) + " Redirect";
          location = target.mid(rest).toUtf8();
        } else {
          status = "404 Not Found";
        }
      } else if (target.startsWith(QLatin1String("/spin"))) {
        // The page finishes loading, and 200 ms later its script enters a loop that never ends, so
        // the page stops responding.
        body =
            "<!DOCTYPE html><html><body style='margin:0;background:#204020'><script>"
            "onload=()=>setTimeout(()=>{for(;;){}},200)</script></body></html>";
      } else if (target.startsWith(QLatin1String("/redirects"))) {
        body = RedirectsPage();
      } else if (target.startsWith(QLatin1String("/twohosts"))) {
        body = TwoHostsPage(target, Port());
      } else if (target.startsWith(QLatin1String("/tile"))) {
        body = Tile(target, &type);
        delay += qBound(0, QueryValue(target, "delay").toInt(), 60000);
        tile = true;
        // Logged on arrival, with the host name the browser used, so a tile that is never answered
        // is in the log too.
        FTileLog.push_back({target, host, FClock.elapsed()});
      } else if (const WebMapAnswer web = AnswerWebMap(target, Port()); web.handled) {
        if (web.never) return;  // a stalled request: the socket stays open, unanswered
        status = web.status;
        type = web.type;
        body = web.body;
        delay += web.delayMs;
      } else {
        status = "404 Not Found";  // favicon and the like
      }
      // Forbidding storage makes repeated loads reach the server again, so the counts are true.
      // The length is in bytes, taken from the encoded body.
      const QByteArray answer =
          "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\n" +
          (location.isEmpty() ? QByteArray() : "Location: " + location + "\r\n") +
          "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
          body;
      // The browser may close the connection during the delay, which deletes the socket; the guard
      // is then null.
      QPointer<QTcpSocket> guard(socket);
      // The entry is remembered by its index, as more tiles may be logged before this answer goes
      // out.
      const size_t logged = tile ? FTileLog.size() - 1 : 0;
      const bool webTile = target.startsWith(QLatin1String("/xyz/"));
      // The timer is tied to the server, so it does not fire once the server is gone. Even a delay
      // of 0 goes through the event loop.
      QTimer::singleShot(delay, this, [this, guard, answer, tile, webTile, logged, mapRequest] {
        // Done before the guard is tested, so that a connection given up by the browser does not
        // stay counted as open.
        if (mapRequest) --FMapRequestsOpen;
        if (!guard) return;
        if (tile) ++FTilesAnswered;
        if (webTile) ++FWebTilesAnswered;
        if (tile) FTileLog[logged].answeredMs = FClock.elapsed();
        guard->write(answer);
        // Closes only after the written bytes have been sent.
        guard->disconnectFromHost();
      });
    });
  }
}

}  // namespace orv::test
