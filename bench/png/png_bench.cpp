// Encodes map-like 24-bit pictures with our writer and with libpng set up the same way
// (Sub filter only, zlib level 7, window 15, memory level 8, default strategy), prints the
// time ratio and both output sizes, and the peak memory of a 4096 x 4096 save.
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/bitmap24.h"
#include "common/filestream.h"
#include "png/pngimage.h"

using namespace orv;

namespace {

// A stand-in for a rendered map: a paper-coloured ground, parks and water, a road grid
// with anti-aliased borders, a few diagonal roads, and text-like labels.
Bitmap24 MapPicture(int32_t w, int32_t h) {
  Bitmap24 bmp;
  bmp.SetSize(w, h);
  uint32_t s = 12345;
  auto rnd = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = bmp.ScanLine(y) + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(x, y, 242, 239, 233);
  // Parks and water blocks.
  for (int i = 0; i < w * h / 60000 + 4; ++i) {
    const int x0 = rnd() % w, y0 = rnd() % h, bw = 40 + rnd() % 200, bh = 40 + rnd() % 200;
    const bool water = rnd() % 3 == 0;
    for (int y = y0; y < y0 + bh; ++y)
      for (int x = x0; x < x0 + bw; ++x)
        water ? put(x, y, 170, 211, 223) : put(x, y, 200, 228, 190);
  }
  // Road grid: white roads with grey anti-aliased edges.
  auto hroad = [&](int y, int width) {
    for (int x = 0; x < w; ++x) {
      put(x, y - 1, 200, 200, 200);
      for (int k = 0; k < width; ++k) put(x, y + k, 255, 255, 255);
      put(x, y + width, 200, 200, 200);
    }
  };
  auto vroad = [&](int x, int width) {
    for (int y = 0; y < h; ++y) {
      put(x - 1, y, 200, 200, 200);
      for (int k = 0; k < width; ++k) put(x + k, y, 255, 255, 255);
      put(x + width, y, 200, 200, 200);
    }
  };
  for (int y = 37; y < h; y += 90 + rnd() % 60) hroad(y, 4 + rnd() % 6);
  for (int x = 53; x < w; x += 90 + rnd() % 60) vroad(x, 4 + rnd() % 6);
  // Diagonal highways in orange with a soft edge.
  for (int d = 0; d < 3; ++d) {
    const double slope = 0.3 + 0.4 * d, off = double(rnd() % h);
    for (int x = 0; x < w; ++x) {
      const double yc = off + slope * x - 0.5 * h;
      for (int k = -4; k <= 4; ++k) {
        const double f = std::fabs(k) / 5.0;
        put(x, int(yc) + k, uint8_t(252 - 40 * f), uint8_t(214 - 20 * f), uint8_t(164 + 60 * f));
      }
    }
  }
  // Labels: clusters of small dark glyphs with a light halo.
  for (int i = 0; i < w * h / 20000; ++i) {
    const int x0 = rnd() % w, y0 = rnd() % h, letters = 3 + rnd() % 10;
    for (int l = 0; l < letters; ++l) {
      const uint32_t glyph = rnd();
      for (int gy = 0; gy < 9; ++gy)
        for (int gx = 0; gx < 6; ++gx)
          if (glyph >> ((gy * 6 + gx) % 24) & 1) {
            put(x0 + l * 7 + gx, y0 + gy, 60, 60, 70);
            put(x0 + l * 7 + gx + 1, y0 + gy + 1, 250, 250, 250);
          }
    }
  }
  return bmp;
}

// An output that keeps its buffer between runs, so neither side pays for fresh memory.
class BufferSink : public TStream {
 public:
  void WriteBuffer(const void* data, size_t count) override { Append(data, count); }
  void Append(const void* data, size_t count) {
    if (FUsed + count > FBytes.size()) FBytes.resize((FUsed + count) * 2);
    std::memcpy(FBytes.data() + FUsed, data, count);
    FUsed += count;
  }
  void Reset() { FUsed = 0; }
  size_t Used() const { return FUsed; }

