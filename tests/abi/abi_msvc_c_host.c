/* A C host built with the Microsoft ABI against <qobz/qobz_c.h>. It plays the fixture through the
 * shared scenario four times, with the stack at each misalignment in turn, and then calls every
 * export and every table operation at machine level to check what compiled hosts rely on:
 * arguments on the stack removed by the callee (thiscall) or left to the caller (the cdecl exports),
 * EBX, ESI, EDI and EBP given back, bool results in AL, and slot 22 writing its record at the
 * address given at [esp+4] and returning that address. Built twice: with the header's thiscall form
 * and with the fastcall form used for Microsoft's C compiler. */
#include "abi_fixture.h"
#include "abi_scenario.h"
#include "msvc_host_support.h"

/* Probe counts are kept apart from the scenario's own; QbtMain adds both pairs for the report.
   Each Probe call counts as one check, but a step may report several failures, so failures can
   exceed checks. */
static int probeChecks;
static int probeFailures;

/* Installed as host.fail. The file name is fixed because the line number comes from the CHECK
   macro in abi_scenario.c. */
static void PrintFailure(int line, const char* text) {
    QbtPrint("abi_scenario.c:");
    QbtPrintNumber((uint32_t)line);
    QbtPrint(": check failed: ");
    QbtPrint(text);
    QbtPrint("\n");
}

/* Records the failure and returns, so the remaining steps still run. Step 0 is the creation, the
   table's entries count from 1, and the deletes and the second creation follow them. */
static void ProbeFailure(const char* what, uint32_t step) {
    ++probeFailures;
    QbtPrint("probe step ");
    QbtPrintNumber(step);
    QbtPrint(": ");
    QbtPrint(what);
    QbtPrint("\n");
}

/* How a probe step judges EAX after the call. */
enum Expect { kAny, kEax, kAl, kBool, kNonZero };

/* For a table slot, `args` leaves out the object, which travels in ECX. Entries not named in an
   initializer are zero. */
typedef struct ProbeStep {
    int slot; /* table slot, or -1 for an export given in `function` */
    void* function;
    uint32_t argCount;
    uint32_t args[8];
    /* `value` is compared for kEax and kAl; the other kinds ignore it. */
    int expect;
    uint32_t value;
} ProbeStep;

static uint8_t probeAudio[64];
/* 16 rows of 32 pixels at 4 bytes each, 2048 bytes, matching the pitch and size given to slot 11. */
static uint8_t probePicture[32 * 4 * 16];
/* A 48-byte record between two 16-byte guards; the record starts at offset 16. */
static uint8_t probeStats[16 + 48 + 16];

/* Narrows an address to one 32-bit argument word, which loses nothing only where pointers are 32
   bits wide. */
static uint32_t Word(const void* pointer) { return (uint32_t)(uintptr_t)pointer; }

/* Runs one step; `step` numbers it in messages. */
static QbtCall Probe(QbMovie* movie, const ProbeStep* s, uint32_t step, uint32_t residue) {
    QbtCall call;
    uint32_t i;
    const int isExport = s->slot < 0;
    call.function = isExport ? s->function : ((void* const*)movie->vtbl)[s->slot];
    /* The cdecl exports take nothing in registers, so they get a recognisable pattern instead of
       an object's address. */
    call.ecx = isExport ? 0xC0C0C0C0u : Word(movie);
    call.edx = 0xDEDEDEDEu;
    call.argCount = s->argCount;
    for (i = 0; i < 8; ++i) call.args[i] = s->args[i];
    call.residue = residue;
    QbtInvoke(&call);
    ++probeChecks;
    /* Slot 11 with eight arguments must remove 32 bytes and slot 4 with none must remove 0; an
       export must remove 0 even when it was given an argument. */
    if (call.popped != (isExport ? 0 : 4 * s->argCount)) ProbeFailure("callee removed the wrong number of bytes", step);
    for (i = 0; i < 4; ++i)
        if (call.saved[i] != kQbtSentinels[i]) ProbeFailure("a callee-saved register changed", step);
    if (s->expect == kEax && call.eax != s->value) ProbeFailure("wrong result in EAX", step);
    /* A bool result defines just the low byte, so the upper 24 bits of EAX are masked off before
       comparing. */
    if (s->expect == kAl && (call.eax & 0xFF) != s->value) ProbeFailure("wrong bool in AL", step);
    if (s->expect == kBool && (call.eax & 0xFF) > 1) ProbeFailure("AL holds no bool", step);
    if (s->expect == kNonZero && call.eax == 0) ProbeFailure("null result", step);
    return call;
}

