/*
 * Judges a printer stream and gathers every complaint in one streamVerdict. verifyStream always
 * has the preview parser read the stream first, comparing its labels with the expected ones and
 * turning its errors into faults. If the expectation asks for it, a walk then takes the same bytes
 * apart as jobs and pages, moving one position forward piece by piece. The last checks count the
 * save command and append a probe format to see whether a graphic is still stored. The passes
 * share nothing but the verdict, so their faults stand in that order.
 */
#include "stream_verifier.h"

#include <string_view>

#include "grf_reference.h"
#include "zpl_stream.h"

namespace testsupport {

// The literal is split after the hex escape because C is a hex digit: joined up, the escape would
// run on into the CT and no longer mean the single byte 0x10.
const char* const kPrefixReset =
    "\x10"
    "CT~~CD,~CC^~CT~";

namespace {

// Ends with the comma after the name, so that number() starts right at the total byte count.
constexpr std::string_view kDownload{"~DG000.GRF,"};
constexpr std::string_view kAbort{"~DN"};
// Compared byte for byte by deleteFormat(), so a format that deletes the graphic in other words
// counts as missing.
constexpr std::string_view kDeleteFormat{"^XA^ID000.GRF^FS^XZ"};
// Wanted in every print format, even when no labels are given to check the geometry against.
constexpr std::string_view kRecall{"^XG000.GRF,1,1"};
// The walk through the layout stops after this many faults.
constexpr std::size_t kMostFaults = 20;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is in "aaa"
// twice.
std::size_t countOf(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) {
        n++;
    }
    return n;
}

// The parser's reading: every label against the expected one, the faults it
// found, the downloads aborted.
void readAsPrinter(const std::string& stream, const streamExpectation& e, streamVerdict& v) {
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label lbl;
    std::size_t n = 0;
    while (parser.nextLabel(lbl)) {
        n++;
        // Without expected labels the loop still runs to the end, because the label count and the
        // diagnostics need the whole stream parsed.
        if (!e.labels) {
            continue;
        }
        const std::string which = "label " + std::to_string(n);
        if (n > e.labels->size()) {
            v.faults.push_back(which + " at byte " + std::to_string(lbl.offset) +
                               " is one too many");
            // Goes on instead of stopping, so that v.labels is the full count and each surplus
            // label is named.
            continue;
        }
        const expectedLabel& want = (*e.labels)[n - 1];
        const std::size_t fields = want.inverseBox ? 2 : 1;
        // The field count is tested before fields[0] and fields[1] are touched; the short circuit
        // keeps a label with too few fields from being indexed past its end.
        if (lbl.width != want.width || lbl.height != want.height || lbl.fields.size() != fields ||
            !lbl.fields[0].image ||
            (want.inverseBox && (lbl.fields[1].kind != zplpreview::fieldKind::box ||
                                 !lbl.fields[1].reverse))) {
            v.faults.push_back(which + " is not a " + std::to_string(want.width) + " x " +
                               std::to_string(want.height) + " graphic" +
                               (want.inverseBox ? " under a reverse box" : ""));
        } else if (!want.bitmap.empty() && lbl.fields[0].image->bits != want.bitmap) {
            // Reached only when the expected bitmap is known; an empty one stands for "size only"
            // and lets any dots pass.
            v.faults.push_back(which + " is not its raster page");
        }
    }
    v.labels = n;
    // Only a shortage is reported here, since the loop has already reported each surplus label.
    if (e.labels && n < e.labels->size()) {
        v.faults.push_back(std::to_string(n) + " labels of " + std::to_string(e.labels->size()));
    }
    std::size_t listed = 0;
    for (const zplpreview::diagnostic& d : parser.diagnostics()) {
        if (d.level == zplpreview::severity::error) {
            v.faults.push_back(d.command + " at byte " + std::to_string(d.offset) + ": " +
                               d.message);
            listed++;
        } else if (d.command == "~DG" && d.message.find("aborted by ~DN") != std::string::npos) {
            // An abort is told from other ~DG diagnostics by its message text alone, so rewording
            // that message in the parser would leave this count at 0.
            v.aborted++;
        }
    }
    // Keeps a stream from passing when the parser knows of errors but none of them is in its list.
    if (parser.hasErrors() && listed == 0) {
        v.faults.emplace_back("faults beyond the diagnostics the parser keeps");
    }
}

// Whether a printer that took the stream still holds the graphic: a format
// that recalls it, after the stream, prints it.
bool graphicLeftStored(const std::string& stream) {
    // The prefix reset comes first so that the probe is read with the usual prefixes, whatever the
    // stream set before it.
    const std::string probe = stream + kPrefixReset + "^XA^PW8^LL8^FO0,0^XG000.GRF,1,1^FS^XZ";
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(probe.data()), probe.size());
    zplpreview::label lbl;
    bool stored = false;
    while (parser.nextLabel(lbl)) {
        // The parser returns the stream's own labels as well; the offset test lets only a label
        // that starts in the appended part count.
        stored = lbl.offset >= stream.size() && !lbl.fields.empty() && lbl.fields[0].image;
    }
    return stored;
}

