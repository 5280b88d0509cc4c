// Input made while the page is captured is refused, never handled inside the capture: a
// click must not start another capture or a save, a key must not change the page's size
// half way. A close is not input; it abandons the capture.
#pragma once

#include <QEvent>

namespace orv {

// Keys, mouse, wheel, touch, tablet and the input method: what a user does, and what the
// window refuses while its page is captured.
bool IsUserInput(QEvent::Type type);

}  // namespace orv
