/*
 * Fills an Options from the argument vector in one pass from left to right, then checks what only
 * the whole line can decide. An argument is an input or an option, and an option's value may be
 * attached to it or be the next argument; one lambda fetches it either way. The first error stops
 * the parsing with 2 and a message, and *o may then be partly filled. DefaultOutput supplies the
 * output name where no -o was given.
 */
#include "options.h"

#include <cstdlib>

#include "platform.h"
#include "time_value.h"

namespace mpadec {

const char kUsage[] =
    "usage: mpadec [options] INPUT...\n"
    "Decodes MPEG audio files (MPEG-1, MPEG-2, MPEG-2.5; Layer I, II or III) to WAV,\n"
    "16-bit with the stream's own channels unless told otherwise.\n"
    "Each INPUT is written to INPUT with .wav in place of its extension; '-' reads\n"
    "standard input (and writes standard output unless -o is given).\n"
    "\n"
    "  -o, --output FILE  write to FILE ('-' is standard output); one INPUT only\n"
    "      --float        write 32-bit float samples (full scale 1.0, not clipped)\n"
    "      --bits N       write N-bit integer samples: 16 (the default), 24 or 32\n"
    "      --raw          write the samples headerless, interleaved, little-endian\n"
    "      --mono         write one channel, a stereo frame's two mixed\n"
    "      --stereo       write two channels, a mono frame's one twice\n"
    "      --null         decode but write nothing (to time the decoding alone)\n"
    "      --start TIME   begin at TIME, exact to the sample: seconds (83.5) or\n"
    "                     [h:]m:s with a fraction (1:23.5, 1:02:03.25)\n"
    "      --duration TIME\n"
    "                     write TIME of audio at most (the same forms)\n"
    "      --no-gapless   keep every decoded sample; by default each LAME tag's\n"
    "                     encoder delay and padding are cut off\n"
    "      --strict       stop at the first damaged frame (exit status 1); by default\n"
    "                     it is reported, replaced by silence and decoding goes on\n"
    "  -j, --jobs N       decode up to N files at once, or one file (not a pipe) in\n"
    "                     N ranges at once, the same bytes (default 1; 0: one per CPU)\n"
    "      --info         print format, length, bit rate, encoder delay and padding\n"
    "                     and tag text; decode nothing\n"
    "  -q, --quiet        no progress line and no summary; only errors, damage and\n"
    "                     format changes\n"
    "  -h, --help         show this help\n"
    "  --                 end of options (an INPUT after it may start with '-')\n"
    "\n"
    "A stream that changes between mono and stereo is one file: stereo where any part\n"
    "is (read from a file and written to one), else with its first part's channels.\n"
    "A progress line is shown on standard error when it is a terminal.\n"
    "Exit status: 0 success, 1 a file failed, 2 usage error.\n";

namespace {

// Accepts one to six decimal digits and nothing else, so signs and spaces are refused and the
// value, at most 999999, cannot overflow an int. *out is left alone on failure.
bool ParseCount(const std::string &text, int *out) {
    if (text.empty() || text.size() > 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    *out = std::atoi(text.c_str());
    return true;
}

} // namespace

std::string DefaultOutput(const std::string &input) {
    if (input == "-")
        return "-";
    const size_t slash = input.find_last_of(kPathSeparators);
    const size_t dot = input.find_last_of('.');
    // The dot must belong to the file name, not to a directory: 'music.d/song' becomes
    // 'music.d/song.wav'. A dot right after the slash starts a name and is no extension, so
    // 'dir/.take' becomes 'dir/.take.wav'.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return input.substr(0, dot) + ".wav";
    return input + ".wav";
}

int ParseOptions(int argc, char **argv, Options *o, std::string *error) {
    bool optionsEnded = false;
    bool isFloat = false;
    std::string bits;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone '-' is an input, standard input, and so is an empty argument; after '--'
        // everything is.
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            o->inputs.push_back(a);
            continue;
        }
        // --name=value is --name value.
        std::string value;
        bool hasValue = false;
        const size_t eq = a.find('=');
        // Only the first '=' splits, so a value may contain more of them: '--output=a=b.wav' gives
        // 'a=b.wav'. An argument with a single dash is not split here.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasValue = true;
        } else if (a.size() > 2 && a[1] != '-' && (a[1] == 'j' || a[1] == 'o')) {
            value = a.substr(2);  // -j4, -ofile
            a = a.substr(0, 2);
            hasValue = true;
        }
        // Fetches the value of the current option, attached or from the next argument. In the
        // second case it moves i on, so that the loop does not take the value for an argument of
        // its own. The next argument is not examined, which is what lets '-o -' name standard
        // output.
        auto takeValue = [&](std::string *out) {
            if (hasValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const bool takesValue = a == "-o" || a == "--output" || a == "-j" || a == "--jobs" || a == "--start" ||
                                a == "--duration" || a == "--bits";
        // Without this test '--quiet=1' would be taken as '--quiet' and its value silently
        // dropped.
        if (hasValue && !takesValue) {
            *error = "option '" + a + "' takes no value";
            return 2;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            // Parsing goes on after this, so a wrong option later on the line is still an error.
            o->help = true;
        } else if (a == "-o" || a == "--output") {
            if (!takeValue(&o->output))
                return 2;
            // Reached by '--output=' or an empty argument. An empty o->output means that no -o was
            // given, so it cannot stand for a name.
            if (o->output.empty()) {
                *error = a + " needs a file name";
                return 2;
            }
        } else if (a == "-j" || a == "--jobs") {
            std::string n;
            if (!takeValue(&n))
                return 2;
            if (!ParseCount(n, &o->jobs)) {
                *error = "bad job count '" + n + "'";
                return 2;
            }
        } else if (a == "--start" || a == "--duration") {
            std::string text, why;
            if (!takeValue(&text))
                return 2;
            TimeValue t;
            if (!ParseTime(text, &t, &why)) {
                *error = "bad " + a + " time '" + text + "' (" + why + ")";
                return 2;
            }
            (a == "--start" ? o->decode.start : o->decode.duration) = t;
        } else if (a == "--bits") {
            std::string n;
            if (!takeValue(&n))
                return 2;
            if (n != "16" && n != "24" && n != "32") {
                *error = "bad --bits '" + n + "' (16, 24 or 32)";
                return 2;
            }
            // Kept as text until the loop ends: an empty string records that --bits was not given,
            // which differs from an explicit 16 when --float is present.
            bits = n;
        } else if (a == "--float") {
            isFloat = true;
        } else if (a == "--raw") {
            o->decode.raw = true;
        } else if (a == "--mono" || a == "--stereo") {
            const int channels = a == "--mono" ? 1 : 2;
            // Repeating the same option is harmless; only the other one after it is refused, since
            // 0 means that neither was seen.
            if (o->decode.channels != 0 && o->decode.channels != channels) {
                *error = "--mono and --stereo exclude each other";
                return 2;
            }
            o->decode.channels = channels;
        } else if (a == "--null") {
            o->decode.null = true;
        } else if (a == "--no-gapless") {
            o->decode.gapless = false;
        } else if (a == "--strict") {
            o->decode.strict = true;
        } else if (a == "--info") {
            o->info = true;
        } else if (a == "-q" || a == "--quiet") {
            o->quiet = true;
        } else {
            *error = "unknown option '" + a + "'";
            return 2;
        }
    }
    // Help needs no input, so it returns ahead of the checks on the whole line.
    if (o->help)
        return 0;
    // Checked after the loop so that the order of the two options does not matter. Even '--float
    // --bits 32' is refused, because --bits 32 means integers.
    if (isFloat && !bits.empty()) {
        *error = "--float and --bits exclude each other (--float is 32-bit float)";
        return 2;
    }
    o->decode.type = isFloat         ? OutputType::kFloat
                     : bits == "24" ? OutputType::kInt24
                     : bits == "32" ? OutputType::kInt32
                                    : OutputType::kInt16;
    if (o->inputs.empty()) {
        *error = "no input file";
        return 2;
    }
    // Several inputs would otherwise all be sent to the one named file.
    if (!o->output.empty() && o->inputs.size() > 1) {
        *error = "-o names one output, but " + std::to_string(o->inputs.size()) +
                 " inputs were given (each INPUT goes to INPUT with .wav)";
        return 2;
    }
    return 0;
}

} // namespace mpadec
