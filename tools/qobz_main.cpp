// The qobz tool: looks inside movies, exports and plays them, and makes them.
#include <stdio.h>
#include <string.h>

#include <string>

#include "command_line.h"
#include "commands.h"

#ifndef QB_VERSION
#define QB_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: qobz COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  info MOVIE [--json]           what the movie holds, its problems, the ring it needs from disk\n"
    "  export MOVIE [OPTIONS]        pictures and sound as the library delivers them:\n"
    "      --png DIR                 one PNG per frame and video track\n"
    "      --y4m FILE|-              one video track as YUV4MPEG2 (4:4:4), '-' for standard output\n"
    "      --wav FILE                each sound track as WAV\n"
    "      --track N                 only track N (as numbered by info; repeatable)\n"
    "      --frames A:B              only frames A up to, not including, B (counted from 0)\n"
    "      --from-file               stream the file as a host would, instead of reading it whole\n"
    "  play MOVIE [OPTIONS]          plays the movie in a window with its sound:\n"
    "      --loop  --paused  --fullscreen  --scale N  --track N  --memory\n"
    "      keys: space pause, r rewind, l loop on/off, f fullscreen, q or Escape quit\n"
    "  encode ...                    makes a movie (qobz encode --help)\n"
    "\n"
    "exit status: 0 done, 1 failed, 2 wrong command line, 3 the movie is damaged (what could be read\n"
    "was used)\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs(kUsage, stderr);
        return qb::tool::kExitUsage;
    }
    const char* command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 || strcmp(command, "help") == 0) {
        fputs(kUsage, stdout);
        return qb::tool::kExitOk;
    }
    if (strcmp(command, "--version") == 0) {
        printf("qobz %s\n", QB_VERSION);
        return qb::tool::kExitOk;
    }
    if (strcmp(command, "info") == 0) return qb::tool::RunInfo(argc - 2, argv + 2);
    if (strcmp(command, "export") == 0) return qb::tool::RunExport(argc - 2, argv + 2);
    if (strcmp(command, "play") == 0) return qb::tool::RunPlay(argc - 2, argv + 2);
    if (strcmp(command, "encode") == 0) {
#if QB_HAVE_ENCODE
        return qb::tool::RunEncode(argc - 2, argv + 2);
#else
        qb::tool::PrintError("encode: this build has no encoder");
        return qb::tool::kExitError;
#endif
    }
    qb::tool::PrintError(std::string("unknown command '") + command + "'; try qobz --help");
    return qb::tool::kExitUsage;
}
