// The subcommands of the qobz tool. Each takes the arguments after its name and returns the
// process exit code.
#ifndef QB_TOOLS_COMMANDS_H
#define QB_TOOLS_COMMANDS_H

namespace qb::tool {

struct CommandDefinition;
// Their option tables (option_table.h).
extern const CommandDefinition kInfoCommand;
extern const CommandDefinition kExportCommand;
extern const CommandDefinition kPlayCommand;

int RunInfo(int argc, char** argv);
int RunExport(int argc, char** argv);
int RunEncode(int argc, char** argv);
int RunPlay(int argc, char** argv);

}  // namespace qb::tool

#endif  // QB_TOOLS_COMMANDS_H
