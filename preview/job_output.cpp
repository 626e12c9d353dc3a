/*
 * Turns a printer stream into pictures and a text report. processStream pulls labels from a
 * streamParser one at a time, gives them consecutive print numbers, lists them, feeds them to the
 * pause tally and, when asked, renders and writes one PNG per format. Settings and diagnostics are
 * taken from the parser after that loop, as they concern the stream and not one label. A picture
 * that fails ends the loop, but the report is still completed with what was counted until then.
 */
#include "job_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include "label_render.h"
#include "png_writer.h"

namespace zplpreview {

namespace {

// Pause positions listed by number before the rest are only counted.
constexpr std::size_t kPausesShown = 8;

// The attribute has the compiler check the arguments against the format, with `out` as parameter
// 1. One call adds at most 511 bytes; longer text is cut there.
__attribute__((format(printf, 2, 3))) void appendf(std::string* out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length the full text would have had: a 600-byte line gives n = 600
        // while the buffer holds 511 bytes and the terminator. Without the min, append would read
        // past the buffer. A negative n, a failed conversion, adds nothing.
        out->append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    }
}

std::string notSent() {
    return "printer setting (not sent)";
}

// `table` alternates a one-letter code with its text, and n counts both, so two codes make n = 4;
// a caller that adds a pair must raise its number by 2. A letter outside the table is shown as it
// came.
std::string letter(const std::optional<char>& c, const char* const* table, std::size_t n) {
    if (!c) {
        return notSent();
    }
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        if (*c == table[i][0]) {
            return table[i + 1];
        }
    }
    return std::string("unknown (\"") + *c + "\")";
}

std::string dots(const std::optional<int32_t>& v) {
    return v ? std::to_string(*v) + " dots" : notSent();
}

void listLabel(std::string* out, const label& lbl, const std::string& numbers, unsigned dpi) {
    // The cast keeps the division from being an integer one: 812 dots at 203 dpi read as 4.00 in.
    appendf(out, "label %s: %u x %u dots (%.2f x %.2f in at %u dpi)", numbers.c_str(), lbl.width,
            lbl.height, lbl.width / static_cast<double>(dpi), lbl.height / static_cast<double>(dpi),
            dpi);
    if (lbl.quantity > 1) {
        appendf(out, ", printed %u times", lbl.quantity);
    }
    if (lbl.hasUndrawnFields) {
        out->append(", with fields the preview does not draw");
    }
    if (!lbl.drawn) {
        out->append(", not drawn (beyond the drawing the stream may ask for)");
    }
    out->append("\n");
}

// Where the printer pauses: after the labels the formats' ^PQ counts and
// ^PP commands name, gathered format by format in print order.
class pauses {
   public:
    // `first` is the print number of the format's first label, so its labels run from first to
    // first - 1 + q, and formats must be added in print order. With first = 4, q = 5 and every = 2
    // the count pauses after labels 5 and 7; pauseAfter adds label 8.
    void add(const label& lbl, unsigned long long first) {
        const unsigned long long q = lbl.quantity;
        const unsigned long long every = lbl.pauseEvery;
        // A zero `every` means no pause by count, and must be tested before it divides.
        const unsigned long long byCount = every != 0 ? q / every : 0;
        for (unsigned long long k = 1; k <= byCount && shown_.size() < kPausesShown; k++) {
            shown_.push_back(first - 1 + k * every);
        }
        // A count that divides the quantity already pauses after the last label, so pauseAfter
        // must not add that pause again: q = 4 with every = 2 gives two pauses, not three.
        const bool atEnd = lbl.pauseAfter && (every == 0 || q % every != 0);
        if (atEnd && shown_.size() < kPausesShown) {
            shown_.push_back(first - 1 + q);
        }
        // Counts the pauses beyond kPausesShown too, so that describe can tell how many it leaves
        // out.
        count_ += byCount + (atEnd ? 1 : 0);
        // Both flags start true, and a single format that does not fit clears them for the rest of
        // the job.
        everyByCount_ = everyByCount_ && every == 1;
        everyLabel_ = everyLabel_ && (every == 1 || (q == 1 && lbl.pauseAfter));
        // When neither branch applies, this format has no pause and last_ keeps the value of an
        // earlier one.
        if (atEnd || (every != 0 && q % every == 0)) {
            last_ = first - 1 + q;
        } else if (byCount != 0) {
            last_ = first - 1 + byCount * every;
        }
        labels_ = first - 1 + q;
    }