static int SameText(const char* text, const char* expected) {
    if (!text) return 0;
    while (*expected)
        if (*text++ != *expected++) return 0;
    return *text == 0;
}

/* Creates an object, runs the table of steps on it, deletes it, then tries the other pair of
   creating and deleting exports. `firstResidue` is the stack misalignment of the first call. */
static void RunProbe(const QbtLoaded* loaded, uint32_t firstResidue) {
    QbMovie* movie;
    QbtCall call;
    uint32_t step, i;
    const ProbeStep create = {-1, loaded->qbCNew, 0, {0}, kNonZero, 0};
    const ProbeStep destroy = {-1, loaded->qbCDelete, 1, {0}, kAny, 0};
    const ProbeStep createCpp = {-1, loaded->qbNew, 0, {0}, kNonZero, 0};
    const ProbeStep destroyCpp = {-1, loaded->qbDelete, 1, {0}, kAny, 0};
    const uint32_t stats = Word(probeStats + 16);
    /* The steps form one conversation, so their order matters. The failed open comes before the
       good one, slot 16 reads back what slots 14 and 15 just set, slot 17 expects 1 because slot
       18 has advanced one frame, and the second slot 2 step closes an object that is already
       closed. */
    const ProbeStep steps[] = {
        {1, 0, 2, {Word("no such directory/no.qobz"), 0}, kEax, 1},
        {0, 0, 3, {Word(loaded->movie), loaded->movieSize, 0}, kEax, 0},
        {4, 0, 0, {0}, kNonZero, 0},
        {5, 0, 0, {0}, kNonZero, 0},
        {6, 0, 0, {0}, kNonZero, 0},
        {7, 0, 1, {QB_TRACK_ALL}, kEax, 3},
        {8, 0, 2, {0, QB_TRACK_VIDEO}, kNonZero, 0},
        {9, 0, 2, {0, QB_TRACK_SOUND}, kNonZero, 0},
        {10, 0, 2, {0, QB_TRACK_VIDEO}, kNonZero, 0},
        {14, 0, 2, {0, QB_TRACK_ALL}, kAny, 0},
        {16, 0, 2, {0, QB_TRACK_ALL}, kAl, 1},
        {15, 0, 2, {0, QB_TRACK_ALL}, kAny, 0},
        {16, 0, 2, {0, QB_TRACK_ALL}, kAl, 0},
        {14, 0, 2, {1, QB_TRACK_ALL}, kAny, 0},
        {12, 0, 1, {0}, kEax, QBT_SOUND_SIZE(0, 0)},
        {13, 0, 5, {0, Word(probeAudio), sizeof probeAudio, 0, 0}, kAny, 0},
        {11, 0, 8, {0, 0, 0, 32, 16, 32 * 4, Word(probePicture), QB_PIXEL_XRGB32}, kEax, 1},
        {19, 0, 0, {0}, kBool, 0},
        {18, 0, 0, {0}, kAl, 1},
        {17, 0, 0, {0}, kEax, 1},
        {20, 0, 0, {0}, kAny, 0},
        {21, 0, 0, {0}, kAl, 1},
        {20, 0, 0, {0}, kAny, 0},
        {21, 0, 0, {0}, kAl, 0},
        {22, 0, 1, {stats}, kEax, stats},
        {3, 0, 0, {0}, kEax, 0},
        {17, 0, 0, {0}, kEax, 0},
        {2, 0, 0, {0}, kEax, 0},
        {2, 0, 0, {0}, kEax, 0},
    };
    const uint32_t stepCount = sizeof steps / sizeof steps[0];

    call = Probe(0, &create, 0, firstResidue);
    movie = (QbMovie*)(uintptr_t)call.eax;
    /* The null result was already recorded by kNonZero; without an object there is no table to
       call. */
    if (!movie) return;
    /* Refilled on each run, since the previous run left its own record and sound in these buffers. */
    for (i = 0; i < sizeof probeStats; ++i) probeStats[i] = 0xA5;
    for (i = 0; i < sizeof probeAudio; ++i) probeAudio[i] = 0xEE;
    for (step = 0; step < stepCount; ++step) {
        const ProbeStep* s = &steps[step];
        /* Moves the misalignment on by 4 bytes per step: starting at 8 it goes 8, 12, 0, 4. Over
           the four runs each step therefore meets all four residues. */
        call = Probe(movie, s, step + 1, (firstResidue + 4 * step) % 16);
        if (s->slot == 5 && !SameText((const char*)(uintptr_t)call.eax, QBT_MOVIE_NAME))
            ProbeFailure("wrong name", step + 1);
        if (s->slot == 9 && !SameText((const char*)(uintptr_t)call.eax, QBT_SOUND0_NAME))
            ProbeFailure("wrong track name", step + 1);
        if (s->slot == 8 && call.eax &&
            ((const QbTrackDescriptor*)(uintptr_t)call.eax)->header.video.width != QBT_VIDEO_WIDTH)
            ProbeFailure("wrong descriptor", step + 1);
        /* Pixel 33 is column 1 of row 1, so a wrong pitch shows up. The expected value spreads
           RGB565 over bits 19-23, 10-15 and 3-7; the fourth byte is not compared. */
        if (s->slot == 11 &&
            (probePicture[4 * 33] | probePicture[4 * 33 + 1] << 8 | probePicture[4 * 33 + 2] << 16) !=
                (((QBT_BLOCK_COLOUR(0, 0, 0) >> 11) << 19) | (((QBT_BLOCK_COLOUR(0, 0, 0) >> 5) & 63) << 10) |
                 ((QBT_BLOCK_COLOUR(0, 0, 0) & 31) << 3)))
            ProbeFailure("wrong picture", step + 1);
        /* The last byte of the sound is tested because a copy that stops early would miss it. */
        if (s->slot == 13 && probeAudio[QBT_SOUND_SIZE(0, 0) - 1] != QBT_SOUND_BYTE(0, 0, QBT_SOUND_SIZE(0, 0) - 1))
            ProbeFailure("wrong sound", step + 1);
        if (s->slot == 22) {
            const QbPlaybackStats* record = (const QbPlaybackStats*)(probeStats + 16);
            int guardsKept = 1;
            for (i = 0; i < 16; ++i)
                if (probeStats[i] != 0xA5 || probeStats[16 + 48 + i] != 0xA5) guardsKept = 0;
            if (!guardsKept) ProbeFailure("statistics written outside their record", step + 1);
            /* The frame number is 1 by now, and the record counts one less than that. */
            if (record->frameRate != QBT_FRAME_RATE || record->frames != 0) ProbeFailure("wrong statistics", step + 1);
        }
    }
    {
        /* The object's address is known only at run time, so it goes into a copy of the constant
           step. */
        ProbeStep d = destroy;
        d.args[0] = Word(movie);
        Probe(0, &d, stepCount + 1, firstResidue);
    }
    call = Probe(0, &createCpp, stepCount + 2, firstResidue);
    if (call.eax) {
        ProbeStep d = destroyCpp;
        d.args[0] = call.eax;
        Probe(0, &d, stepCount + 3, firstResidue);
    }
}