 private:
  std::vector<uint8_t> FBytes;
  size_t FUsed = 0;
};

const Bitmap24& Picture(int32_t w, int32_t h) {
  static std::map<std::pair<int, int>, Bitmap24> cache;
  auto it = cache.find({w, h});
  if (it == cache.end()) it = cache.emplace(std::pair{w, h}, MapPicture(w, h)).first;
  return it->second;
}

void LibpngWrite(const Bitmap24& bmp, BufferSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fprintf(stderr, "libpng failed\n");
    return;
  }
  png_set_write_fn(
      png, &sink,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<BufferSink*>(png_get_io_ptr(p))->Append(data, n);
      },
      nullptr);
  png_set_IHDR(png, info, bmp.Width(), bmp.Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 7);
  png_set_compression_mem_level(png, 8);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_compression_window_bits(png, 15);
  png_set_compression_buffer_size(png, 65535);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int32_t y = 0; y < bmp.Height(); ++y)
    png_write_row(png, const_cast<png_bytep>(bmp.ScanLine(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

// Our writer from an image already built: the encode alone.
void BM_Orvanta(benchmark::State& state) {
  const Bitmap24& bmp = Picture(int32_t(state.range(0)), int32_t(state.range(1)));
  TPNGObject png;
  png.Assign(bmp);
  BufferSink sink;
  for (auto _ : state) {
    sink.Reset();
    png.SaveToStream(sink);
  }
  state.counters["out_bytes"] = double(sink.Used());
  state.SetBytesProcessed(state.iterations() * int64_t(bmp.Width()) * bmp.Height() * 3);
}

// What the save command does: build the image (one copy of the picture), then encode.
void BM_OrvantaAssignAndSave(benchmark::State& state) {
  const Bitmap24& bmp = Picture(int32_t(state.range(0)), int32_t(state.range(1)));
  BufferSink sink;
  for (auto _ : state) {
    sink.Reset();
    TPNGObject png;
    png.Assign(bmp);
    png.SaveToStream(sink);
  }
  state.counters["out_bytes"] = double(sink.Used());
  state.SetBytesProcessed(state.iterations() * int64_t(bmp.Width()) * bmp.Height() * 3);
}

void BM_Libpng(benchmark::State& state) {
  const Bitmap24& bmp = Picture(int32_t(state.range(0)), int32_t(state.range(1)));
  BufferSink sink;
  for (auto _ : state) {
    sink.Reset();
    LibpngWrite(bmp, sink);
  }
  state.counters["out_bytes"] = double(sink.Used());
  state.SetBytesProcessed(state.iterations() * int64_t(bmp.Width()) * bmp.Height() * 3);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1920, 1080})->Args({4096, 4096});
  b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}
BENCHMARK(BM_Orvanta)->Apply(Sizes);
BENCHMARK(BM_Libpng)->Apply(Sizes);
BENCHMARK(BM_OrvantaAssignAndSave)->Apply(Sizes);

// Keeps every result so that main can print the comparison.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      Result& res = results[r.benchmark_name()];
      res.time = r.GetAdjustedCPUTime();  // the machine is shared: CPU time is steadier
      auto it = r.counters.find("out_bytes");
      if (it != r.counters.end()) res.bytes = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Result {
    double time = 0, bytes = 0;
  };
  std::map<std::string, Result> results;
};

long MaxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Peak memory added by one 4096 x 4096 save to a file, measured in a fresh child process
// after the source picture exists.
void PrintPeakMemory(bool ours) {
  const pid_t pid = fork();
  if (pid == 0) {
    const Bitmap24 bmp = MapPicture(4096, 4096);
    const long before = MaxRssKiB();
    const std::string path = "/tmp/orv-png-bench-" + std::to_string(getpid()) + ".png";
    if (ours) {
      TPNGObject png;
      png.Assign(bmp);
      png.SaveToFile(path);
    } else {
      BufferSink sink;
      LibpngWrite(bmp, sink);
    }
    const long after = MaxRssKiB();
    unlink(path.c_str());
    std::printf("peak memory of a 4096 x 4096 save (%s): %.1f MiB above the source picture\n",
                ours ? "ours, Assign + SaveToFile" : "libpng into a memory buffer",
                (after - before) / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PrintPeakMemory(true);
  PrintPeakMemory(false);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\n%-12s %12s %12s %8s %14s %14s %10s\n", "size", "ours cpu ms", "libpng cpu ms",
              "ratio", "ours bytes", "libpng bytes", "with copy");
  for (const char* size : {"640/480", "1920/1080", "4096/4096"}) {
    const auto& r = collector.results;
    auto ours = r.find(std::string("BM_Orvanta/") + size + "/min_time:1.000");
    auto lib = r.find(std::string("BM_Libpng/") + size + "/min_time:1.000");
    auto full = r.find(std::string("BM_OrvantaAssignAndSave/") + size + "/min_time:1.000");
    if (ours == r.end() || lib == r.end()) continue;
    std::printf("%-12s %12.2f %12.2f %8.3f %14.0f %14.0f %10.2f\n", size, ours->second.time,
                lib->second.time, ours->second.time / lib->second.time, ours->second.bytes,
                lib->second.bytes, full == r.end() ? 0.0 : full->second.time);
  }
  return 0;
}