    std::string describe() const {
        if (count_ == 0) {
            return "no pause";
        }
        // A job of one label that pauses only through pauseAfter is left to the next test, which
        // words it as a pause after the job; with every = 1 the same label is worded here.
        if (everyLabel_ && (labels_ > 1 || everyByCount_)) {
            return "after every label";
        }
        if (count_ == 1 && last_ == labels_) {
            return "after the last label (after the job)";
        }
        std::string s = count_ == 1 ? "after label " : "after labels ";
        for (std::size_t i = 0; i < shown_.size(); i++) {
            s += (i == 0 ? "" : ", ") + std::to_string(shown_[i]);
        }
        // With 11 pauses the text names eight and ends in "and 3 more".
        if (count_ > shown_.size()) {
            s += " and " + std::to_string(count_ - shown_.size()) + " more";
        }
        return s;
    }

   private:
    unsigned long long count_ = 0;
    unsigned long long labels_ = 0;
    unsigned long long last_ = 0;  // the last label after which it pauses
    // Still true when no label was added, so describe has to test count_ first.
    bool everyLabel_ = true;
    bool everyByCount_ = true;  // every format pauses after each label by its ^PQ
    std::vector<unsigned long long> shown_;
};

std::string hostQueries(const printerSettings& s) {
    if (s.hostQueries.empty()) {
        return "none";
    }
    std::string out;
    for (const auto& [name, count] : s.hostQueries) {
        out += (out.empty() ? "" : ", ") + name + " " +
               (count == 1 ? std::string("once") : std::to_string(count) + " times");
    }
    return out;
}

void listSettings(std::string* out, const printerSettings& s, const pauses& p,
                  const outputOptions& opt) {
    static const char* const kMediaType[] = {"T", "thermal transfer (ribbon)", "D",
                                             "direct thermal"};
    static const char* const kTracking[] = {"N", "continuous media",
                                            "W", "gap or notch between labels",
                                            "Y", "gap or notch between labels",
                                            "M", "black mark"};
    static const char* const kMode[] = {"T", "tear-off", "R", "rewind",     "P", "peel-off",
                                        "C", "cutter",   "D", "delayed cut", "K", "kiosk",
                                        "A", "applicator"};
    static const char* const kOrientation[] = {"N", "normal", "I", "rotated 180 degrees"};
    static const char* const kOnOff[] = {"Y", "on", "N", "off"};
    // The strings here and below are temporaries that live until the end of the statement, so
    // their c_str() is valid only while appendf runs.
    appendf(out, "darkness: %s\n", s.darkness ? std::to_string(*s.darkness).c_str() : notSent().c_str());
    appendf(out, "print speed: %s\n",
            s.printSpeed ? (std::to_string(*s.printSpeed) + " in/s").c_str() : notSent().c_str());
    // The last argument is the number of table entries, letters and texts together, and has to
    // follow a change to the table.
    appendf(out, "media type: %s\n", letter(s.mediaType, kMediaType, 4).c_str());
    appendf(out, "media tracking: %s\n", letter(s.mediaTracking, kTracking, 8).c_str());
    appendf(out, "print mode: %s\n", letter(s.printMode, kMode, 14).c_str());
    appendf(out, "tear-off adjustment: %s\n", dots(s.tearOff).c_str());
    appendf(out, "label top: %s\n", dots(s.labelTop).c_str());
    appendf(out, "label shift: %s\n", dots(s.labelShift).c_str());
    appendf(out, "label home: %s\n",
            s.labelHome ? (std::to_string(s.labelHome->first) + "," +
                           std::to_string(s.labelHome->second) + " dots")
                              .c_str()
                        : notSent().c_str());
    appendf(out, "orientation: %s\n", letter(s.orientation, kOrientation, 4).c_str());
    appendf(out, "mirror: %s\n", letter(s.mirror, kOnOff, 4).c_str());
    appendf(out, "saved as power-on settings: %s\n", s.saved ? "yes" : "no");
    appendf(out, "pause: %s\n", p.describe().c_str());
    appendf(out, "resolution: %u dpi (%s)\n", opt.dpi,
            opt.dpiGiven ? "given with --dpi"
                         : "assumed: a printer stream does not say; --dpi sets it");
    appendf(out, "host queries: %s\n", hostQueries(s).c_str());
}

