// Georeferencing of a map picture: the world file (six lines of an affine transform from
// pixel to map coordinates) and the .prj beside it, in Web Mercator (EPSG:3857) metres.
// Both rest on one assumption about the map page: it draws a Web Mercator world of
// 256 x 2^zoom pixels (times the device scale) with the place at the centre of the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct LatLon {
  double lat;  // degrees north
  double lon;  // degrees east
};

// "lat,lon" in decimal degrees, blanks allowed around both numbers (such as
// "18.25, 109.5" or "-33.87,151.21"); latitude within -90..90 and longitude within
// -180..180. Anything else is not a coordinate pair: nullopt.
std::optional<LatLon> ParseLatLon(std::string_view place);

// The place as the world file (or another georeferenced file, `madeFor`) needs it. Raises
// orv::Exception with a message naming the place when it is not a "lat,lon" pair or lies
// beyond the latitudes that Web Mercator can draw (about 85.05 degrees north and south).
LatLon PlaceForWorldFile(std::string_view place, std::string_view madeFor = "world file");

// The largest latitude of the square Web Mercator world.
inline constexpr double kWebMercatorMaxLat = 85.05112877980659;

// Spherical Web Mercator metres of a point.
double MercatorX(double lonDegrees);
double MercatorY(double latDegrees);

// The six parameters in file order: pixel width, two rotation terms, pixel height
// (negative: rows run south), and the map coordinates of the centre of the top-left pixel.
struct WorldFile {
  double A;  // x metres per pixel
  double D;  // 0
  double B;  // 0
  double E;  // -y metres per pixel
  double C;  // x of the top-left pixel's centre
  double F;  // y of the top-left pixel's centre
};

// The world file of a picture of pictureWidth x pictureHeight pixels showing the map at
// `zoom`, drawn at `scale` picture pixels per map pixel, centred on `centre`. x is not
// wrapped at the antimeridian: the picture is one continuous stretch of map, so a
// picture that crosses 180 degrees east has x values beyond 20037508.34 m there.
WorldFile ComputeWorldFile(LatLon centre, int32_t zoom, int32_t pictureWidth, int32_t pictureHeight,
                           double scale);

// The six lines, one number each, written without regard to the locale.
std::string WorldFileText(const WorldFile& world);

// The world file's name beside the picture: the extension becomes its first and last
// letter followed by "w" (map.png: map.pgw, map.jpeg: map.jgw, map.bmp: map.bpw), which is
// where GIS programs look for it; a name without an extension gets ".wld".
std::string WorldFileName(const std::string& pictureName);
// map.png: map.prj
std::string PrjFileName(const std::string& pictureName);

// map.png: map.png.aux.xml, the side file where GDAL (and so most GIS programs) reads the
// coordinate system of a PNG or JPEG picture; it ignores a .prj beside them.
std::string AuxXmlFileName(const std::string& pictureName);

// The Web Mercator (EPSG:3857) definition as WKT, the content of the .prj.
extern const char* const kWebMercatorWkt;

// The .aux.xml text: GDAL's PAM dataset with the Web Mercator coordinate system.
std::string AuxXmlText();

// A side file's name and content.
struct TSideFile {
  std::string Name;
  std::string Text;
};
// The world file, the .prj and the .aux.xml of a picture, in that order.
std::vector<TSideFile> WorldSideFiles(const std::string& pictureName, const WorldFile& world);

// Writes the world file, the .prj and the .aux.xml beside the picture; each replaces an
// existing file only once it has been written completely.
void SaveWorldFiles(const std::string& pictureName, const WorldFile& world);

}  // namespace orv
