/*
 * Builds the default User-Agent, checks candidate texts and picks the one to send; the check's
 * message doubles as the yes/no test that drops an unusable setting.
 */
#include "settings/user_agent.h"

#ifndef ORV_VERSION
#define ORV_VERSION "0.0.0"
#endif

namespace orv {

std::string DefaultUserAgent() {
  return std::string("Orvanta/") + ORV_VERSION + " (+org.orvanta.Orvanta; Linux)";
}

std::string UserAgentProblem(std::string_view text) {
  if (text.find_first_not_of(" \t") == std::string_view::npos) return "the User-Agent is empty";
  // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative where char is signed. A tab
  // inside other text is refused here.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "the User-Agent holds a control character (such as a line break)";
  // Counts bytes, so 512 passes and 513 fails, and non-ASCII characters use up several.
  if (text.size() > 512) return "the User-Agent is longer than 512 characters";
  return {};
}

std::string ChooseUserAgent(const std::string& setting, const std::string& given) {
  if (!given.empty()) return given;
  if (!setting.empty() && UserAgentProblem(setting).empty()) return setting;
  return DefaultUserAgent();
}

}  // namespace orv