std::vector<std::string> diagnosticLines(const streamParser& parser) {
    std::vector<std::string> lines;
    for (const diagnostic& d : parser.diagnostics()) {
        std::string line = d.level == severity::error ? "error: " : "note: ";
        if (!d.command.empty()) {
            line += d.command + " ";
        }
        line += "at byte " + std::to_string(d.offset) + ": " + d.message;
        lines.push_back(std::move(line));
    }
    // The parser's list may be incomplete; this closing line accounts for the messages it counted
    // but did not keep.
    if (parser.droppedDiagnostics() != 0) {
        lines.push_back(std::to_string(parser.droppedDiagnostics()) + " further messages not shown");
    }
    return lines;
}

}  // namespace

std::string pictureName(unsigned long long first, unsigned long long last) {
    return "label-" +
           (first == last ? std::to_string(first)
                          : std::to_string(first) + "-" + std::to_string(last)) +
           ".png";
}

jobResult processStream(const uint8_t* data, std::size_t size, const outputOptions& opt,
                        const std::function<void(const std::string&)>& onPicture) {
    jobResult result;
    streamParser parser(data, size, opt.lim);
    label lbl;
    pauses pause;
    // An empty directory has to become "." before dir.back() is called, which is undefined on an
    // empty string. The prefix is joined as it stands, with no separator after it.
    const std::string dir = opt.dir.empty() ? "." : opt.dir;
    const std::string base = dir + (dir.back() == '/' ? "" : "/") + opt.prefix;
    while (!result.failed && parser.nextLabel(lbl)) {
        // Copies take numbers of their own: after one label, a format with quantity 3 gets first =
        // 2 and raises the total to 4, so it is listed as "2-4" and its one picture is
        // label-2-4.png.
        const unsigned long long first = result.labels + 1;
        result.labels += lbl.quantity;
        result.formats++;
        pause.add(lbl, first);
        const std::string numbers = first == result.labels
                                        ? std::to_string(first)
                                        : std::to_string(first) + "-" +
                                              std::to_string(result.labels);
        listLabel(&result.listing, lbl, numbers, opt.dpi);
        // Such a label has been numbered, listed and added to the pauses by now, so the pictures
        // that follow keep their true print numbers.
        if (!opt.pictures || !lbl.drawn) {
            continue;
        }
        const std::string path = base + pictureName(first, result.labels);
        std::string error;
        // Memory can run out in drawing or in writing; both are reported as a failed picture, and
        // the report is still returned.
        try {
            if (!writePng(path, renderLabel(lbl), opt.dpi, &error)) {
                std::string message = "cannot write " + path;
                message.append(": ").append(error);
                result.messages.push_back(std::move(message));
                // `continue` goes back to the loop's condition, which sees `failed` and asks the
                // parser for no further label.
                result.failed = true;
                continue;
            }
        } catch (const std::bad_alloc&) {
            result.messages.push_back("out of memory drawing label " + numbers + " (" +
                                      std::to_string(lbl.width) + " x " +
                                      std::to_string(lbl.height) + " dots)");
            result.failed = true;
            continue;
        }
        // Reached only after a successful write, so neither the list nor the callback names a
        // picture that failed.
        result.pictures.push_back(path);
        if (onPicture) {
            onPicture(path);
        }
    }
    appendf(&result.listing, "labels: %llu, from %u format%s\n", result.labels, result.formats,
            result.formats == 1 ? "" : "s");
    listSettings(&result.listing, parser.settings(), pause, opt);
    for (std::string& line : diagnosticLines(parser)) {
        result.messages.push_back(std::move(line));
    }
    // Kept apart from `failed`: a stream with errors can still have had its pictures written.
    result.faults = parser.hasErrors();
    return result;
}

}  // namespace zplpreview
