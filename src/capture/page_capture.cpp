#include "page_capture.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineScript>
#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/limits.h"
#include "common/memory.h"
#include "mapview/web_browser.h"

namespace orv {

namespace {
// The mark: two blocks of 3 x 3 pixels at the bottom right, in colours a map is unlikely to
// have side by side; the corner pixel is the right block's, a pixel further left the left
// block's. Read in device pixels, so that a scaled screen needs no rounding.
constexpr QRgb kMarkRight = 0x13F75B;
constexpr QRgb kMarkLeft = 0xE10A9C;

bool ShowsMark(const QImage& frame, qreal deviceScale) {
  if (frame.isNull()) return false;
  const int y = frame.height() - 1;
  const int leftX = frame.width() - 1 - static_cast<int>(std::floor(4.5 * deviceScale));
  // A page narrower than the mark shows its right block alone.
  return (frame.pixel(frame.width() - 1, y) & 0xFFFFFF) == kMarkRight &&
         (leftX < 0 || (frame.pixel(leftX, y) & 0xFFFFFF) == kMarkLeft);
}

// A grab in one of the 32-bit layouts, so rows can be read as 0xAARRGGBB words.
QImage As32Bit(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return image;
    default:
      return image.convertToFormat(QImage::Format_RGB32);
  }
}

// n pixels of 0xAARRGGBB words as blue, green, red bytes.
void BgrFromArgb(const uint32_t* src, int n, uint8_t* dst) {
  for (int x = 0; x < n; ++x, dst += 3) {
    dst[0] = static_cast<uint8_t>(src[x]);
    dst[1] = static_cast<uint8_t>(src[x] >> 8);
    dst[2] = static_cast<uint8_t>(src[x] >> 16);
  }
}

// Both targets share the road; only the copy differs.
template <class Target, class Copy>
void DrawPage(TPageCapture& capture, TCaptureUse use, Target& target, Copy copy) {
  const TWebBrowser& wb = capture.Browser();
  if (!wb.HasDocument()) return;
  const QImage image = capture.Capture(use);
  target.SetSize(wb.width(), wb.height());
  copy(image, target);
}
// What a capture and the save after it take beyond what the engine already holds for the
// page: the grab and the frame the engine hands over (4 bytes a device pixel each), the
// grab scaled back on a scaled screen, the encoded file held by the JPEG writer (well
// under a byte a pixel), and some room.
uint64_t CaptureMemoryBytes(int64_t width, int64_t height, qreal scale) {
  const double device = std::ceil(width * scale) * std::ceil(height * scale);
  const double logical = static_cast<double>(width) * static_cast<double>(height);
  return static_cast<uint64_t>(8 * device + (scale != 1 ? 4 * logical : 0) + logical) +
         (uint64_t{64} << 20);
}

// A capture that would exhaust the memory is refused before it starts: the system would
// otherwise end the program half way through it.
void RequireMemoryFor(int width, int height, qreal scale) {
  const uint64_t available = AvailableMemoryBytes();
  const uint64_t needed = CaptureMemoryBytes(width, height, scale);
  if (available == 0 || needed <= available) return;  // unknown: nothing to go by
  // The same shape, shrunk until it fits.
  double factor = std::sqrt(static_cast<double>(available) / static_cast<double>(needed));
  int w = 0, h = 0;
  for (; factor > 0; factor -= 0.01) {
    w = static_cast<int>(width * factor);
    h = static_cast<int>(height * factor);
    if (CaptureMemoryBytes(w, h, scale) <= available) break;
  }
  const auto mib = [](uint64_t bytes) {
    return static_cast<int32_t>(std::min<uint64_t>(bytes >> 20, INT32_MAX));
  };
  throw ECaptureError(
      Format(ResStr("A picture of %d x %d pixels needs about %d MiB of memory "
                    "but only %d MiB are free; about %d x %d pixels would fit"),
             {width, height, mib(needed), mib(available), std::max(w, 0), std::max(h, 0)}));
}
}  // namespace

TPageCapture::TPageCapture(TWebBrowser& wb, QObject* parent) : QObject(parent), FWb(wb) {}

