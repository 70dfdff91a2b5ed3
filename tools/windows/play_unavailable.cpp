// `qobz play` in the Windows build, which has no player: SDL2 for Windows is not among the libraries
// the cross build is made from.
#include "command_line.h"
#include "commands.h"
#include "option_table.h"

namespace qb::tool {

const CommandSpec kPlayCommand{
    "play",  "MOVIE", "Not in this build: the Windows qobz has no player (it is built without SDL2).",
    nullptr, 0,       nullptr,
};

int RunPlay(int, char**) {
    PrintError("play: this build of qobz has no player; play movies with the Linux build's qobz play");
    return kExitError;
}

}  // namespace qb::tool
