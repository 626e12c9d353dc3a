// zplpreview: pictures of the labels a ZPL II printer stream prints.
//
//   zplpreview [-o DIR] [--dpi N] [--check] [FILE]
//
// Reads the stream from FILE or standard input and writes one PNG per
// printing format, label-1.png, label-2.png, ... in print order, into DIR;
// a format printed several times (^PQ) gives one picture named after the
// first and last label it prints, label-2-4.png. --check writes no pictures
// and lists the labels and the job's printer settings instead.
//
// Exit status: 0 when the stream is sound, 1 when it has faults (every label
// that could be drawn still is), 2 for a usage, input or output failure.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "label_render.h"
#include "png_writer.h"
#include "zpl_stream.h"

namespace {

constexpr std::size_t kMaxInput = std::size_t{1} << 30;
constexpr int kExitFaults = 1;
constexpr int kExitFailure = 2;

const char kUsage[] =
    "Usage: zplpreview [-o DIR] [--dpi N] [--check] [FILE]\n"
    "Writes a PNG picture of every label that the ZPL II printer stream FILE\n"
    "(standard input when FILE is missing or \"-\") prints, as the printer would\n"
    "print it: label-1.png, label-2.png, ... in print order. A format printed\n"
    "several times gives one picture, named after its first and last label\n"
    "(label-2-4.png). Each picture's path is written to standard output.\n"
    "\n"
    "  -o DIR      write the pictures into DIR (default: the current directory)\n"
    "  --dpi N     the printer's resolution, stored in the pictures (default 203)\n"
    "  --check     write no pictures; list the labels, their sizes and the job's\n"
    "              printer settings\n"
    "  --help      show this help\n"
    "\n"
    "Faults in the stream are reported on standard error with the command and\n"
    "its byte offset. Exit status: 0 sound stream, 1 faults found (the labels\n"
    "that could be drawn are still written), 2 usage, input or output failure.\n";

struct options {
    std::string dir = ".";
    unsigned dpi = 203;
    bool check = false;
    std::string file = "-";
};

bool parseArgs(int argc, char** argv, options* opt, int* status) {
    bool haveFile = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            *status = 0;
            return false;
        }
        if (a == "--check") {
            opt->check = true;
        } else if ((a == "-o" || a == "--dpi") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "-o") {
                opt->dir = value.empty() ? "." : value;
                continue;
            }
            char* end = nullptr;
            const unsigned long dpi = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || dpi < 1 || dpi > 10000) {
                std::fprintf(stderr, "zplpreview: --dpi takes 1 to 10000, not \"%s\"\n",
                             value.c_str());
                *status = kExitFailure;
                return false;
            }
            opt->dpi = static_cast<unsigned>(dpi);
        } else if ((a.empty() || a[0] != '-' || a == "-") && !haveFile) {
            opt->file = a;
            haveFile = true;
        } else {
            std::fprintf(stderr, "zplpreview: unexpected argument \"%s\"\n%s", a.c_str(), kUsage);
            *status = kExitFailure;
            return false;
        }
    }
    return true;
}

bool readInput(const std::string& path, std::vector<uint8_t>* data) {
    std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "zplpreview: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
        if (n == 0) {
            break;
        }
        if (data->size() + n > kMaxInput) {
            std::fprintf(stderr, "zplpreview: %s is larger than %zu bytes\n", path.c_str(),
                         kMaxInput);
            ok = false;
            break;
        }
        data->insert(data->end(), chunk, chunk + n);
    }
    if (ok && std::ferror(in) != 0) {
        std::fprintf(stderr, "zplpreview: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ok = false;
    }
    if (in != stdin) {
        std::fclose(in);
    }
    return ok;
}

std::string labelNumbers(unsigned long long first, unsigned long long last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

void printLabel(const zplpreview::label& lbl, const std::string& numbers, unsigned dpi) {
    std::printf("label %s: %u x %u dots (%.2f x %.2f in at %u dpi)", numbers.c_str(), lbl.width,
                lbl.height, lbl.width / static_cast<double>(dpi),
                lbl.height / static_cast<double>(dpi), dpi);
    if (lbl.quantity > 1) {
        std::printf(", printed %u times", lbl.quantity);
    }
    if (lbl.hasUndrawnFields) {
        std::printf(", with fields the preview does not draw");
    }
    std::printf("\n");
}

std::string letter(const std::optional<char>& c, const char* const* table, std::size_t n) {
    if (!c) {
        return "printer setting (not sent)";
    }
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        if (*c == table[i][0]) {
            return table[i + 1];
        }
    }
    return std::string("unknown (\"") + *c + "\")";
}

std::string dots(const std::optional<int32_t>& v) {
    return v ? std::to_string(*v) + " dots" : "printer setting (not sent)";
}

