// The tool's option tables: parsing, help text and usage lines.
#include "option_table.h"

#include <stdio.h>
#include <string.h>

#include "command_line.h"
#include "commands.h"

namespace qb::tool {

namespace {

// Parses a command's arguments and writes its usage and help texts, all from the same
// CommandDefinition, so that an option added to the table is accepted and documented together.
// ParseOrAnswer is the outer step: it runs ParseCommandLine, prints the help when asked and tells
// the caller to go on or to exit. Parsed options point back into the definition's table, which
// must therefore outlive them.
constexpr size_t kHelpColumn = 26;  // where the help of an option starts

std::string OptionLabel(const OptionDefinition& o) {
    std::string label = o.alias != nullptr ? std::string(o.alias) + ", " + o.name : std::string(o.name);
    if (o.value != nullptr) label += std::string(" ") + o.value;
    return label;
}

// `text` broken into lines of at most `width` characters, each after `indent` spaces but the first.
std::string Wrap(const std::string& text, size_t indent, size_t width) {
    // Fills lines greedily, and `width` does not count the indent. With indent 2 and width 5, "aa
    // bb cc" becomes "aa bb", then "cc" after two spaces. A word longer than the width is not
    // split but gets a line of its own.
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        const std::string word = text.substr(start, space - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = space + 1;
    }
    return out + line;
}

}  // namespace

int ParseOrAnswer(const CommandDefinition& command, int argc, char** argv, std::vector<ParsedOption>& options,
                  std::vector<std::string>& operands) {
    // Any result other than kGoOn is the exit status to end with. For Usage nothing is printed
    // here, since the parser has already named the problem.
    switch (ParseCommandLine(command, argc, argv, options, operands)) {
        case ParseOutcome::Help:
            fputs(HelpText(command).c_str(), stdout);
            return kExitOk;
        case ParseOutcome::Usage:
            return kExitUsage;
        case ParseOutcome::Ok:
            break;
    }
    return kGoOn;
}

std::string WrapText(const std::string& text, size_t indent, size_t width) {
    std::string flat = text;
    // Wrap breaks at spaces only; a newline left in would count as part of a word and upset the
    // line lengths.
    for (char& c : flat) {
        if (c == '\n') c = ' ';
    }
    return Wrap(flat, indent, width);
}

const std::vector<const CommandDefinition*>& ToolCommands() {
    static const std::vector<const CommandDefinition*> commands{&kInfoCommand, &kExportCommand, &kPlayCommand};
    return commands;
}

ParseOutcome ParseCommandLine(const CommandDefinition& command, int argc, char** argv,
                              std::vector<ParsedOption>& options, std::vector<std::string>& operands) {
    const std::string see = std::string(" (see qobz ") + command.name + " --help)";
    // Starts at 0, so `argv` must begin with the first argument after the command's name. Results
    // are appended, and after Help or Usage the vectors may hold what was parsed up to then.
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) return ParseOutcome::Help;
        if (strcmp(a, "--") == 0) {
            for (++i; i < argc; ++i) operands.emplace_back(argv[i]);
            break;
        }
        // A lone "-" and an empty argument are operands, not options.
        if (a[0] != '-' || a[1] == 0) {
            operands.emplace_back(a);
            continue;
        }
        // --name=value is read as --name value.
        std::string name = a;
        const char* inlineValue = nullptr;
        const char* equals = strchr(a, '=');
        // Only the long form is split, at the first equals sign. "--name=" gives an empty value,
        // which still counts as given, while a single-dash argument is looked up whole, equals
        // sign included.
        if (a[1] == '-' && equals != nullptr) {
            name.assign(a, equals);
            inlineValue = equals + 1;
        }
        const OptionDefinition* known = nullptr;
        for (size_t k = 0; k < command.optionCount && known == nullptr; ++k) {
            const OptionDefinition& o = command.options[k];
            if (name == o.name || (o.alias != nullptr && name == o.alias)) known = &o;
        }
        if (known == nullptr) {
            PrintError(std::string(command.name) + ": unknown option '" + name + "'" + see);
            return ParseOutcome::Usage;
        }
        ParsedOption parsed{known, {}};
        if (known->value != nullptr) {
            if (inlineValue != nullptr) {
                parsed.value = inlineValue;
            } else if (i + 1 < argc) {
                // Takes the next argument whatever it looks like, so a value may begin with a
                // dash, and "--help" in this place is a value too.
                parsed.value = argv[++i];
            } else {
                PrintError(std::string(command.name) + ": " + known->name + " needs " + known->value + see);
                return ParseOutcome::Usage;
            }
        } else if (inlineValue != nullptr) {
            PrintError(std::string(command.name) + ": " + known->name + " takes no value" + see);
            return ParseOutcome::Usage;
        }
        // Repeated options are all kept, in the order given; which one counts is up to the caller.
        options.push_back(std::move(parsed));
    }
    return ParseOutcome::Ok;
}

std::string UsageLine(const CommandDefinition& command) {
    std::string line = std::string("qobz ") + command.name + " " + command.operands;
    for (size_t k = 0; k < command.optionCount; ++k) {
        const OptionDefinition& o = command.options[k];
        line += std::string(" [") + o.name + (o.value != nullptr ? std::string(" ") + o.value : "") + "]";
    }
    return line;
}

std::string HelpText(const CommandDefinition& command) {
    std::string out = "usage: " + Wrap(UsageLine(command), 4, 100) + "\n\n" + command.summary + "\n\n";
    // Runs one step past the table to add the row for --help, which ParseCommandLine handles
    // itself. On that step the table must not be indexed, hence the `help` tests.
    for (size_t k = 0; k <= command.optionCount; ++k) {
        const bool help = k == command.optionCount;
        const std::string label = help ? "-h, --help" : OptionLabel(command.options[k]);
        const std::string text = help ? "this text" : command.options[k].help;
        std::string line = "  " + label;
        // At least two spaces must separate label and help: a line of 24 characters still fits
        // before column 26, one of 25 sends the help to the next line.
        if (line.size() + 2 > kHelpColumn) {
            line += "\n" + std::string(kHelpColumn, ' ');
        } else {
            line += std::string(kHelpColumn - line.size(), ' ');
        }
        out += line + Wrap(text, kHelpColumn, 100 - kHelpColumn) + "\n";
    }
    // Added as written, without wrapping, so the details must bring their own line breaks.
    if (command.details != nullptr) out += std::string("\n") + command.details;
    return out;
}

}  // namespace qb::tool
