/*
 * Polls a condition between nested event loops, so nothing need signal that it holds.
 */
#include "mapview/event_wait.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace orv {

bool ServeEventsUntil(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
  constexpr qint64 kTurnMs = 5;
  while (!done()) {
    // A forever deadline's remainingTime() is -1, which would read as passed.
    const qint64 left = deadline.isForever() ? kTurnMs : deadline.remainingTime();
    if (left <= 0) return false;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::min(left, kTurnMs)), &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace orv
