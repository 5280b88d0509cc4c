// A small picture of the page as presented, for the overview: Qt Quick draws the frame it
// already holds scaled down into a picture of the size asked for, so a large page costs a
// small picture instead of a full-size grab.
#pragma once

#include <QImage>
#include <QSize>
#include <functional>

class QObject;

namespace orv {

class TWebBrowser;

// Starts the grab and returns true; `done` receives the picture (exactly `size`, null if
// the grab failed) once the scene has drawn it, unless `context` is gone by then. False
// when the engine's view offers no scaled grab (nothing is called then).
bool GrabScaledFrame(TWebBrowser& wb, QSize size, QObject* context,
                     std::function<void(QImage)> done);

}  // namespace orv
