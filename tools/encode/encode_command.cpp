// `qobz encode`: the command itself lives in the encoder library; the tool adds
// the inputs that need libpng and libsndfile, and the terminal check for the
// progress bar.
#include <unistd.h>

#include "commands.h"
#include "encoder/encode_command_line.h"
#include "png_sequence_input.h"
#include "sound_file_input.h"

namespace qb::tool {

int RunEncode(int argc, char** argv) {
    EncodeCommandHooks hooks;
    hooks.openImageSequence = OpenPngSequence;
    hooks.readSound = ReadSoundFile;
    hooks.progressBar = isatty(2) != 0;
    return RunEncodeCommand(argc, argv, hooks);
}

}  // namespace qb::tool
