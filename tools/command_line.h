// Argument helpers shared by the tool's commands, and their exit codes.
#ifndef QB_TOOLS_COMMAND_LINE_H
#define QB_TOOLS_COMMAND_LINE_H

#include <stdint.h>

#include <string>

namespace qb::tool {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;    // nothing useful was done: missing file, not a movie, cannot write
constexpr int kExitUsage = 2;    // the command line is wrong
constexpr int kExitDamaged = 3;  // the movie is damaged; what could be read was used

// Prints "qobz: <message>" on standard error as one line.
void PrintError(const std::string& message);
// Prints "qobz: warning: <message>" on standard error.
void PrintWarning(const std::string& message);

// "1 frame", "2 frames": the count and the noun, with `plural` (or the noun and an s) unless the
// count is 1.
std::string Plural(uint64_t count, const char* noun, const char* plural = nullptr);

// A decimal number without sign, at most `limit`.
bool ParseUnsigned(const char* text, uint64_t limit, uint64_t& value);
// A positive decimal number, possibly with a fraction.
bool ParsePositive(const char* text, double& value);
// A time: seconds ("90", "12.5"), or minutes and seconds ("1:30", "1:02.5"), or hours, minutes and
// seconds ("1:02:03"); never negative.
bool ParseTime(const char* text, double& seconds);
// "A:B", "A:", ":B" or "A" (which means A:A+1): the frames from A up to, not including, B.
bool ParseFrameRange(const char* text, uint64_t& first, uint64_t& end);

}  // namespace qb::tool

#endif  // QB_TOOLS_COMMAND_LINE_H