// The walk through the stream's pieces as the filter writes them.
class layoutWalk {
   public:
    // The walk holds a view and two references, so the stream, the expectation and the verdict
    // must outlive it.
    layoutWalk(std::string_view s, const streamExpectation& e, streamVerdict& v)
        : s_(s), e_(e), v_(v) {}

    // Each round picks the piece by its first bytes and lets job() or page() move at_ past it. A
    // false return means the position of the next piece is unknown, so the walk ends there rather
    // than report faults that merely follow from the first.
    void run() {
        // The verdict already holds the parser's faults, and they count towards this limit.
        while (at_ < s_.size() && v_.faults.size() < kMostFaults) {
            if (s_.substr(at_).starts_with(kPrefixReset)) {
                if (!job()) {
                    return;
                }
            } else if (jobs_ == 0) {
                fault("the stream does not start with the prefix reset");
                return;
            } else if (s_.substr(at_).starts_with("~DG")) {
                if (!page()) {
                    return;
                }
            } else {
                fault(std::to_string(s_.size() - at_) + " unexpected bytes at byte " +
                      std::to_string(at_) + " (after page " + std::to_string(pages_) + ")");
                return;
            }
        }
    }

    // Compares totals, so it belongs after run(). Too few pages are not reported here; missing
    // labels show up in the parser's count.
    void end() {
        if (e_.jobs && jobs_ != *e_.jobs) {
            fault(std::to_string(jobs_) + " jobs (prefix resets), not " + std::to_string(*e_.jobs));
        }
        if (e_.labels && pages_ > e_.labels->size()) {
            fault(std::to_string(pages_) + " pages, more than the " +
                  std::to_string(e_.labels->size()) + " expected");
        }
    }

   private:
    void fault(const std::string& text) { v_.faults.push_back(text); }
    std::string where() const { return "page " + std::to_string(pages_ + 1) + ": "; }

    // The format "^XA...^XZ" at the walk's position; advances past it.
    std::optional<std::string_view> format() {
        if (!s_.substr(at_).starts_with("^XA")) {
            return std::nullopt;
        }
        const std::size_t end = s_.find("^XZ", at_);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        // The 3 takes in the closing "^XZ" itself: for "^XA^XZ" at byte 10, end is 13, the view is
        // 6 bytes long and the walk moves to 16.
        const std::string_view f = s_.substr(at_, end + 3 - at_);
        at_ = end + 3;
        return f;
    }