void printSettings(const zplpreview::printerSettings& s) {
    static const char* const kMediaType[] = {"T", "thermal transfer (ribbon)", "D",
                                             "direct thermal"};
    static const char* const kTracking[] = {"N", "continuous media",
                                            "W", "gap or notch between labels",
                                            "Y", "gap or notch between labels",
                                            "M", "black mark"};
    static const char* const kMode[] = {"T", "tear-off", "R", "rewind", "P", "peel-off",
                                        "C", "cutter",   "K", "kiosk",  "A", "applicator"};
    static const char* const kOrientation[] = {"N", "normal", "I", "rotated 180 degrees"};
    static const char* const kOnOff[] = {"Y", "on", "N", "off"};
    std::printf("darkness: %s\n",
                s.darkness ? std::to_string(*s.darkness).c_str() : "printer setting (not sent)");
    std::printf("print speed: %s\n", s.printSpeed
                                         ? (std::to_string(*s.printSpeed) + " in/s").c_str()
                                         : "printer setting (not sent)");
    std::printf("media type: %s\n", letter(s.mediaType, kMediaType, 4).c_str());
    std::printf("media tracking: %s\n", letter(s.mediaTracking, kTracking, 8).c_str());
    std::printf("print mode: %s\n", letter(s.printMode, kMode, 12).c_str());
    std::printf("tear-off adjustment: %s\n", dots(s.tearOff).c_str());
    std::printf("label top: %s\n", dots(s.labelTop).c_str());
    std::printf("label shift: %s\n", dots(s.labelShift).c_str());
    std::printf("label home: %s\n", s.labelHome ? (std::to_string(s.labelHome->first) + "," +
                                                   std::to_string(s.labelHome->second) + " dots")
                                                      .c_str()
                                                : "printer setting (not sent)");
    std::printf("orientation: %s\n", letter(s.orientation, kOrientation, 4).c_str());
    std::printf("mirror: %s\n", letter(s.mirror, kOnOff, 4).c_str());
    std::printf("saved as power-on settings: %s\n", s.saved ? "yes" : "no");
}

void printDiagnostics(const zplpreview::streamParser& parser) {
    for (const zplpreview::diagnostic& d : parser.diagnostics()) {
        const char* level = d.level == zplpreview::severity::error ? "error" : "note";
        if (d.command.empty()) {
            std::fprintf(stderr, "zplpreview: %s: at byte %zu: %s\n", level, d.offset,
                         d.message.c_str());
        } else {
            std::fprintf(stderr, "zplpreview: %s: %s at byte %zu: %s\n", level, d.command.c_str(),
                         d.offset, d.message.c_str());
        }
    }
    if (parser.droppedDiagnostics() != 0) {
        std::fprintf(stderr, "zplpreview: %zu further messages not shown\n",
                     parser.droppedDiagnostics());
    }
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    int status = 0;
    if (!parseArgs(argc, argv, &opt, &status)) {
        return status;
    }
    std::vector<uint8_t> data;
    if (!readInput(opt.file, &data)) {
        return kExitFailure;
    }

    zplpreview::streamParser parser(data.data(), data.size());
    zplpreview::label lbl;
    unsigned long long printed = 0;
    unsigned formats = 0;
    bool writeFailed = false;
    while (!writeFailed && parser.nextLabel(lbl)) {
        const std::string numbers = labelNumbers(printed + 1, printed + lbl.quantity);
        printed += lbl.quantity;
        formats++;
        if (opt.check) {
            printLabel(lbl, numbers, opt.dpi);
            continue;
        }
        const std::string path =
            opt.dir + (opt.dir.back() == '/' ? "" : "/") + "label-" + numbers + ".png";
        std::string error;
        try {
            if (!zplpreview::writePng(path, zplpreview::renderLabel(lbl), opt.dpi, &error)) {
                std::fprintf(stderr, "zplpreview: cannot write %s: %s\n", path.c_str(),
                             error.c_str());
                writeFailed = true;
                continue;
            }
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "zplpreview: out of memory drawing label %s (%u x %u dots)\n",
                         numbers.c_str(), lbl.width, lbl.height);
            writeFailed = true;
            continue;
        }
        std::printf("%s\n", path.c_str());
    }
    if (opt.check) {
        std::printf("labels: %llu, from %u format%s\n", printed, formats, formats == 1 ? "" : "s");
        printSettings(parser.settings());
    }
    printDiagnostics(parser);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "zplpreview: cannot write to standard output\n");
        return kExitFailure;
    }
    if (writeFailed) {
        return kExitFailure;
    }
    return parser.hasErrors() ? kExitFaults : 0;
}
