// A host built against the installed library: it creates a movie object, checks that a buffer
// that is no movie is refused and that a tiny movie with one empty frame opens and plays to its end.
#include <qobz/qobz.h>
#include <stdio.h>
#include <string.h>

namespace {

void Put32(unsigned char* p, unsigned v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int main() {
    MovieInterface* movie = Qb_New();
    if (movie == nullptr) return puts("downstream host: no movie object"), 1;
    const unsigned char junk[16] = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'};
    if (movie->OpenMemory(junk, sizeof junk, nullptr) != 1) return puts("downstream host: junk opened"), 1;
    movie->Close();

    // RIFF QOBZ { LIST HEAD {} LIST MOVI { LIST FRAM {} } }
    unsigned char m[48];
    memcpy(m, "RIFF", 4), Put32(m + 4, 40), memcpy(m + 8, "QOBZ", 4);
    memcpy(m + 12, "LIST", 4), Put32(m + 16, 4), memcpy(m + 20, "HEAD", 4);
    memcpy(m + 24, "LIST", 4), Put32(m + 28, 16), memcpy(m + 32, "MOVI", 4);
    memcpy(m + 36, "LIST", 4), Put32(m + 40, 4), memcpy(m + 44, "FRAM", 4);
    if (movie->OpenMemory(m, sizeof m, nullptr) != 0) return puts("downstream host: the movie did not open"), 1;
    const bool more = movie->NextFrame();
    if (more || movie->GetTrackCount(3) != 0) return puts("downstream host: wrong playback"), 1;
    movie->Close();
    Qb_Delete(movie);
    puts("downstream host: ok");
    return 0;
}
