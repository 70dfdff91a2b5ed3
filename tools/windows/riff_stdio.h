// The system's RIFF file functions (winmm's mmio) over a C stream, so that WAV files are read and
// written through the same FILE* as every other file of the tool.
#ifndef QB_TOOLS_WINDOWS_RIFF_STDIO_H
#define QB_TOOLS_WINDOWS_RIFF_STDIO_H

#include <stdio.h>
#include <windows.h>
// windows.h first: mmsystem.h needs its types.
#include <mmsystem.h>

namespace qb::tool {

// Opens an unbuffered mmio handle on `file` (MMIO_READ or MMIO_WRITE), at the stream's current
// position; null on failure. mmioClose leaves the stream open.
HMMIO OpenRiffOnStream(FILE* file, DWORD mode);

}  // namespace qb::tool

#endif  // QB_TOOLS_WINDOWS_RIFF_STDIO_H