int TPageCapture::TimeoutMs() const {
  if (FTimeoutMs > 0) return FTimeoutMs;
  // Measured: the first complete frame of the largest pages comes 10 to 20 s after they
  // have drawn, and a grab of one takes seconds; small pages need well under a second.
  const qreal scale = FWb.devicePixelRatioF();
  const double megapixels = FWb.width() * scale * FWb.height() * scale / 1e6;
  return 10000 + static_cast<int>(150 * std::max(0.0, megapixels));
}

QImage TPageCapture::Capture(TCaptureUse use) {
  if (FRunning) throw ECaptureError(ResStr("Another capture of the page is still running"));
  if (FAbandoned) throw ECaptureAbandoned(ResStr("The capture was abandoned"));
  if (!FWb.HasDocument() || FWb.width() <= 0 || FWb.height() <= 0) return QImage();
  const qreal scale = FWb.devicePixelRatioF();
  if (!PictureSizeFits(FWb.width(), FWb.height(), scale))
    throw ECaptureError(PictureTooLargeMessage(FWb.width(), FWb.height(), scale));
  RequireMemoryFor(FWb.width(), FWb.height(), scale);

  FRunning = true;
  struct Done {
    TPageCapture* self;
    ~Done() {
      self->FRunning = false;
      emit self->Finished();
    }
  } done{this};

  // A page that is not shown (its window hidden or minimized) presents no frames: a
  // preview takes what was last presented instead of waiting for the bound.
  const bool shown = FWb.isVisible() && !(FWb.window()->windowState() & Qt::WindowMinimized);
  if (!shown) {
    if (use == TCaptureUse::Preview) return ToControlSize(FWb.GrabFrame());
    throw ECaptureError(ResStr("The page is not shown on the screen, so it cannot be drawn"));
  }
  // Nothing presented since the last trusted capture at this size: the page shows what it
  // showed then, so there is nothing to wait for (a click on a still page costs a grab).
  if (use == TCaptureUse::Preview && FSettledSize == FWb.size() &&
      FSettledFrames == FWb.PresentedFrames() && FSettledContent == FWb.ContentVersion()) {
    QImage picture = ToControlSize(FWb.GrabFrame());
    FSettledFrames = FWb.PresentedFrames();
    ++FQuickCaptures;
    return picture;
  }
  FSettledSize = QSize();
  return CaptureSettled();
}

QImage TPageCapture::CaptureSettled() {
  const int timeoutMs = TimeoutMs();
  const QDeadlineTimer deadline(timeoutMs);
  const quint64 content = FWb.ContentVersion();
  const qreal scale = FWb.devicePixelRatioF();
  // The mark is looked for in the corner alone: a whole grab of a large page takes seconds.
  const QRect corner = FWb.rect().intersected(QRect(FWb.width() - 16, FWb.height() - 8, 16, 8));
  QImage frame;
  SetMark(true);
  if (!GrabUntil([&](const QImage& f) { return ShowsMark(f, scale); }, corner, deadline, frame)) {
    SetMark(false);
    RaiseTimeout(timeoutMs);
  }
  SetMark(false);
  if (!GrabUntil([&](const QImage& f) { return !ShowsMark(f, scale); }, corner, deadline, frame))
    RaiseTimeout(timeoutMs);
  frame = FWb.GrabFrame();
  // The whole frame must still be the one the corner showed.
  if (frame.isNull() || ShowsMark(frame, scale)) RaiseTimeout(timeoutMs);
  if (FWb.ContentVersion() != content)
    throw ECaptureError(ResStr("The page changed while it was being captured"));
  if (FWb.EngineWarnedOfUndrawnTiles())
    throw ECaptureError(
        ResStr("The engine could not draw the whole page: it ran out of memory for the page's "
               "tiles"));
  FSettledSize = FWb.size();
  FSettledFrames = FWb.PresentedFrames();
  FSettledContent = content;
  return ToControlSize(std::move(frame));
}

void TPageCapture::RaiseTimeout(int timeoutMs) const {
  throw ECaptureError(Format(ResStr("The page did not finish drawing within %d seconds"),
                             {std::max(1, (timeoutMs + 999) / 1000)}));
}

