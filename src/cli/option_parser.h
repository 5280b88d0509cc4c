// The command line's grammar: the commands, each option declared once with its help text,
// and the help and the man page's options made from those declarations (CLI11). Only the
// words are sorted here; the rule book checks what the values say.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv::cli {

enum class Command { Capture, Batch, Serve, Help, Version };

// The arguments sorted into options and positional arguments, no value checked yet.
struct ParsedOptions {
  Command command = Command::Help;
  // Whose help was asked for: Capture, Batch, or Help for the program's.
  Command helpTopic = Command::Help;
  // Each option's last value by its long name ("zoom"); a flag given is "1".
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;
};

// Sorts the arguments after the program name. Raises EJobError for no command, an unknown
// command or option, an option of the other command, an option without its value or a
// flag given one: the message names the word and where the help is.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The help of `topic` (Capture, Batch; otherwise the program's, which lists every option
// once); `program` is the name it was started as.
std::string HelpText(std::string_view program, Command topic = Command::Help);

// The man page's OPTIONS section in roff, as packaging/orvanta.1 holds it.
std::string ManPageOptions();

// An option of a command as its declaration has it: its long name and whether it is a flag
// (takes no value). A front end that names its fields after the options (the render
// service's parameters) reads them from here, so a new option reaches it too.
struct OptionSpec {
  std::string longName;
  bool flag = false;
  std::string valueName;  // what the help calls its value ("N", "FILE")
};
std::vector<OptionSpec> CommandOptions(Command command);

}  // namespace orv::cli
