// The `qobz encode` command: options, inputs, the encode loop with its progress display, the
// strict check of the result, and a write through a temporary file so that no half-written movie
// is ever left under the output name. Readers that need outside libraries (numbered PNG images,
// WAV sound) come in through hooks, which the tool fills; without them those inputs are refused.
#ifndef QB_ENCODER_ENCODE_COMMAND_LINE_H
#define QB_ENCODER_ENCODE_COMMAND_LINE_H

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>

#include "frame_source.h"

namespace qb {

struct EncodeCommandHooks {
    // Opens a numbered image sequence from a printf-style pattern ("shots/%04d.png") starting at
    // the given number. Null: such inputs are not supported by this build.
    std::function<std::unique_ptr<FrameSource>(const std::string& pattern, uint32_t first, std::string* error)>
        openImageSequence;
    // Reads a whole sound file. Null: sound input is not supported by this build.
    std::function<bool(const std::string& path, SoundData& sound, std::string* error)> readSound;
    // Standard error is a terminal: show a progress bar there.
    bool progressBar = false;
    FILE* out = stdout;
    FILE* err = stderr;
};

// Runs the command on the arguments after "encode"; returns the process exit code (0 success,
// 1 failure, 2 bad usage).
int RunEncodeCommand(int argc, char** argv, const EncodeCommandHooks& hooks);

}  // namespace qb

#endif  // QB_ENCODER_ENCODE_COMMAND_LINE_H
