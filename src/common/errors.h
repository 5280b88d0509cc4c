// Error types shared by every module. Errors are exceptions that carry only a message;
// the window shows them in the standard error box (see guard.h).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace orv {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Integer arithmetic that would wrap.
class EIntOverflow : public Exception {
  using Exception::Exception;
};
// A format template that does not fit its arguments.
class EConvertError : public Exception {
  using Exception::Exception;
};
// A file that cannot be created.
class EFCreateError : public Exception {
  using Exception::Exception;
};
// A write that came up short.
class EWriteError : public Exception {
  using Exception::Exception;
};
// A picture the system cannot make at the requested size.
class EOutOfResources : public Exception {
  using Exception::Exception;
};
// A value outside the range a control accepts.
class ERangeError : public Exception {
  using Exception::Exception;
};

// The program's own message texts pass through this before use, so that a translation
// layer can replace them (the "resource texts"). Without a translator the text is kept.
using ResStrTranslator = std::function<std::string(const std::string&)>;
void SetResStrTranslator(ResStrTranslator translator);
std::string ResStr(std::string_view text);

}  // namespace orv