    // A decimal number (12 digits at most) followed by `end`; advances past it.
    std::optional<uint64_t> number(char end) {
        uint64_t value = 0;
        std::size_t digits = 0;
        // Twelve digits cannot overflow 64 bits. A thirteenth stays unread, does not match `end`,
        // and so makes the number fail. After a failure at_ may stand behind the digits, which is
        // why page() gives up then.
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9' && digits < 12) {
            value = value * 10 + static_cast<uint64_t>(s_[at_] - '0');
            at_++;
            digits++;
        }
        if (digits == 0 || at_ >= s_.size() || s_[at_] != end) {
            return std::nullopt;
        }
        at_++;
        return value;
    }

    bool job() {
        const std::size_t start = at_;
        jobs_++;
        at_ += std::string_view(kPrefixReset).size();
        if (!format()) {
            fault("no setup format after the prefix reset at byte " + std::to_string(start));
            return false;
        }
        // Runs from the prefix reset to the end of the format, the same span that the expected
        // setup text covers.
        const std::string_view setup = s_.substr(start, at_ - start);
        // A differing setup is a fault but does not end the walk, because the position after it is
        // known.
        if (e_.setup && setup != *e_.setup) {
            fault("the setup at byte " + std::to_string(start) + " is\n  " + std::string(setup) +
                  "\nexpected\n  " + *e_.setup);
        }
        return true;
    }

    bool page() {
        // Null when there are no expected labels or the stream has more pages than labels; the
        // page's form is then still checked, but not its size or geometry.
        const expectedLabel* want =
            e_.labels && pages_ < e_.labels->size() ? &(*e_.labels)[pages_] : nullptr;
        if (!s_.substr(at_).starts_with(kDownload)) {
            fault(where() + "a download of another graphic than 000.GRF at byte " +
                  std::to_string(at_));
            return false;
        }
        at_ += kDownload.size();
        const std::optional<uint64_t> total = number(',');
        const std::optional<uint64_t> perRow = total ? number(',') : std::nullopt;
        // perRow is empty when either number failed, so this one test covers both.
        if (!perRow) {
            fault(where() + "a bad download header");
            return false;
        }
        // The data hold no prefix: they run up to the next command.
        std::size_t end = s_.find_first_of("^~", at_);
        end = end == std::string_view::npos ? s_.size() : end;
        const std::string_view data = s_.substr(at_, end - at_);
        at_ = end;

        // An aborted download is not compared with a label and does not raise pages_, so the next
        // download is held against the same label.
        if (s_.substr(at_).starts_with(kAbort)) {
            if (!e_.aborts) {
                fault(where() + "its download aborted by ~DN at byte " + std::to_string(at_));
            }
            at_ += kAbort.size();
            return deleteFormat();
        }
        if (want != nullptr) {
            downloadOf(*want, *total, *perRow, data);
        }
        const std::optional<std::string_view> print = format();
        if (!print) {
            fault(where() + "no print format after the graphic");
            return false;
        }
        printFormat(*print, want);
        pages_++;
        return deleteFormat();
    }

    void downloadOf(const expectedLabel& want, uint64_t total, uint64_t perRow,
                    std::string_view data) {
        // The cast comes before the multiplication so that the product is formed in 64 bits.
        const uint64_t size = static_cast<uint64_t>(want.bytesPerRow) * paddedRows(want.height);
        if (perRow != want.bytesPerRow || total != size) {
            fault(where() + "the download is " + std::to_string(total) + " bytes of " +
                  std::to_string(perRow) + " per row, expected " + std::to_string(size) + " of " +
                  std::to_string(want.bytesPerRow));
            // With the wrong shape a comparison of the data would only repeat the fault.
            return;
        }
        if (!e_.referenceEncoding || want.bitmap.empty()) {
            return;
        }
        const std::string encoded =
            grfreference::encode(want.bitmap.data(), want.bitmap.size(), want.bytesPerRow);
        if (data != encoded) {
            std::size_t same = 0;
            // Counts the common start of both texts, so the reported position counts from 0; if
            // one text is the start of the other, it is the shorter length.
            while (same < data.size() && same < encoded.size() && data[same] == encoded[same]) {
                same++;
            }
            fault(where() + "the graphic data (" + std::to_string(data.size()) +
                  " characters) differ from the reference encoding of the page (" +
                  std::to_string(encoded.size()) + " characters), first at character " +
                  std::to_string(same));
        }
    }

    void printFormat(std::string_view print, const expectedLabel* want) {
        std::vector<std::string> wanted = e_.formatHas;
        wanted.emplace_back(kRecall);
        if (print.find('~') != std::string_view::npos) {
            fault(where() + "a control command inside the print format");
        }
        if (want != nullptr) {
            const uint32_t rows = paddedRows(want->height);
            // ^FT places a graphic by its lower left corner, hence the padded row count as its y.
            // A label 300 wide and 200 high with 200 padded rows needs
            // "^PW300^LL200^LS0^FT0,200^XG000.GRF,1,1^FS".
            wanted.push_back("^PW" + std::to_string(want->width) + "^LL" +
                             std::to_string(want->height) + "^LS0^FT0," + std::to_string(rows) +
                             "^XG000.GRF,1,1^FS");
            if (want->inverseBox) {
                // The border is half as thick as the box is wide, which fills it completely: 100
                // bytes per row give a box 800 dots wide with a 400 dot border.
                wanted.push_back("^LRY^FO0,0^GB" + std::to_string(want->bytesPerRow * 8) + "," +
                                 std::to_string(rows) + "," +
                                 std::to_string(want->bytesPerRow * 4) + "^FS^LRN");
            } else if (print.find("^LRY") != std::string_view::npos) {
                fault(where() + "an inverse box in the print format of a label without one");
            }
        }
        for (const std::string& text : wanted) {
            // Each text is looked for on its own, so their order within the format is not checked.
            if (print.find(text) == std::string_view::npos) {
                fault(where() + "the print format lacks " + text + ":\n  " + std::string(print));
            }
        }
    }

    bool deleteFormat() {
        if (!s_.substr(at_).starts_with(kDeleteFormat)) {
            fault(where() + "no delete format at byte " + std::to_string(at_));
            return false;
        }
        at_ += kDeleteFormat.size();
        return true;
    }

    std::string_view s_;
    const streamExpectation& e_;
    streamVerdict& v_;
    // Byte offset of the first piece not yet taken; format(), number() and the piece methods all
    // read from here.
    std::size_t at_ = 0;
    std::size_t jobs_ = 0;
    std::size_t pages_ = 0;  // pages printed (downloads that were not aborted)
};

}  // namespace

