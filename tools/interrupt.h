// Ctrl-C and SIGTERM for commands that write files: the signal only sets a flag, the command sees
// it between two steps of its work, removes what it has written and then ends as the signal would
// have ended it (the shell sees the usual status). A second signal ends the process at once.
#ifndef QB_TOOLS_INTERRUPT_H
#define QB_TOOLS_INTERRUPT_H

namespace qb::tool {

// Catches SIGINT, SIGTERM and SIGHUP from now on. Blocking writes are not restarted after the
// signal, so a command stuck writing into a full pipe sees it too.
void CatchInterrupts();
bool Interrupted();
// Ends the process with the default action of the signal that was caught.
[[noreturn]] void EndAsInterrupted();

}  // namespace qb::tool

#endif  // QB_TOOLS_INTERRUPT_H
