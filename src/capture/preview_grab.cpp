#include "capture/preview_grab.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWidget>

#include <memory>
#include <utility>

#include "mapview/web_browser.h"

namespace orv {

namespace {
// The item that shows Chromium's frames: the view's root item, or, as in Qt 6.4 where the
// root is an empty holder, its first child that has a size.
QQuickItem* PageItem(QWidget* documentWindow) {
  auto* quick = qobject_cast<QQuickWidget*>(documentWindow);
  QQuickItem* root = quick ? quick->rootObject() : nullptr;
  if (!root) return nullptr;
  if (root->width() > 0 && root->height() > 0) return root;
  for (QQuickItem* child : root->childItems())
    if (child->width() > 0 && child->height() > 0) return child;
  return nullptr;
}
}  // namespace

bool GrabScaledFrame(TWebBrowser& wb, QSize size, QObject* context,
                     std::function<void(QImage)> done) {
  if (size.isEmpty()) return false;
  QQuickItem* page = PageItem(wb.DocumentWindow());
  if (!page) return false;
  const QSharedPointer<QQuickItemGrabResult> result = page->grabToImage(size);
  if (!result) return false;
  // The connection keeps the result alive until it is ready; then it is let go, but only
  // after it has finished sending its signal.
  auto keep = std::make_shared<QSharedPointer<QQuickItemGrabResult>>(result);
  QObject::connect(result.data(), &QQuickItemGrabResult::ready, context,
                   [keep, size, done = std::move(done)] {
                     QImage image = (*keep)->image();
                     QMetaObject::invokeMethod(
                         qApp, [release = std::exchange(*keep, {})] {}, Qt::QueuedConnection);
                     // On a scaled screen the picture comes in device pixels.
                     if (!image.isNull() && image.size() != size)
                       image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                     done(image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32));
                   });
  return true;
}

}  // namespace orv