// Width and height stay those of the page, while bytesPerRow is the padded one. With dotsKnown
// false the bitmap stays empty, which the checks take as "compare the size only".
expectedLabel labelOf(const rasterPage& page, uint8_t fill, bool inverseBox, bool dotsKnown) {
    expectedLabel label;
    label.width = page.width;
    label.height = page.height;
    label.bytesPerRow = paddedBytesPerRow(page.width);
    label.inverseBox = inverseBox;
    if (dotsKnown) {
        label.bitmap = paddedBitmap(page, fill);
    }
    return label;
}

std::string streamVerdict::text() const {
    std::string all;
    for (const std::string& f : faults) {
        all += f + "; ";
    }
    return all;
}

streamVerdict verifyStream(const std::string& stream, const streamExpectation& expected) {
    streamVerdict v;
    readAsPrinter(stream, expected, v);
    if (expected.layout) {
        layoutWalk walk(stream, expected, v);
        walk.run();
        walk.end();
    }
    // Counts in the raw bytes of the whole stream, not only in the setup formats.
    if (expected.saves && countOf(stream, "^JUS") != *expected.saves) {
        v.faults.push_back("the save command (^JUS) appears " +
                           std::to_string(countOf(stream, "^JUS")) + " times, not " +
                           std::to_string(*expected.saves));
    }
    if (expected.nothingStored && graphicLeftStored(stream)) {
        v.faults.emplace_back("a graphic left stored at the end");
    }
    return v;
}

}  // namespace testsupport
