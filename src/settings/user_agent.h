// The HTTP User-Agent every page of the program is fetched with: one that names the
// program and its version, as tile services ask of their clients. No Qt.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// "Orvanta/<version> (+org.orvanta.Orvanta; Linux)": the program, never the user.
std::string DefaultUserAgent();

// Why `text` cannot be sent as a User-Agent (a control character would end the header and
// start another), or empty when it can.
std::string UserAgentProblem(std::string_view text);

// The User-Agent in force: `given` (--user-agent), else `setting` ([Maps] UserAgent=),
// else the default. A setting that cannot be sent gives way to the default; the command
// line checks its option before it gets here.
std::string ChooseUserAgent(const std::string& setting, const std::string& given = "");

}  // namespace orv
