// Reads a picture for the smoke test: `png_probe FILE X Y` prints the pixel's RRGGBB;
// `png_probe FILE count RRGGBB` prints how many pixels of a grid every 8 pixels have it.
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QImageReader::setAllocationLimit(0);  // pictures past Qt's default 256 MiB
  const QImage image(QString::fromLocal8Bit(argv[1]));
  if (argc != 4 || image.isNull()) return 2;
  if (QByteArray(argv[2]) == "count") {
    const unsigned colour = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 16));
    long n = 0;
    for (int y = 4; y < image.height(); y += 8)
      for (int x = 4; x < image.width(); x += 8) n += (image.pixel(x, y) & 0xFFFFFF) == colour;
    std::printf("%ld\n", n);
    return 0;
  }
  std::printf("%06x\n", image.pixel(std::atoi(argv[2]), std::atoi(argv[3])) & 0xFFFFFF);
  return 0;
}
