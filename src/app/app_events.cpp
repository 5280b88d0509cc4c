/*
 * Installs itself as an event filter on the application object, so OnMessage can swallow an event
 * by setting handled.
 */
#include "app_events.h"

#include <QCoreApplication>

namespace orv {

TApplicationEvents::TApplicationEvents(QObject* parent) : QObject(parent) {
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

TApplicationEvents::~TApplicationEvents() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool TApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
  // Without a handler this stays false, and the event goes on to its receiver.
  bool handled = false;
  if (OnMessage) OnMessage(watched, event, handled);
  return handled;
}

}  // namespace orv
