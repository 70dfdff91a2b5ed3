// Windows start-up settings of the tool, made before main runs: standard input and output carry
// bytes unchanged (a YUV4MPEG2 stream on standard output must not gain carriage returns), and the
// console shows the tool's UTF-8 text as UTF-8.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace qb::tool {
namespace {

struct ConsoleSetup {
    ConsoleSetup() {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stdin), _O_BINARY);
        SetConsoleOutputCP(CP_UTF8);
    }
};

const ConsoleSetup kConsoleSetup;

}  // namespace
}  // namespace qb::tool
