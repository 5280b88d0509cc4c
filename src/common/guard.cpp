/*
 * Sorts the exception in flight by type into one line of text for the installed reporter, or for
 * stderr when there is none.
 */
#include "guard.h"

#include <cstdio>
#include <exception>
#include <new>

#include "errors.h"

namespace orv {
namespace {
ErrorReporter& Reporter() {
  static ErrorReporter reporter;
  return reporter;
}
}  // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  ErrorReporter previous = std::move(Reporter());
  Reporter() = std::move(reporter);
  return previous;
}

std::string ErrorBoxText(const std::string& message) {
  // Compared as unsigned, so the last byte of a non-ASCII UTF-8 letter (0x80 and up) also gets the
  // full stop.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void ReportCurrentException() {
  std::string message;
  try {
    // Rethrown to be sorted by type; with no exception in flight this calls std::terminate.
    throw;
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::bad_alloc&) {
    message = ResStr("Out of memory");
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  const std::string text = ErrorBoxText(message);
  if (Reporter())
    Reporter()(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace orv
