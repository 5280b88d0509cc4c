// Map pages made with the map libraries that real sites use (Leaflet, OpenLayers, MapLibre
// GL), installed from npm by the test set-up (tests/webmaps), and pages that probe the
// capture's blind spots. Served by the local map server:
//   /lib/<path>                 a file of the installed libraries
//   /xyz/<z>/<x>/<y>.bmp        a raster tile of 256 x 256 pixels in XyzTileColour(z, x, y),
//                               ?lat=MS answers MS late (default 80; LO-HI: each tile
//                               its own delay in that range), ?stall=N never
//                               answers tiles with (x + y) % N == 0
//   /geo/points.json            GeoJSON: one point at the maps' centre
//   /web/<page>?z=Z&...         leaflet, ol, maplibre (their tiles take the page's query);
//                               leaflet centred on q=LAT,LON when given; each with its
//                               attribution control saying attribution=TEXT when given
//   /probe/<page>               tall, filter, zoom, dialog, hidediv, svg, lazy, crash,
//                               iframe (Leaflet on another origin), animated, chatty, stalled,
//                               worker (a worker that asks for a tile at once, 300 ms late)
#pragma once

#include <QByteArray>
#include <QString>

namespace orv::test {

// Behind the tiles of the map pages; no tile has it.
constexpr unsigned kWebMapBackground = 0xFF00FF;
// The vector layer's point at the centre of the MapLibre page.
constexpr unsigned kWebMapPoint = 0x00FFFF;
// The probe pages' own colours.
constexpr unsigned kProbeBlue = 0x3050A0;
constexpr unsigned kProbeRed = 0xC03020;
constexpr unsigned kProbeGreen = 0x20A050;

// Every channel within 32..223, so that no tile is the background or the point.
unsigned XyzTileColour(int z, int x, int y);

// Where the libraries are installed (ORVANTA_WEBMAP_LIBS); empty when they are not.
QString WebMapLibraries();

struct WebMapAnswer {
  bool handled = false;
  QByteArray status = "200 OK";
  QByteArray type = "text/html; charset=utf-8";
  QByteArray body;
  int delayMs = 0;
  bool never = false;  // a stalled request: no answer at all
};
WebMapAnswer AnswerWebMap(const QString& target, quint16 port);

// How late /xyz/ answers the tile that `target` (path and query) asks for, in ms; -1 when
// it asks for no tile.
int XyzTileDelayMs(const QString& target);

}  // namespace orv::test
