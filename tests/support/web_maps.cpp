#include "support/web_maps.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include "support/map_server.h"

namespace orv::test {

namespace {

const char* const kMapStyle =
    "<style>html,body{margin:0;width:100%;height:100%;overflow:hidden}"
    "#map{width:100%;height:100%;background:#ff00ff !important}</style>";

QByteArray MapPage(const QString& name) {
  QString head, script;
  if (name == "leaflet") {
    head =
        "<link rel='stylesheet' href='/lib/leaflet/dist/leaflet.css'>"
        "<script src='/lib/leaflet/dist/leaflet.js'></script>";
    script =
        "const map=L.map('map',{zoomControl:false,attributionControl:query.has('attribution'),"
        "fadeAnimation:false,zoomAnimation:false}).setView(at,z);"
        "L.tileLayer('/xyz/{z}/{x}/{y}.bmp'+location.search,"
        "{attribution:query.get('attribution')||''}).addTo(map);";
  } else if (name == "ol") {
    head =
        "<link rel='stylesheet' href='/lib/ol/ol.css'><script src='/lib/ol/dist/ol.js'></script>";
    script =
        "new ol.Map({target:'map',controls:query.has('attribution')?"
        "[new ol.control.Attribution({collapsible:false})]:[],layers:[new "
        "ol.layer.Tile({source:new "
        "ol.source.XYZ({url:'/xyz/{z}/{x}/{y}.bmp'+location.search,transition:0,"
        "attributions:query.get('attribution')||undefined})})],"
        "view:new ol.View({center:ol.proj.fromLonLat([109.5,18.25]),zoom:z})});";
  } else if (name == "maplibre" || name == "maplibre-csp") {
    // The second: the build for pages whose security policy forbids workers made from
    // blobs, with its worker loaded from an address.
    head = name == "maplibre"
               ? "<script src='/lib/maplibre-gl/dist/maplibre-gl.js'></script>"
               : "<meta http-equiv='Content-Security-Policy' content=\"worker-src 'self'\">"
                 "<script src='/lib/maplibre-gl/dist/maplibre-gl-csp.js'></script><script>"
                 "maplibregl.setWorkerUrl('/lib/maplibre-gl/dist/maplibre-gl-csp-worker.js')"
                 "</script>";
    head += "<link rel='stylesheet' href='/lib/maplibre-gl/dist/maplibre-gl.css'>";
    // Raster tiles on the page's thread, the GeoJSON layer fetched by the library's worker.
    script =
        "const map=new maplibregl.Map({container:'map',center:[109.5,18.25],zoom:z,"
        "fadeDuration:0,attributionControl:query.has('attribution')?{compact:false}:false,"
        "style:{version:8,sources:{"
        "t:{type:'raster',tiles:[location.origin+'/xyz/{z}/{x}/{y}.bmp'+location.search],"
        "tileSize:256,...(query.has('attribution')?{attribution:query.get('attribution')}:{})},g:{"
        "type:'geojson',data:"
        "location.origin+'/geo/points.json'}},layers:["
        "{id:'t',type:'raster',source:'t',paint:{'raster-fade-duration':0}},"
        "{id:'c',type:'circle',source:'g',paint:{'circle-radius':12,'circle-color':'#00ffff'}}]}});"
        "map.on('idle',()=>{window.mapIdle=true;});";
  } else {
    return {};
  }
  return ("<!DOCTYPE html><html><head><meta charset='utf-8'>" + head + kMapStyle +
          "</head><body><div id='map'></div><script>"
          "const query=new URLSearchParams(location.search),z=+(query.get('z')||5);"
          // q=LAT,LON centres the map there (an area's centre); the maps' own place otherwise.
          "const q=(query.get('q')||'').split(',').map(Number),"
          "at=q.length==2&&q.every(Number.isFinite)?q:[18.25,109.5];" +
          script + "</script></body></html>")
      .toUtf8();
}

QByteArray ProbePage(const QString& name, quint16 port, QByteArray* type) {
  const QString page =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><style>%1</style></head>"
      "<body style='margin:0;background:#3050a0'>%2</body></html>";
  QString style, body;
  if (name == "tall") {  // taller than the picture: the page has a scroll bar
    body = "<div style='height:300vh'></div>";
  } else if (name == "filter") {  // as sites show themselves on a day of mourning
    style = "html{filter:grayscale(1)}body{background:#c03020 !important}";
  } else if (name == "zoom") {
    style = "html{zoom:2}";
    body = "<div style='width:50px;height:50px;background:#c03020'></div>";
  } else if (name == "dialog") {  // the top layer draws over any z-index
    body =
        "<dialog id='d' style='margin:0;padding:0;border:0;width:100vw;height:100vh;"
        "max-width:none;max-height:none;background:#20a050'></dialog>"
        "<script>document.getElementById('d').showModal()</script>";
  } else if (name == "hidediv") {
    style = "html > div, html > *:not(head):not(body){display:none !important}";
  } else if (name == "svg") {
    *type = "image/svg+xml";
    return "<svg xmlns='http://www.w3.org/2000/svg' width='100%' height='100%' "
           "viewBox='0 0 10 10' preserveAspectRatio='none'><rect width='10' height='10' "
           "fill='#3050a0'/></svg>";
  } else if (name == "lazy") {  // images the page never asks for: out of view, hidden
    body =
        "<div style='display:none'><img loading='lazy' src='/xyz/3/0/0.bmp?stall=1'></div>"
        "<div style='height:100000px'></div><img loading='lazy' src='/xyz/3/2/2.bmp?stall=1'>";
    style = "body{overflow:hidden}";
  } else if (name == "crash") {  // a script that runs out of memory
    body =
        "<script>const a=[];setTimeout(function f(){for(let i=0;i<20;i++)"
        "a.push(new Array(1e6).fill(i));setTimeout(f,0)},300)</script>";
  } else if (name == "iframe") {  // a map from another origin in a frame
    body = QStringLiteral(
               "<iframe src='http://localhost:%1/web/leaflet?z=5&lat=300' "
               "style='display:block;border:0;width:100vw;height:100vh'></iframe>")
               .arg(port);
  } else if (name == "earlyworker") {  // workers from an address that ask at their start
    body =
        "<script>let n=0;for(let i=0;i<4;i++)new Worker('/probe/earlyworker.js?'+i)"
        ".onmessage=()=>{if(++n==4)document.body.style.background='#20a050'}</script>";
  } else if (name == "earlyworker.js") {
    *type = "text/javascript";
    // Asked for at once, and waited for with the worker's thread held, so that it ends
    // before anything else reaches the worker.
    return "const x=new XMLHttpRequest();x.open('GET','/geo/points.json?early'+Math.random(),"
           "false);x.send();postMessage(x.responseText)";
  } else if (name == "stalled") {  // one image that never arrives
    body = "<img src='/xyz/1/0/0.bmp?stall=1'>";
  } else if (name == "chatty") {  // much more console output than a pipe holds
    body = "<script>for(let i=0;i<3000;i++)console.log(i+' '+'x'.repeat(100))</script>";
  } else if (name == "bandtrap") {  // hangs once a capture looks below its top
    body =
        "<script>new MutationObserver(function(changes){for(const c of changes)"
        "for(const n of c.addedNodes)if(n.style&&parseInt(n.style.top)>0)for(;;){}})"
        ".observe(document.documentElement,{childList:true,subtree:true})</script>";
  } else if (name == "signal") {  // draws late without a request, then says it is ready
    body =
        "<script>setTimeout(()=>{document.body.style.background='#c03020';"
        "window.mapReady=true},3000)</script>";
  } else if (name == "tick") {  // runs a long task now and then, for ever (a live map)
    body =
        "<script>document.body.style.background='#20a050';setInterval(()=>{"
        "const t=performance.now();while(performance.now()-t<60){}},300)</script>";
  } else if (name == "forge") {  // a request that never ends, and forged news of its end
    body =
        "<script>const u=new URL('/xyz/1/0/0.bmp?stall=1',location.href).href;fetch(u);"
        "setInterval(()=>{document.dispatchEvent(new CustomEvent('orvanta-network-ended',"
        "{detail:JSON.stringify([u])}));postMessage({__orvNetworkEnded:[u]},'*')},50)</script>";
  } else if (name == "strictworker") {  // a worker from a blob whose code is strict
    body =
        "<script>const w=new Worker(URL.createObjectURL(new Blob(['\"use strict\";"
        "fetch(\"'+location.origin+'/xyz/1/0/0.bmp?lat=1500\").then((r)=>r.arrayBuffer())"
        ".then(()=>postMessage(("
        "function(){return this===undefined})()))'],{type:'text/javascript'})));"
        "w.onmessage=(e)=>{document.body.style.background=e.data?'#20a050':'#c03020'}</script>";
  } else if (name == "worker") {  // a worker from a blob that asks for a late tile at once
    body =
        "<script>const w=new Worker(URL.createObjectURL(new Blob(['fetch(\"'+location.origin+"
        "'/xyz/1/0/0.bmp?lat=300\").then((r)=>r.arrayBuffer()).then(()=>postMessage(1))'],"
        "{type:'text/javascript'})));"
        "w.onmessage=()=>{document.body.style.background='#20a050'}</script>";
  } else if (name == "markfade") {  // starts a fade as the capture's mark first goes in
    body =
        "<script>new MutationObserver(function(changes,watch){for(const c of changes)"
        "for(const n of c.addedNodes)if(n.nodeName==='ORVANTA-CAPTURE-MARK'){watch.disconnect();"
        "document.body.style.transition='background-color 0.4s linear';"
        "document.body.style.backgroundColor='#c03020'}})"
        ".observe(document.documentElement,{childList:true,subtree:true})</script>";
  } else if (name == "animated") {  // never stands still
    style =
        "@keyframes k{from{background:#3050a0}to{background:#c03020}}"
        "body{animation:k 0.4s infinite alternate}";
  } else {
    return {};
  }
  return page.arg(style, body).toUtf8();
}

}  // namespace

unsigned XyzTileColour(int z, int x, int y) {
  const unsigned r = 32 + static_cast<unsigned>((x * 53 + z * 17) % 192);
  const unsigned g = 32 + static_cast<unsigned>((y * 97 + z * 31) % 192);
  const unsigned b = 32 + static_cast<unsigned>(((x + y) * 29) % 192);
  return r << 16 | g << 8 | b;
}

QString WebMapLibraries() {
  const QString dir = qEnvironmentVariable("ORVANTA_WEBMAP_LIBS");
  return !dir.isEmpty() && QFile::exists(dir + "/leaflet/package.json") ? dir : QString();
}

int XyzTileDelayMs(const QString& target) {
  static const QRegularExpression tile("^/xyz/(\\d+)/(-?\\d+)/(-?\\d+)\\.bmp$");
  const QRegularExpressionMatch m = tile.match(target.section('?', 0, 0));
  if (!m.hasMatch()) return -1;
  const int z = m.captured(1).toInt(), x = m.captured(2).toInt(), y = m.captured(3).toInt();
  // lat=MS, or lat=LO-HI: each tile its own delay in that range, the same on every run
  // (a real tile server answers some tiles from its cache, others slowly).
  const QString lat = QueryValue(target, "lat");
  const QStringList range = lat.split('-');
  const int lo = lat.isEmpty() ? 80 : qBound(0, range.value(0).toInt(), 60000);
  const int hi = range.size() == 2 ? qBound(lo, range.value(1).toInt(), 60000) : lo;
  const unsigned spread = (static_cast<unsigned>(x) * 73856093u) ^
                          (static_cast<unsigned>(y) * 19349663u) ^
                          (static_cast<unsigned>(z) * 83492791u);
  return lo + static_cast<int>(spread % static_cast<unsigned>(hi - lo + 1));
}

WebMapAnswer AnswerWebMap(const QString& target, quint16 port) {
  WebMapAnswer a;
  const QString path = QUrl(target).path();
  if (path.startsWith("/lib/")) {
    a.handled = true;
    const QString file = QUrl::fromPercentEncoding(path.mid(5).toUtf8());
    QFile f(WebMapLibraries() + "/" + file);
    if (WebMapLibraries().isEmpty() || file.contains("..") || !f.open(QIODevice::ReadOnly)) {
      a.status = "404 Not Found";
      return a;
    }
    a.body = f.readAll();
    a.type = file.endsWith(".css") ? "text/css" : "text/javascript";
  } else if (path.startsWith("/xyz/")) {
    static const QRegularExpression tile("^/xyz/(\\d+)/(-?\\d+)/(-?\\d+)\\.bmp$");
    const QRegularExpressionMatch m = tile.match(path);
    if (!m.hasMatch()) return a;
    a.handled = true;
    const int z = m.captured(1).toInt(), x = m.captured(2).toInt(), y = m.captured(3).toInt();
    const int stall = QueryValue(target, "stall").toInt();
    a.never = stall > 0 && ((x + y) % stall + stall) % stall == 0;
    a.delayMs = XyzTileDelayMs(target);
    a.type = "image/bmp";
    a.body = SolidBmp(XyzTileColour(z, x, y), 256);
  } else if (path == "/geo/points.json") {
    a.handled = true;
    a.type = "application/json";
    a.body =
        "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\""
        ":{},\"geometry\":{\"type\":\"Point\",\"coordinates\":[109.5,18.25]}}]}";
  } else if (path.startsWith("/web/")) {
    a.body = MapPage(path.mid(5));
    a.handled = !a.body.isEmpty();
  } else if (path.startsWith("/probe/")) {
    a.body = ProbePage(path.mid(7), port, &a.type);
    a.handled = !a.body.isEmpty();
  }
  return a;
}

}  // namespace orv::test
