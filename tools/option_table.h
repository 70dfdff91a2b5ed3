// The options of the tool's commands, described once: each command's table drives its parser, its
// --help text, the manual page and the shell completion, so the four cannot disagree.
#ifndef QB_TOOLS_OPTION_TABLE_H
#define QB_TOOLS_OPTION_TABLE_H

#include <stddef.h>

#include <string>
#include <vector>

namespace qb::tool {

// What the shell completes after an option (or for the command's operand).
enum class Completion { None, File, Directory, Movie };

struct OptionDefinition {
    const char* name;       // "--png"
    const char* alias;      // "-o", or null
    const char* value;      // the value's name in the help ("DIR"), or null for a switch
    const char* help;       // what it does, one sentence without a final full stop
    Completion completion;  // for the value
};

struct CommandDefinition {
    const char* name;      // "export"
    const char* operands;  // "MOVIE"
    const char* summary;   // one line: what the command does
    const OptionDefinition* options;
    size_t optionCount;
    const char* details;  // paragraphs printed after the options (keys, notes), or null
};

// The commands whose options the tool's own parser reads (encode has its own; see
// ReadHelpOptions).
const std::vector<const CommandDefinition*>& ToolCommands();

struct ParsedOption {
    const OptionDefinition* option;
    std::string value;  // empty for a switch
};

enum class ParseOutcome { Ok, Help, Usage };

// Reads argv against the table: options (with their values) in order, and the operands. -h and
// --help give Help (the caller prints HelpText); a mistake prints one line and gives Usage.
ParseOutcome ParseCommandLine(const CommandDefinition& command, int argc, char** argv,
                              std::vector<ParsedOption>& options, std::vector<std::string>& operands);

// ParseCommandLine for a command's Run function: the exit status to end with when the command line
// was a request for help (printed here) or a mistake (already told), or kGoOn to go on.
constexpr int kGoOn = -1;
int ParseOrAnswer(const CommandDefinition& command, int argc, char** argv, std::vector<ParsedOption>& options,
                  std::vector<std::string>& operands);

// `text` (newlines read as spaces) broken into lines of at most `width` characters, every line
// but the first after `indent` spaces.
std::string WrapText(const std::string& text, size_t indent, size_t width);

// "usage: qobz export MOVIE [OPTIONS]", the summary, every option with its help, and the details.
std::string HelpText(const CommandDefinition& command);

// "qobz export MOVIE [--png DIR] [--y4m FILE|-] ...": the command with every option, on one line.
std::string UsageLine(const CommandDefinition& command);

}  // namespace qb::tool

#endif  // QB_TOOLS_OPTION_TABLE_H
