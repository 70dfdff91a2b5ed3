// The manual page and the bash completion of the tool, made from the same option tables as every
// command's --help (encode's from its help text), so none of them can list an option the others
// lack. The build writes them with `qobz --print-man-page` and `qobz --print-bash-completion`.
#ifndef QB_TOOLS_MANUAL_H
#define QB_TOOLS_MANUAL_H

#include <string>
#include <vector>

#include "option_table.h"

namespace qb::tool {

struct OptionDoc {
    std::string names;                   // "-o, --output"
    std::vector<std::string> spellings;  // "-o", "--output"
    std::string value;                   // "FILE", or empty for a switch
    std::string help;
    Completion completion = Completion::None;
};

struct CommandDoc {
    std::string name, operands, summary, details;
    std::vector<OptionDoc> options;
};

// Every command: info, export and play from their tables, encode read from its --help text.
std::vector<CommandDoc> CommandDocs(const std::string& encodeHelp);

std::string ManPage(const std::vector<CommandDoc>& commands, const std::string& version);
std::string BashCompletion(const std::vector<CommandDoc>& commands);

}  // namespace qb::tool

#endif  // QB_TOOLS_MANUAL_H