int QbtMain(const QbtLoaded* loaded) {
    QbtHost host;
    uint32_t residue;
    host.cNew = (QbMovie * (QB_CDECL*)(void)) loaded->qbCNew;
    host.cDelete = (void(QB_CDECL*)(QbMovie*))loaded->qbCDelete;
    host.cppNew = (QbMovie * (QB_CDECL*)(void)) loaded->qbNew;
    host.cppDelete = (void(QB_CDECL*)(QbMovie*))loaded->qbDelete;
    QbtSetExtensions(&host.ext, loaded->ext);
    host.movie = loaded->movie;
    host.movieSize = loaded->movieSize;
    host.moviePath = loaded->moviePath;
    host.fail = PrintFailure;
    host.checks = 0;
    host.failures = 0;
    /* Residues 0, 4, 8 and 12. The counters in `host` are not reset between runs, so they add up. */
    for (residue = 0; residue < 16; residue += 4) QbtRunMisaligned(QbtPlayFixture, &host, residue);
    for (residue = 0; residue < 16; residue += 4) RunProbe(loaded, residue);
    QbtPrint(QB_C_USE_FASTCALL ? "abi_msvc_c_host (fastcall form): " : "abi_msvc_c_host (thiscall form): ");
    QbtPrintNumber((uint32_t)(host.checks + probeChecks));
    QbtPrint(" checks, ");
    QbtPrintNumber((uint32_t)(host.failures + probeFailures));
    QbtPrint(" failed\n");
    /* Both check counts must be above zero, so a run that tested nothing does not pass. */
    return host.failures == 0 && probeFailures == 0 && host.checks > 0 && probeChecks > 0 ? 0 : 1;
}
