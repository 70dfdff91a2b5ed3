// The options and keys of `qobz play`, in every build: --help, the manual page and the completion list
// them even where the build has no player.
#include "commands.h"
#include "option_table.h"

namespace qb::tool {

// Two constant tables describe the play command: an array with a row per option, and a command
// record that points at the array and adds the argument, the summary and the closing help text. A
// row whose value takes an argument names it in the third field, as N or TIME, and a plain flag
// has a null pointer there. Nothing here handles a key, so the key list is only text and has to be
// kept in step by hand with PollKey in sdl_player.cpp.
const OptionDefinition kPlayOptions[] = {
    {"--loop", nullptr, nullptr, "start again at the end (the l key turns it on and off)", Completion::None},
    {"--paused", nullptr, nullptr, "start paused on the first frame", Completion::None},
    {"--fullscreen", nullptr, nullptr, "start in fullscreen", Completion::None},
    {"--scale", nullptr, "N",
     "open the window at N times the picture size, 1 to 16 (default 2 for pictures up to "
     "400x300, else 1)",
     Completion::None},
    {"--coded-size", nullptr, nullptr,
     "show the whole coded picture, padding included, instead of the visible size a padded track keeps in its "
     "info",
     Completion::None},
    {"--track", nullptr, "N",
     "play track N, as qobz info numbers them (repeatable; default: the first video and the first sound track)",
     Completion::None},
    {"--memory", nullptr, nullptr, "read the movie into memory instead of streaming it from the file",
     Completion::None},
    {"--osd", nullptr, nullptr, "start with the on-screen display of time and frame shown (the o key)",
     Completion::None},
    {"--start", nullptr, "TIME", "start at the frame shown at TIME: seconds (12.5), m:ss or h:mm:ss", Completion::None},
};

// The option count comes from the array's size, so a new row is included without a change here;
// this works because the array is defined above in the same file. The key lines and exit statuses
// are not derived: a key added to PollKey needs its own line, and the statuses have to agree with
// those in the tool's general usage text.
const CommandDefinition kPlayCommand{
    "play",
    "MOVIE",
    "Plays the movie in a window with its sound, paced by the library's clock, as a host would.",
    kPlayOptions,
    sizeof kPlayOptions / sizeof kPlayOptions[0],
    "Keys:\n"
    "  space, p                pause and resume\n"
    "  .                       one frame on, while paused\n"
    "  ,                       one frame back, while paused\n"
    "  Left, Right             10 seconds back or on\n"
    "  Down, Up                1 minute back or on\n"
    "  o                       on-screen display of the time and frame on and off\n"
    "  r, Home                 back to the start\n"
    "  End                     to the last frame\n"
    "  l                       loop on and off\n"
    "  f, F11                  fullscreen on and off\n"
    "  q, Escape               quit\n"
    "\n"
    "The window's title shows the time and the length; the on-screen display adds the frame number.\n"
    "\n"
    "Without a display the player says so and exits 1 (SDL_VIDEODRIVER=offscreen or dummy plays without\n"
    "one when asked for). Exit status: 0 played, 1 failed, 2 wrong command line, 3 the movie is damaged and\n"
    "its whole frames were played.\n",
};

}  // namespace qb::tool
