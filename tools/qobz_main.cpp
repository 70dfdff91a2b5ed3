// The qobz tool: looks inside movies, exports and plays them, and makes them.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <system_error>

#include "command_line.h"
#include "commands.h"
#include "manual.h"
#include "option_table.h"

#if QB_HAVE_ENCODE
#include "encoder/encode_command_line.h"
#endif

#ifndef QB_VERSION
// The first argument decides what the program does: main itself answers help, version and the two
// generated texts, and RunCommand passes other words on to the function of that command. The
// result of that function becomes the exit status.
#define QB_VERSION "unknown"
#endif

namespace {

// encode's help text, as `qobz encode --help` prints it.
std::string EncodeHelp() {
#if QB_HAVE_ENCODE
    // The encoder's command prints to a stream, so its help is caught in a temporary file that
    // stands in for both output and errors. If the file cannot be made the text is empty, just as
    // in a build with no encoder.
    FILE* out = tmpfile();
    if (out == nullptr) return {};
    qb::EncodeCommandHooks hooks;
    hooks.out = out;
    hooks.err = out;
    // The argument list starts at the first option, with no program name before it, as in the call
    // from main.
    char help[] = "--help";
    char* argv[] = {help, nullptr};
    qb::RunEncodeCommand(1, argv, hooks);
    std::string result;
    // A stream that was just written has to be repositioned before it can be read.
    rewind(out);
    char buf[4096];
    for (size_t got; (got = fread(buf, 1, sizeof buf, out)) > 0;) result.append(buf, got);
    fclose(out);
    return result;
#else
    return {};
#endif
}

std::string Usage() {
    std::string u = "usage: qobz COMMAND [ARGUMENTS]; qobz COMMAND --help tells one command's options\n\n";
    for (const qb::tool::CommandDefinition* c : qb::tool::ToolCommands()) {
        u += "  " + qb::tool::WrapText(qb::tool::UsageLine(*c), 6, 96) + "\n      " +
             qb::tool::WrapText(c->summary, 6, 96) + "\n";
    }
    // These lines are written out by hand, so they appear in builds with no encoder too.
    u += "  qobz encode INPUT -o OUT.qobz [OPTIONS]\n      makes a movie of a YUV4MPEG2 stream or numbered PNG "
         "pictures, with sound (qobz encode --help)\n";
    u += "  qobz --help | --version\n\n";
    u += "Keys while playing: space or p pause, . one frame on, o time display, r or Home rewind, l loop,\n"
         "f or F11 fullscreen, q or Escape quit.\n\n";
    u += "Exit status: 0 done, 1 failed (a missing file, not a playable movie, an output that cannot be\n"
         "written), 2 wrong command line, 3 the movie is damaged (what could be read was used).\n";
    return u;
}

int RunCommand(const char* command, int argc, char** argv) {
    if (strcmp(command, "info") == 0) return qb::tool::RunInfo(argc, argv);
    if (strcmp(command, "export") == 0) return qb::tool::RunExport(argc, argv);
    if (strcmp(command, "play") == 0) return qb::tool::RunPlay(argc, argv);
    if (strcmp(command, "encode") == 0) {
#if QB_HAVE_ENCODE
        return qb::tool::RunEncode(argc, argv);
#else
        // The name is still recognised, so the user learns the reason and gets status 1, not the
        // status 2 of an unknown command.
        qb::tool::PrintError("encode: this build has no encoder");
        return qb::tool::kExitError;
#endif
    }
    qb::tool::PrintError(std::string("unknown command '") + command + "'; try qobz --help");
    return qb::tool::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs(Usage().c_str(), stderr);
        return qb::tool::kExitUsage;
    }
    const char* command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 || strcmp(command, "help") == 0) {
        fputs(Usage().c_str(), stdout);
        return qb::tool::kExitOk;
    }
    if (strcmp(command, "--version") == 0) {
        printf("qobz %s\n", QB_VERSION);
        return qb::tool::kExitOk;
    }
    // For packagers and the build: the manual page and the bash completion script.
    if (strcmp(command, "--print-man-page") == 0) {
        fputs(qb::tool::ManPage(qb::tool::CommandDocs(EncodeHelp()), QB_VERSION).c_str(), stdout);
        return qb::tool::kExitOk;
    }
    if (strcmp(command, "--print-bash-completion") == 0) {
        fputs(qb::tool::BashCompletion(qb::tool::CommandDocs(EncodeHelp())).c_str(), stdout);
        return qb::tool::kExitOk;
    }
    // Memory or threads the system refuses end the command with one line; the unwinding on the
    // way here removes the output files not yet complete.
    try {
        // For "qobz info a.qobz", argc is 3 and the command receives a count of 1 with the movie's
        // name at index 0.
        return RunCommand(command, argc - 2, argv + 2);
    } catch (const std::bad_alloc&) {
        // Printed straight from the argument, since building a string could run out of memory
        // again.
        fprintf(stderr, "qobz: %s: out of memory\n", command);
    } catch (const std::system_error& e) {
        fprintf(stderr, "qobz: %s: out of system resources (%s)\n", command, e.what());
    }
    return qb::tool::kExitError;
}
