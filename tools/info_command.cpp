// `qobz info MOVIE [--json]`: what a movie holds, what is wrong with it, and how large a streaming
// ring must be to play it from disk. The fields of the JSON form are described in docs/qobz-tool.md.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "json_writer.h"
#include "movie_opener.h"
#include "movie_survey.h"
#include "option_table.h"

namespace qb::tool {

namespace {

// Loads a movie into memory, gathers a survey of it, its key frame index and the visible size of
// its video tracks, and prints these either as one JSON object or as text. RunInfo drives this and
// hands the same data to Json or PrintText, so the two forms differ in wording and detail but not
// in source. Warnings found along the way join the survey's list before printing. The report goes
// to standard output, errors and the verdict on the movie to standard error, and the exit status
// follows the verdict.
const char* CodingName(uint32_t coding) { return coding == 0 ? "pcm" : coding == 1 ? "adpcm" : "unknown"; }

// 480 frames at 24 frames/s give 20 seconds. Without a positive frame rate the result is not a
// number, and callers must allow for that: PrintText tests it with isfinite and leaves the
// duration out.
double Duration(const MovieSurvey& s) { return s.frameRate > 0 ? static_cast<double>(s.frames) / s.frameRate : NAN; }

// Keeps a missing text apart from an empty one: null for the first, an empty string for the
// second.
void TextField(JsonWriter& j, const char* key, const SurveyText& text) {
    j.Key(key);
    if (text.present) {
        j.String(text.bytes);
    } else {
        j.Null();
    }
}

// Writes the key as well as the object, so it can only be used inside an open object.
void Tally(JsonWriter& j, const char* key, const ChunkTally& t) {
    j.Key(key);
    j.BeginObject();
    j.Key("count");
    j.Uint(t.count);
    j.Key("bytes");
    j.Uint(t.bytes);
    j.EndObject();
}

// These names are values in the JSON report, so programs that read it depend on their spelling.
const char* RingSetByName(MovieSurvey::RingSetBy by) {
    return by == MovieSurvey::RingSetBy::FrameList ? "frameList"
           : by == MovieSurvey::RingSetBy::Header  ? "header"
                                                   : "smallestRing";
}

// The visible size of each track (of video tracks; unused for sound).
using VisibleSizes = std::vector<VisiblePicture>;

// Writes the fields in a fixed order. Values the movie does not give are written as null rather
// than left out, so a reader finds the same top-level keys for every movie. visible must have one
// entry per track, because it is read with the track's index.
std::string Json(const std::string& path, const MovieSurvey& s, const MovieIndexInfo& index,
                 const VisibleSizes& visible) {
    JsonWriter j;
    j.BeginObject();
    j.Key("file");
    j.String(path);
    j.Key("fileBytes");
    j.Uint(s.fileSize);
    TextField(j, "name", s.name);
    TextField(j, "info", s.info);
    j.Key("headerWord");
    j.Uint(s.headerWord);
    j.Key("frameRate");
    if (s.hasStd) {
        j.Float(s.frameRate);
    } else {
        j.Null();
    }
    j.Key("frames");
    j.Uint(s.frames);
    j.Key("durationSeconds");
    j.Number(Duration(s));
    j.Key("keyFrameCount");
    // Null means that no index could be had, which differs from a known index with a count of 0
    // and an empty list.
    if (index.known) {
        j.Uint(index.keyFrames.size());
    } else {
        j.Null();
    }
    j.Key("keyFrames");
    if (index.known) {
        j.BeginArray();
        for (uint32_t k : index.keyFrames) j.Uint(k);
        j.EndArray();
    } else {
        j.Null();
    }
    j.Key("tracks");
    j.BeginArray();
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        const SurveyTrack& t = s.tracks[i];
        j.BeginObject();
        j.Key("index");
        j.Uint(i);
        j.Key("kind");
        j.String(t.kind == TrackKindMask::Video ? "video" : "sound");
        j.Key("trackNumber");
        j.Uint(t.TrackNumber());
        TextField(j, "name", t.name);
        TextField(j, "info", t.info);
        if (t.kind == TrackKindMask::Video) {
            j.Key("width");
            // The header words are read by position, and their meaning depends on the kind: 7 and
            // 8 are width and height for video, but channels and sample rate for sound. Word 1
            // holds the sound coding and word 9 the bits per sample.
            j.Uint(t.header[7]);
            j.Key("height");
            j.Uint(t.header[8]);
            j.Key("visibleWidth");
            j.Uint(visible[i].width);
            j.Key("visibleHeight");
            j.Uint(visible[i].height);
        } else {
            j.Key("coding");
            j.String(CodingName(t.header[1]));
            j.Key("codingValue");
            // The number is given beside the name, since every coding other than 0 and 1 is called
            // unknown.
            j.Uint(t.header[1]);
            j.Key("channels");
            j.Uint(t.header[7]);
            j.Key("sampleRate");
            j.Uint(t.header[8]);
            j.Key("bitsPerSample");
            j.Uint(t.header[9]);
        }
        j.Key("header");
        j.BeginArray();
        // The raw words follow the named fields, so those that have no name here can be read too.
        for (uint32_t w : t.header) j.Uint(w);
        j.EndArray();
        j.Key("chunks");
        j.BeginObject();
        if (t.kind == TrackKindMask::Video) {
            Tally(j, "ifrm", t.ifrm);
            Tally(j, "pfrm", t.pfrm);
            Tally(j, "cfrm", t.cfrm);
        } else {
            Tally(j, "snd_", t.snd);
        }
        j.EndObject();
        if (t.kind == TrackKindMask::Video) {
            j.Key("gatheredFrames");
            j.Uint(t.completedPieceFrames);
        } else {
            j.Key("decodedSoundBytes");
            j.Uint(t.decodedSoundBytes);
        }
        j.EndObject();
    }
    j.EndArray();
    Tally(j, "unassignedChunks", s.unassigned);
    j.Key("largestFrameBytes");
    j.Uint(s.largestFrameBytes);
    j.Key("ring");
    j.BeginObject();
    j.Key("sectorBytes");
    j.Uint(kSectorBytes);
    j.Key("smallestSectors");
    // A ring size of 0 means that no ring plays the movie. neededSectors is still written and
    // tells how many sectors it would take.
    if (s.ringSectors == 0) {
        j.Null();
    } else {
        j.Uint(s.ringSectors);
    }
    j.Key("neededSectors");
    j.Uint(s.ringSectorsNeeded);
    j.Key("setBy");
    j.String(RingSetByName(s.ringSetBy));
    j.Key("setByFrameList");
    if (s.ringSetBy == MovieSurvey::RingSetBy::FrameList) {
        j.Uint(s.ringFrameList);
    } else {
        j.Null();
    }
    j.Key("defaultSectors");
    j.Uint(kDefaultRingSectors);
    j.Key("defaultPlays");
    // Has to agree with the sentence PrintText prints about the default ring. The test for 0
    // matters, because 0 would otherwise pass as smaller than the default.
    j.Bool(s.hasMovi && s.ringSectors != 0 && s.ringSectors <= kDefaultRingSectors);
    j.EndObject();
    j.Key("damaged");
    j.Bool(s.Damaged());
    j.Key("warnings");
    j.BeginArray();
    for (const std::string& w : s.warnings) j.String(w);
    j.EndArray();
    j.EndObject();
    return j.Text();
}

// Text for the terminal: printable bytes as they are, others as \xNN.
std::string Quoted(const SurveyText& text) {
    if (!text.present) return "(none)";
    std::string out = "\"";
    // Taken as unsigned, so that bytes from 0x80 up count as large values and pass through
    // unchanged; as signed ones they would be negative and get escaped. A newline comes out as
    // \x0a, and a backslash as \x5c so that it cannot be mistaken for the start of an escape.
    for (unsigned char c : text.bytes) {
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

void PrintTally(const char* tag, const ChunkTally& t) {
    printf("    %s: %s, %s\n", tag, Plural(t.count, "chunk").c_str(), Plural(t.bytes, "byte").c_str());
}

std::string RingText(const MovieSurvey& s) {
    // A sector counts as 2 KiB here, so 64 sectors are shown as 128 KiB.
    std::string text = s.ringSectors == 0
                           ? "none (needs " + std::to_string(s.ringSectorsNeeded) + " sectors)"
                           : std::to_string(s.ringSectors) + " sectors (" + std::to_string(s.ringSectors * 2) + " KiB)";
    if (s.ringSetBy == MovieSurvey::RingSetBy::FrameList) {
        text += ", set by frame list " + std::to_string(s.ringFrameList) + " (" + std::to_string(s.ringFrameListBytes) +
                " bytes)";
    } else if (s.ringSetBy == MovieSurvey::RingSetBy::Header) {
        text += ", set by the header";
    } else {
        text += ", the smallest the library accepts";
    }
    return text;
}

// "5 (0, 120, 240, 360, 480)", the first few listed.
std::string KeyFrameText(const MovieIndexInfo& index) {
    constexpr size_t kListed = 8;
    std::string text = std::to_string(index.keyFrames.size());
    // Without key frames the text is just 0, with no empty parentheses.
    if (index.keyFrames.empty()) return text;
    text += " (";
    for (size_t i = 0; i < index.keyFrames.size() && i < kListed; ++i)
        text += (i ? ", " : "") + std::to_string(index.keyFrames[i]);
    // Nine key frames print the first eight and then the dots; eight print in full. The count in
    // front is always the whole number.
    return text + (index.keyFrames.size() > kListed ? ", ...)" : ")");
}

// The text form of the same report. Unlike Json, it leaves out lines whose values are missing,
// such as the duration, the key frames or the warnings. visible is read by track index here as
// well.
void PrintText(const std::string& path, const MovieSurvey& s, const MovieIndexInfo& index,
               const VisibleSizes& visible) {
    printf("%s: %s\n", path.c_str(), Plural(s.fileSize, "byte").c_str());
    printf("  name: %s\n  info: %s\n", Quoted(s.name).c_str(), Quoted(s.info).c_str());
    if (s.hasStd) {
        printf("  frame rate: %g frames/s, header word 0x%08x\n", static_cast<double>(s.frameRate), s.headerWord);
    } else {
        printf("  frame rate: none (no std_ chunk)\n");
    }
    printf("  frames: %llu", static_cast<unsigned long long>(s.frames));  // a heading: no plural
    if (isfinite(Duration(s))) printf(" (%.2f s)", Duration(s));
    printf("\n");
    if (index.known) printf("  key frames: %s\n", KeyFrameText(index).c_str());
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        const SurveyTrack& t = s.tracks[i];
        if (t.kind == TrackKindMask::Video) {
            std::string size = std::to_string(t.header[7]) + "x" + std::to_string(t.header[8]);
            // The visible size is added only where it was cropped, while the JSON form gives it
            // for every video track.
            if (visible[i].cropped)
                size += " (visible " + std::to_string(visible[i].width) + "x" + std::to_string(visible[i].height) + ")";
            printf("  track %zu: video, number %u, %s, name %s, info %s\n", i, t.TrackNumber(), size.c_str(),
                   Quoted(t.name).c_str(), Quoted(t.info).c_str());
            PrintTally("ifrm", t.ifrm);
            PrintTally("pfrm", t.pfrm);
            PrintTally("cfrm", t.cfrm);
            printf("    P-frames gathered from cfrm pieces: %llu\n",
                   static_cast<unsigned long long>(t.completedPieceFrames));
        } else {
            printf("  track %zu: sound, number %u, %s (coding %u), %s, %u Hz, %u bits, name %s, info %s\n", i,
                   t.TrackNumber(), CodingName(t.header[1]), t.header[1], Plural(t.header[7], "channel").c_str(),
                   t.header[8], t.header[9], Quoted(t.name).c_str(), Quoted(t.info).c_str());
            PrintTally("snd_", t.snd);
            printf("    decoded sound: %s\n", Plural(t.decodedSoundBytes, "byte").c_str());
        }
    }
    printf("  largest frame list: %s\n", Plural(s.largestFrameBytes, "byte").c_str());
    // Without a movi part there is nothing to stream, so no ring is mentioned.
    if (s.hasMovi) {
        printf(
            "  streaming from disk: smallest ring %s, with the reader thread and with synchronous reading; the "
            "default ring of %u sectors %s\n",
            RingText(s).c_str(), kDefaultRingSectors,
            s.ringSectors != 0 && s.ringSectors <= kDefaultRingSectors ? "plays it" : "does not play it");
    }
    if (!s.warnings.empty()) {
        printf("  warnings:\n");
        for (const std::string& w : s.warnings) printf("    %s\n", w.c_str());
    }
}

}  // namespace

const OptionDefinition kInfoOptions[] = {
    {"--json", nullptr, nullptr, "print the report as one JSON object (its fields: docs/qobz-tool.md)",
     Completion::None},
};

const CommandDefinition kInfoCommand{
    "info",
    "MOVIE",
    "What the movie holds (its tracks, frames, duration, key frames and chunks), what is wrong with it, and\n"
    "the smallest ring that streams it from disk.",
    kInfoOptions,
    sizeof kInfoOptions / sizeof kInfoOptions[0],
    "Exit status: 0 fine, 1 not a playable movie (the report is still printed when the file is one), 2 wrong\n"
    "command line, 3 the movie is damaged (cut off).\n",
};

// Prints the report first and the verdict afterwards, so a movie that cannot be played is still
// described. Only a file that cannot be read as a movie ends without a report.
int RunInfo(int argc, char** argv) {
    std::vector<ParsedOption> options;
    std::vector<std::string> operands;
    if (const int answered = ParseOrAnswer(kInfoCommand, argc, argv, options, operands); answered != kGoOn)
        return answered;
    // Any option at all counts as --json, so a second option in kInfoOptions would need a check by
    // name here.
    const bool json = !options.empty();  // --json is the only option
    if (operands.size() != 1) {
        PrintError(std::string("info: ") + (operands.empty() ? "which movie?" : "one movie at a time") +
                   " usage: " + UsageLine(kInfoCommand));
        return kExitUsage;
    }
    const std::string& path = operands[0];
    std::vector<uint8_t> bytes;
    MovieSurvey survey;
    std::string problem;
    const MovieVerdict verdict = LoadMovie(path, bytes, survey, problem);
    // The survey is not used after this verdict; the message in problem is all there is to show.
    if (verdict == MovieVerdict::Unreadable) {
        PrintError(problem);
        return kExitError;
    }
    // The restart points as the library's index finds them, for a movie it opens.
    const MovieIndexInfo index = verdict == MovieVerdict::NotPlayable ? MovieIndexInfo() : ReadMovieIndex(bytes);
    // One entry per track, so that a track's index works for both lists. Entries of sound tracks
    // keep their defaults and are not read.
    VisibleSizes visible(survey.tracks.size());
    for (size_t i = 0; i < survey.tracks.size(); ++i) {
        const SurveyTrack& t = survey.tracks[i];
        if (t.kind != TrackKindMask::Video) continue;
        visible[i] = VisiblePictureOf(t.info.bytes.data(), t.info.bytes.size(), t.header[7], t.header[8]);
        // Added before either form is printed, so that the warning appears in both.
        if (visible[i].rejected) survey.warnings.push_back(RejectedVisibleSizeWarning(i, t.header[7], t.header[8]));
    }
    if (json) {
        fputs(Json(path, survey, index, visible).c_str(), stdout);
    } else {
        PrintText(path, survey, index, visible);
    }
    // Output is buffered, so a full disk or a closed pipe may only show here. Without this check a
    // cut-off report would end with a status that says nothing about it.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        PrintError("info: cannot write the report");
        return kExitError;
    }
    // A damaged movie gets a warning and an unplayable one an error, and both reports are complete
    // by then.
    if (verdict == MovieVerdict::NotPlayable) PrintError(problem);
    if (verdict == MovieVerdict::Damaged) PrintWarning(problem);
    return ExitStatusFor(verdict);
}

}  // namespace qb::tool
