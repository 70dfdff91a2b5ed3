// `qobz play` in the Windows build, which has no player: SDL2 for Windows is not among the libraries
// the cross build is made from.
#include "command_line.h"
#include "commands.h"

namespace qb::tool {

int RunPlay(int, char**) {
    PrintError("play: this build of qobz has no player; play movies with the Linux build's qobz play");
    return kExitError;
}

}  // namespace qb::tool
