// The manual page (roff) and the bash completion script.
#include "manual.h"

#include <sstream>

namespace qb::tool {

namespace {

// A help line of encode: "  -o, --output FILE      the movie to write ...".
bool ReadOptionLine(const std::string& line, OptionDoc& o) {
    // Exactly two spaces and then a dash mark an option; a continuation line, indented further,
    // fails here.
    if (line.size() < 4 || line.compare(0, 3, "  -") != 0) return false;
    // The search starts after the indentation, so it finds the run of spaces between names and
    // help. "  -o, --output FILE      the movie" gives the head "-o, --output FILE"; without such
    // a run the whole line is names and the help is empty.
    const size_t gap = line.find("  ", 2);
    const std::string head = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
    o.help = gap == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', gap));
    std::istringstream words(head);
    std::string word;
    while (words >> word) {
        // Words with a dash are spellings, stored without their comma and joined again in names.
        // Any other word is the value's name, the last one winning.
        if (word[0] == '-') {
            if (word.back() == ',') word.pop_back();
            o.spellings.push_back(word);
            o.names += (o.names.empty() ? "" : ", ") + word;
        } else {
            o.value = word;
        }
    }
    // Only the exact word FILE earns file completion; options with other values keep
    // Completion::None, and BashCompletion then offers nothing after them.
    if (o.value == "FILE") o.completion = Completion::File;
    return !o.spellings.empty();
}

// Makes plain text literal in roff. Pass it only text, not markup: the backslash of a font change
// such as \fB would be escaped as well.
std::string Escape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare dash may be set as a hyphen, while \- gives the minus that can be copied into
            // a shell.
            out += "\\-";
        } else if ((c == '.' || c == '\'') && (i == 0 || text[i - 1] == '\n')) {
            // A period or apostrophe at the start of a line would be taken as a roff request and
            // the line lost; the zero-width \& in front prevents that. The start of the text
            // counts as a line start, as the callers often put it there.
            out += "\\&";
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<CommandDoc> CommandDocs(const std::string& encodeHelp) {
    std::vector<CommandDoc> docs;
    for (const CommandDefinition* c : ToolCommands()) {
        CommandDoc d{c->name, c->operands, c->summary, c->details != nullptr ? c->details : "", {}};
        for (size_t k = 0; k < c->optionCount; ++k) {
            const OptionDefinition& s = c->options[k];
            OptionDoc o;
            // The alias comes first and the long name last, the order the parsed encode options
            // have too.
            o.names = s.alias != nullptr ? std::string(s.alias) + ", " + s.name : s.name;
            if (s.alias != nullptr) o.spellings.push_back(s.alias);
            o.spellings.push_back(s.name);
            o.value = s.value != nullptr ? s.value : "";
            o.help = s.help;
            o.completion = s.completion;
            d.options.push_back(o);
        }
        docs.push_back(d);
    }
    // encode: the lines of its help text before the options are its summary; the lines after them
    // its details.
    CommandDoc e{"encode", "INPUT -o OUT.qobz", "", "", {}};
    // Splits the help in one pass, with part only moving forward. Lines starting with "usage:" are
    // dropped wherever they stand.
    std::istringstream lines(encodeHelp);
    std::string line;
    int part = 0;  // 0 before the options, 1 in them, 2 after
    while (std::getline(lines, line)) {
        if (line.compare(0, 6, "usage:") == 0) continue;
        OptionDoc o;
        // Once the details have begun, a line that looks like an option stays in the details.
        if (part < 2 && ReadOptionLine(line, o)) {
            part = 1;
            // -h, --help is given to every command below.
            if (o.spellings.back() != "--help") e.options.push_back(o);
        } else if (part == 1 && line.size() > 10 && line.find_first_not_of(' ') >= 10) {
            // A line indented by ten or more spaces continues the help of the option above and is
            // joined to it with one space.
            e.options.back().help += " " + line.substr(line.find_first_not_of(' '));
        } else if (part == 0) {
            e.summary += line.empty() ? "\n" : line + "\n";
        } else {
            // The first line that is neither an option nor a continuation ends the options for
            // good; a blank line does so too.
            part = 2;
            e.details += line + "\n";
        }
    }
    while (!e.summary.empty() && e.summary.back() == '\n') e.summary.pop_back();
    while (!e.summary.empty() && e.summary.front() == '\n') e.summary.erase(0, 1);
    while (!e.details.empty() && e.details.front() == '\n') e.details.erase(0, 1);
    docs.push_back(e);
    return docs;
}

std::string ManPage(const std::vector<CommandDoc>& commands, const std::string& version) {
    std::string m;
    m += ".TH QOBZ 1 \"\" \"qobz " + Escape(version) + "\" \"User Commands\"\n";
    m += ".SH NAME\nqobz \\- look inside, export, play and make QOBZ movies\n";
    m += ".SH SYNOPSIS\n";
    // Command names go in unescaped, here and in the section headings, so they must hold no roff
    // specials.
    for (const CommandDoc& c : commands) m += ".B qobz " + c.name + "\n" + Escape(c.operands) + " [OPTIONS]\n.br\n";
    m += ".B qobz\n\\-\\-help | \\-\\-version\n";
    m += ".SH DESCRIPTION\nEach command answers \\fB\\-\\-help\\fR with its options. Every output file is written "
         "under a temporary name and renamed into place when complete.\n";
    for (const CommandDoc& c : commands) {
        m += ".SH \"qobz " + c.name + "\"\n" + Escape(c.summary) + "\n";
        for (const OptionDoc& o : c.options) {
            // After .TP the next line is the tag and the text below it is the indented body, so
            // names and value must share one line and the help must start another.
            m += ".TP\n\\fB" + Escape(o.names) + "\\fR";
            if (!o.value.empty()) m += " \\fI" + Escape(o.value) + "\\fR";
            m += "\n" + Escape(o.help) + "\n";
        }
        // Written here for every command, which is why CommandDocs leaves --help out of encode's
        // options.
        m += ".TP\n\\fB\\-h, \\-\\-help\\fR\nthis command's options\n";
        // .nf keeps the line breaks of the details. The text must end in a newline, or .fi would
        // not start a line and would be printed.
        if (!c.details.empty()) m += ".PP\n.nf\n" + Escape(c.details) + ".fi\n";
    }
    m += ".SH \"EXIT STATUS\"\n0 done; 1 failed (a missing file, not a playable movie, an output that cannot be "
         "written); 2 the command line is wrong; 3 the movie is damaged and what could be read was used.\n";
    m += ".SH \"SEE ALSO\"\n\\fBffmpeg\\fR(1); the tool's guide, docs/qobz-tool.md, in the source.\n";
    return m;
}

std::string BashCompletion(const std::vector<CommandDoc>& commands) {
    std::string b = "# bash completion for qobz\n_qobz() {\n";
    b += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    b += "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n        COMPREPLY=($(compgen -W '";
    for (const CommandDoc& c : commands) b += c.name + " ";
    b += "--help --version' -- \"$cur\"))\n        return\n    fi\n";
    b += "    case ${COMP_WORDS[1]} in\n";
    for (const CommandDoc& c : commands) {
        // words collects all spellings, while the other three are case patterns joined with |, by
        // what may follow the option: "-o, --output FILE" adds "-o|--output" to files. A switch
        // goes into words alone.
        std::string words, files, dirs, values;
        for (const OptionDoc& o : c.options) {
            for (const std::string& s : o.spellings) {
                words += s + " ";
                if (o.completion == Completion::File) files += (files.empty() ? "" : "|") + s;
                if (o.completion == Completion::Directory) dirs += (dirs.empty() ? "" : "|") + s;
                if (o.completion == Completion::None && !o.value.empty()) values += (values.empty() ? "" : "|") + s;
            }
        }
        b += "    " + c.name + ")\n        case $prev in\n";
        // Each branch is written only when it has patterns, since an empty pattern list is a
        // syntax error in bash.
        if (!files.empty()) b += "        " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
        if (!dirs.empty()) b += "        " + dirs + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
        // The value is free text, so the function returns before operands or options could be
        // offered in its place.
        if (!values.empty()) b += "        " + values + ") return ;;\n";
        b += "        esac\n";
        b += "        if [[ $cur == -* ]]; then\n            COMPREPLY=($(compgen -W '" + words +
             "-h --help' -- \"$cur\"))\n";
        // The operand: a movie (directories too, to walk into them), or any file for encode's input.
        if (c.name == "encode") {
            b += "        else\n            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        } else {
            // -X removes the names that match its pattern and the leading ! reverses that, leaving
            // only names ending in .qobz.
            b += "        else\n            COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!*.qobz' -- "
                 "\"$cur\"))\n";
        }
        b += "        fi\n        ;;\n";
    }
    // With -o filenames, readline treats the replies as file names, adding a slash to directories
    // and quoting spaces.
    b += "    esac\n}\ncomplete -o filenames -F _qobz qobz\n";
    return b;
}

}  // namespace qb::tool
