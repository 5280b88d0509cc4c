// The standard error box: every event handler runs inside Guarded(), which catches an
// error, shows it once through the installed reporter and lets the program carry on.
#pragma once

#include <functional>
#include <string>

namespace orv {

// Receives the finished box text (message with the full-stop rule applied).
using ErrorReporter = std::function<void(const std::string& text)>;

// Installs the reporter and returns the previous one (tests swap in a recorder).
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// The message as the error box shows it: a full stop is added when the last
// character sorts after "." (so "Done!" stays, "Stream write error" gets one).
std::string ErrorBoxText(const std::string& message);

// Shows the error currently being handled (call from a catch block).
void ReportCurrentException();

template <class F>
void Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    ReportCurrentException();
  }
}

}  // namespace orv