void TPageCapture::SetMark(bool on) {
  // In a script world of our own: the page's scripts cannot see our variables, and the
  // mark goes onto the root element, above everything the page draws.
  static const QString script = QStringLiteral(
      "(function(on,a,b){var m=document.getElementById('__orvCaptureMark');if(m)m.remove();"
      "if(!on)return 0;m=document.createElement('div');m.id='__orvCaptureMark';"
      "var s='position:fixed;bottom:0;width:3px;height:3px;margin:0;padding:0;border:0;"
      "z-index:2147483647;pointer-events:none;';"
      "m.style.cssText=s+'right:3px;background:'+b;"
      "var r=document.createElement('div');r.style.cssText=s+'right:0;background:'+a;"
      "m.appendChild(r);(document.documentElement||document).appendChild(m);return 1;})"
      "(%1,'#%2','#%3')");
  FWb.page()->runJavaScript(script.arg(on ? 1 : 0)
                                .arg(kMarkRight, 6, 16, QLatin1Char('0'))
                                .arg(kMarkLeft, 6, 16, QLatin1Char('0')),
                            QWebEngineScript::ApplicationWorld);
}

bool TPageCapture::WaitUntil(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
  while (!done()) {
    if (FAbandoned) throw ECaptureAbandoned(ResStr("The capture was abandoned"));
    const qint64 left = deadline.remainingTime();
    if (left <= 0) return false;
    // The user's input waits: a click must not start another capture or save meanwhile.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::min<qint64>(left, 5)), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return true;
}

bool TPageCapture::GrabUntil(const std::function<bool(const QImage&)>& accept, const QRect& part,
                             const QDeadlineTimer& deadline, QImage& grabbed) {
  for (;;) {
    // A new frame is what is worth a grab; a slow poll covers frames that are not counted.
    const quint64 before = FWb.PresentedFrames();
    QDeadlineTimer poll(250);
    if (!WaitUntil([&] { return FWb.PresentedFrames() != before || poll.hasExpired(); }, deadline))
      return false;
    grabbed = FWb.GrabFrame(part);
    if (!grabbed.isNull() && accept(grabbed)) return true;
  }
}

QImage TPageCapture::ToControlSize(QImage grabbed) const {
  if (grabbed.isNull()) return grabbed;
  if (grabbed.width() != FWb.width() || grabbed.height() != FWb.height())
    grabbed =
        grabbed.scaled(FWb.width(), FWb.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return As32Bit(grabbed);
}

void CopyImageToBitmap(const QImage& grabbed, Bitmap24& bitmap) {
  if (grabbed.isNull()) return;
  const QImage image = As32Bit(grabbed);
  const int w = std::min(image.width(), bitmap.Width());
  const int h = std::min(image.height(), bitmap.Height());
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    BgrFromArgb(src, w, bitmap.ScanLine(y));
  }
}

void CopyImageToBitmap32(const QImage& grabbed, TBitmap32& bitmap) {
  if (grabbed.isNull()) return;
  const QImage image = As32Bit(grabbed);
  const int w = std::min(image.width(), bitmap.Width());
  const int h = std::min(image.height(), bitmap.Height());
  for (int y = 0; y < h; ++y)
    std::copy_n(reinterpret_cast<const uint32_t*>(image.constScanLine(y)), w, bitmap.ScanLine(y));
}

void DrawPageToBitmap(TPageCapture& capture, Bitmap24& bitmap) {
  DrawPage(capture, TCaptureUse::Picture, bitmap, CopyImageToBitmap);
}

void DrawPageToBitmap32(TPageCapture& capture, TBitmap32& bitmap) {
  // The overview shows the grab itself: at the largest sizes a copy would be a gigabyte.
  DrawPage(capture, TCaptureUse::Preview, bitmap, [](const QImage& grabbed, TBitmap32& target) {
    // A capture comes back at the control's size, 4 bytes a pixel without row padding.
    const QImage image = As32Bit(grabbed);
    if (image.isNull()) return;
    const auto owner = std::make_shared<const QImage>(image);
    target.Share(reinterpret_cast<const uint32_t*>(owner->constBits()), image.width(),
                 image.height(), owner);
  });
}

TImageRows::TImageRows(QImage image) : FImage(As32Bit(image)) {}

const uint8_t* TImageRows::Row(int32_t y, uint8_t* scratch) const {
  BgrFromArgb(reinterpret_cast<const uint32_t*>(FImage.constScanLine(y)), FImage.width(), scratch);
  return scratch;
}

}  // namespace orv
