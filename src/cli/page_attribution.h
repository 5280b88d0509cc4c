// The text of a map page's attribution control (a map library's, or an element marked
// data-attribution), for a job that draws the attribution and names none.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDeadlineTimer>
#include <QObject>
#include <string>

namespace orv {
class TWebBrowser;
}

namespace orv::cli {

// The longest attribution taken from a page: a page's text is not ours to trust.
inline constexpr int kMaxPageAttribution = 300;

// The attribution the page shows, on one line, at most kMaxPageAttribution characters;
// empty when it has none or does not answer by `bound`. Ends with `lifetime`.
QCoro::Task<std::string> ReadPageAttribution(TWebBrowser& wb, const QObject* lifetime,
                                             QDeadlineTimer bound);

}  // namespace orv::cli
