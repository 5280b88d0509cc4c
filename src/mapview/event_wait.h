// Waiting inside the GUI thread for something the event loop brings (a frame, an answer
// of the engine), with the events served meanwhile.
#pragma once

#include <QDeadlineTimer>
#include <functional>

namespace orv {

// Runs the event loop in short turns until `done` is true (checked first, then after each
// turn) or the deadline passes; false at the deadline. What `done` raises is raised.
bool ServeEventsUntil(const std::function<bool()>& done,
                      const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever));

}  // namespace orv
