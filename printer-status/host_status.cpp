/*
 * Scans a byte buffer for label printer status answers and turns them into one scan result. The
 * scanner takes STX ... ETX frames one by one, sorts them by content alone, and sends each to the
 * host status parser or the extended status parser. A host status answer needs its three strings
 * in order with only line ends between them, so its fields gather in a working copy that reaches
 * the result only after the third string. Bytes that cannot be used are counted and the first
 * fault is kept with its offset, while an answer that merely stops early is reported as pending
 * from its first byte.
 */
#include "host_status.h"

#include <array>

#include "host_status_fields.h"

namespace printerstatus {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// One STX ... ETX frame found in the buffer.
enum class frameKind {
    complete,  // STX, content, ETX
    cutShort,  // the buffer ends before the ETX
    broken,    // another STX comes before the ETX
    overlong,  // no ETX within kMaxFrameBytes
};

// The content is a view into the scanned buffer, so it is valid only as long as that buffer. It is
// set for complete frames and stays empty for the other kinds.
struct frame {
    frameKind kind = frameKind::complete;
    std::size_t begin = 0;  // offset of the STX
    std::size_t end = 0;    // offset after the ETX, or where reading stopped
    std::string_view content;
};

// What a complete frame holds, judged from its content alone.
enum class frameRole { hostFirst, hostSecond, hostThird, hostOther, extended };

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLineEnd(uint8_t b) {
    return b == '\r' || b == '\n';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// The next frame whose STX is at or after `from`; none when no STX is left.
std::optional<frame> nextFrame(std::span<const uint8_t> bytes, std::size_t from) {
    std::size_t stx = from;
    while (stx < bytes.size() && bytes[stx] != kStx) {
        ++stx;
    }
    if (stx >= bytes.size()) {
        return std::nullopt;
    }
    frame f;
    f.begin = stx;
    const std::size_t first = stx + 1;
    for (std::size_t i = first; i < bytes.size(); ++i) {
        // Tested before the ETX check, so content must be shorter than kMaxFrameBytes: an ETX that
        // follows exactly kMaxFrameBytes bytes comes too late, and the frame counts as overlong.
        if (i - first >= kMaxFrameBytes) {
            f.kind = frameKind::overlong;
            f.end = i;
            return f;
        }
        if (bytes[i] == kStx) {
            f.kind = frameKind::broken;
            // Ends at the new STX, not after it, so that the next search begins with that STX and
            // the string it opens is not lost.
            f.end = i;
            return f;
        }
        if (bytes[i] == kEtx) {
            f.kind = frameKind::complete;
            f.end = i + 1;
            f.content = std::string_view(reinterpret_cast<const char*>(bytes.data() + first),
                                         i - first);
            return f;
        }
    }
    // The loop ran out of bytes without a verdict, so more input may still complete this frame;
    // run() reports it as pending, not as a fault.
    f.kind = frameKind::cutShort;
    f.end = bytes.size();
    return f;
}

frameRole roleOf(std::string_view content) {
    // Host status strings begin with a digit. Empty content goes to the extended side too, where
    // parseExtended() rejects it for its missing lines.
    if (content.empty() || !isDigit(content.front())) {
        return frameRole::extended;
    }
    // Fields are commas plus one: 11 commas make 12 fields, which is the first string. The field
    // count alone tells the three strings apart, so the rule tables must keep different sizes;
    // equal ones would give duplicate case labels.
    std::size_t fields = 1;
    for (char c : content) {
        if (c == ',') {
            ++fields;
        }
    }
    switch (fields) {
        case kFirstRules.size():
            return frameRole::hostFirst;
        case kSecondRules.size():
            return frameRole::hostSecond;
        case kThirdRules.size():
            return frameRole::hostThird;
        default:
            return frameRole::hostOther;
    }
}

// Checks one field against its rule; a fault text, or null with `value` set.
const char* parseField(std::string_view text, fieldRule rule, uint32_t& value) {
    if (text.empty()) {
        return "an empty field";
    }
    // The width is an upper bound only, so shorter fields pass, and leading zeros do no harm:
    // "0123" reads as 123.
    if (text.size() > rule.width) {
        return "a field wider than its width";
    }
    uint32_t v = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            return "a field that is not a number";
        }
        v = v * 10 + static_cast<uint32_t>(c - '0');  // at most 8 digits: no overflow
    }
    if (v > rule.max) {
        return "a field out of its range";
    }
    value = v;
    return nullptr;
}

// Splits `content` at its commas and checks every field; `faultAt` is the
// offset in `content` of the field at fault.
template <std::size_t N>
const char* parseFields(std::string_view content, const std::array<fieldRule, N>& rules,
                        std::array<uint32_t, N>& values, std::size_t& faultAt) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t comma = content.find(',', start);
        const bool last = i + 1 == N;
        // The last field must have no comma after it and every other field must have one. This
        // single test catches both a field too many and a field too few.
        if (last != (comma == std::string_view::npos)) {
            faultAt = start;
            return "a host status string with the wrong number of fields";
        }
        if (last) {
            comma = content.size();
        }
        // For "1234,0" and two rules, the first pass finds the comma at 4 and checks "1234", then
        // start becomes 5; the second takes the rest up to the end and checks "0".
        if (const char* fault = parseField(content.substr(start, comma - start), rules[i], values[i])) {
            faultAt = start;
            return fault;
        }
        start = comma + 1;
    }
    return nullptr;
}

printMode modeOf(uint32_t digit) {
    // The order of the table is the meaning of the digit: 0 is rewind, 2 is tear-off, 5 is delayed
    // cut. Digits from 6 up give unknown instead of reading past the table.
    static constexpr std::array<printMode, 6> kModes{printMode::rewind,     printMode::peelOff,
                                                     printMode::tearOff,    printMode::cutter,
                                                     printMode::applicator, printMode::delayedCut};
    return digit < kModes.size() ? kModes[digit] : printMode::unknown;
}

// Index 8 is not stored, though parseFields() has checked it against its rule like the others.
void storeFirst(const std::array<uint32_t, 12>& v, hostStatus& s) {
    s.interfaceSettings = v[0];
    s.paperOut = v[1] != 0;
    s.paused = v[2] != 0;
    s.labelLengthDots = v[3];
    s.formatsInBuffer = v[4];
    s.bufferFull = v[5] != 0;
    s.diagnosticMode = v[6] != 0;
    s.partialFormat = v[7] != 0;
    s.corruptRam = v[9] != 0;
    s.underTemperature = v[10] != 0;
    s.overTemperature = v[11] != 0;
}

void storeSecond(const std::array<uint32_t, 11>& v, hostStatus& s) {
    s.functionSettings = v[0];
    s.headUp = v[2] != 0;
    s.ribbonOut = v[3] != 0;
    s.thermalTransfer = v[4] != 0;
    // The digit is kept beside the mode, so that a caller can still see which one it was when
    // modeOf() gives unknown.
    s.modeDigit = static_cast<uint8_t>(v[5]);
    s.mode = modeOf(v[5]);
    s.printWidthMode = v[6];
    s.labelWaiting = v[7] != 0;
    s.labelsRemaining = v[8];
    s.formatWhilePrinting = v[9] != 0;
    s.graphicsStored = v[10];
}

void storeThird(const std::array<uint32_t, 2>& v, hostStatus& s) {
    s.password = v[0];
    s.staticRam = v[1] != 0;
}

// Parses one host status string (index 0..2) into `s`.
const char* parseHostString(std::size_t index, std::string_view content, hostStatus& s,
                            std::size_t& faultAt) {
    if (index == 0) {
        std::array<uint32_t, 12> v{};
        const char* fault = parseFields(content, kFirstRules, v, faultAt);
        // Values are stored only when the whole string has passed, so a fault in a late field
        // leaves the status without any of this string's values.
        if (fault == nullptr) {
            storeFirst(v, s);
        }
        return fault;
    }
    if (index == 1) {
        std::array<uint32_t, 11> v{};
        const char* fault = parseFields(content, kSecondRules, v, faultAt);
        if (fault == nullptr) {
            storeSecond(v, s);
        }
        return fault;
    }
    std::array<uint32_t, 2> v{};
    const char* fault = parseFields(content, kThirdRules, v, faultAt);
    if (fault == nullptr) {
        storeThird(v, s);
    }
    return fault;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The next space-separated word of `s`, taken off its front.
std::string_view takeWord(std::string_view& s) {
    s = trimmed(s);
    std::size_t n = 0;
    while (n < s.size() && !isSpace(s[n])) {
        ++n;
    }
    const std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

bool parseHexGroup(std::string_view text, uint64_t& value) {
    // Eight hex digits fill 32 bits exactly. The limit lets parseMaskLine() join two groups
    // without one running into the other.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        uint64_t d = 0;
        if (isDigit(c)) {
            d = static_cast<uint64_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<uint64_t>(c - 'A') + 10;
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<uint64_t>(c - 'a') + 10;
        } else {
            return false;
        }
        v = v * 16 + d;
    }
    value = v;
    return true;
}

// "1 00000000 00000005" after a line's label: the flag and the two groups.
bool parseMaskLine(std::string_view rest, uint64_t& mask) {
    const std::string_view flag = takeWord(rest);
    const std::string_view high = takeWord(rest);
    const std::string_view low = takeWord(rest);
    uint64_t h = 0;
    uint64_t l = 0;
    // A line that runs out of words yields empty ones, which fail the size test or
    // parseHexGroup(); a fourth word fails the last test. The flag is checked for form only, and
    // the mask comes from the groups alone.
    if (flag.size() != 1 || (flag[0] != '0' && flag[0] != '1') || !parseHexGroup(high, h) ||
        !parseHexGroup(low, l) || !trimmed(rest).empty()) {
        return false;
    }
    // The first group is the upper half: "1 00000001 00000005" gives 0x100000005.
    mask = (h << 32) | l;
    return true;
}

// The extended status block: its heading, one error line, one warning line,
// blank lines anywhere.
const char* parseExtended(std::string_view content, extendedStatus& out, std::size_t& faultAt) {
    constexpr std::string_view kHeading = "PRINTER STATUS";
    constexpr std::string_view kErrors = "ERRORS:";
    constexpr std::string_view kWarnings = "WARNINGS:";
    bool haveErrors = false;
    bool haveWarnings = false;
    std::size_t start = 0;
    while (start < content.size()) {
        // A line ends at a CR or an LF, so CR LF yields an extra empty line, which passes as a
        // blank one.
        std::size_t stop = start;
        while (stop < content.size() && !isLineEnd(static_cast<uint8_t>(content[stop]))) {
            ++stop;
        }
        const std::string_view line = trimmed(content.substr(start, stop - start));
        faultAt = start;
        // Each label is accepted once. A second error line fails this test, matches no later
        // branch either, and ends as an answer of unknown form.
        if (line.starts_with(kErrors) && !haveErrors) {
            if (!parseMaskLine(line.substr(kErrors.size()), out.errors)) {
                return "a bad error line in the extended status";
            }
            haveErrors = true;
        } else if (line.starts_with(kWarnings) && !haveWarnings) {
            if (!parseMaskLine(line.substr(kWarnings.size()), out.warnings)) {
                return "a bad warning line in the extended status";
            }
            haveWarnings = true;
        } else if (!line.empty() && line != kHeading) {
            return "an answer of unknown form";
        }
        start = stop + 1;
    }
    // Missing lines have no place of their own, so the fault points at the start of the content.
    faultAt = 0;
    return haveErrors && haveWarnings ? nullptr
                                      : "an extended status without its error and warning lines";
}

// The scan in progress.
class scanner {
   public:
    // Holds a view of the bytes, not a copy. The counters and the answer in progress build up in
    // the members, so each scan needs a new scanner.
    explicit scanner(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    answerScan run() {
        std::size_t pos = 0;
        // The loop always moves on: either pos passes the frame, or take() returned false and has
        // cleared expect_, and with expect_ at 0 the second reading of that frame returns true.
        while (std::optional<frame> f = nextFrame(bytes_, pos)) {
            gapBefore(pos, f->begin);
            if (f->kind == frameKind::cutShort) {
                // With an answer in progress, pending starts at its first string and not at the
                // cut one, since a later scan needs all three strings again.
                pending(expect_ > 0 ? answerBegin_ : f->begin);
                return result_;
            }
            pos = f->end;
            if (f->kind != frameKind::complete) {
                fault(f->kind == frameKind::broken ? "a string without its end (ETX)"
                                                   : "a string longer than any answer",
                      f->begin);
                dropAnswer(f->begin, f->end);
                continue;
            }
            if (!take(*f)) {
                pos = f->begin;  // dropped the answer before it: this frame starts afresh
            }
        }
        finish(pos);
        return result_;
    }

   private:
    void fault(const char* what, std::size_t offset) {
        // Later faults are passed over, so callers may report a follow-up fault freely without
        // hiding the cause.
        if (result_.firstFault.what == nullptr) {
            result_.firstFault = parseFault{what, offset};
        }
    }

    void ignore(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            // Line ends are not counted as ignored, even within a dropped frame; STX and ETX are.
            if (!isLineEnd(bytes_[i])) {
                ++result_.ignoredBytes;
            }
        }
    }

    // Drops the host status answer in progress (if any) together with the
    // bytes up to `to` beginning at `from` when there is none.
    void dropAnswer(std::size_t from, std::size_t to) {
        ignore(expect_ > 0 ? answerBegin_ : from, to);
        expect_ = 0;
    }

    // The bytes between the last frame and the next one. Line ends are
    // what printers put there; anything else is stray, and inside a host
    // status answer it breaks the answer, which is dropped.
    void gapBefore(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (isLineEnd(bytes_[i])) {
                continue;
            }
            if (expect_ > 0) {
                fault("stray bytes inside a host status answer", i);
                // With expect_ above 0 the count runs from answerBegin_ to the end of the last
                // frame. The stray byte itself is counted below, and clearing expect_ keeps the
                // answer from being dropped twice.
                dropAnswer(from, from);
            }
            fault("bytes outside any answer", i);
            ignore(i, i + 1);
        }
    }

    void pending(std::size_t from) {
        result_.cutShort = true;
        // The string expected next, counted from 0, equals the number of strings already read:
        // waiting for index 2 means two are in.
        result_.pendingStrings = expect_;
        result_.pendingFrom = from;
    }

    // A complete frame; false when it ended the host status answer in
    // progress without being used, so that it must be read again.
    bool take(const frame& f) {
        const frameRole role = roleOf(f.content);
        if (role == frameRole::extended && expect_ == 0) {
            extended(f);
            return true;
        }
        // Relies on the three host roles standing first and in order in frameRole, so that they
        // give 0, 1 and 2. An extended block inside a host status answer gives 4, which never
        // equals expect_ and so cuts the answer off.
        const std::size_t index = static_cast<std::size_t>(role) - static_cast<std::size_t>(frameRole::hostFirst);
        if (role == frameRole::hostOther) {
            fault("a host status string with the wrong number of fields", f.begin);
            dropAnswer(f.begin, f.end);
            return true;
        }
        if (index != expect_) {
            if (expect_ > 0) {
                fault("a host status answer cut off by another string", f.begin);
                // Drops only the strings before this frame. The frame may be the first string of a
                // new answer or an extended block, so run() reads it again with nothing in
                // progress.
                dropAnswer(f.begin, f.begin);
                return false;
            }
            fault("a host status string out of order", f.begin);
            ignore(f.begin, f.end);
            return true;
        }
        hostString(f, index);
        return true;
    }

    void hostString(const frame& f, std::size_t index) {
        // A first string starts from a fresh status, so nothing from an earlier, dropped answer
        // can show through.
        if (index == 0) {
            answerBegin_ = f.begin;
            partial_ = hostStatus{};
        }
        std::size_t at = 0;
        if (const char* what = parseHostString(index, f.content, partial_, at)) {
            // The offset at counts within the content, so 1 is added for the STX: a frame at 10
            // with its fault at 5 reports 16.
            fault(what, f.begin + 1 + at);
            dropAnswer(f.begin, f.end);
            return;
        }
        if (index + 1 < 3) {
            expect_ = static_cast<uint8_t>(index + 1);
            return;
        }
        // A later complete answer replaces an earlier one, while the counter tells how many there
        // were.
        result_.host = partial_;
        ++result_.hostAnswers;
        expect_ = 0;
    }

    void extended(const frame& f) {
        extendedStatus s;
        std::size_t at = 0;
        // Parsed into a local, because a fault in the warning line comes after the error mask has
        // been set; the result changes only on success.
        if (const char* what = parseExtended(f.content, s, at)) {
            fault(what, f.begin + 1 + at);
            ignore(f.begin, f.end);
            return;
        }
        result_.extended = s;
        ++result_.extendedAnswers;
    }

    // After the last frame: what follows it, and a host status answer that
    // has not had all its strings yet.
    void finish(std::size_t pos) {
        std::size_t stray = pos;
        while (stray < bytes_.size() && isLineEnd(bytes_[stray])) {
            ++stray;
        }
        // Only line ends follow, so the answer is unfinished but not broken, and its remaining
        // strings may still arrive.
        if (expect_ > 0 && stray == bytes_.size()) {
            pending(answerBegin_);
            return;
        }
        if (stray < bytes_.size()) {
            fault(expect_ > 0 ? "stray bytes inside a host status answer"
                              : "bytes outside any answer",
                  stray);
        }
        ignore(stray, bytes_.size());
        // The strings already read are counted up to pos, the end of the last frame, because the
        // bytes from stray on were counted just above.
        if (expect_ > 0) {
            ignore(answerBegin_, pos);
            expect_ = 0;
        }
        // Nothing is left waiting, so pendingFrom stands at the end of the buffer.
        result_.pendingFrom = bytes_.size();
    }

    std::span<const uint8_t> bytes_;
    answerScan result_;
    uint8_t expect_ = 0;  // the host status string expected next, 0..2
    std::size_t answerBegin_ = 0;
    hostStatus partial_;
};

}  // namespace

answerScan parseStatusAnswers(std::span<const uint8_t> bytes) {
    scanner s(bytes);
    answerScan result = s.run();
    return result;
}

// Offsets in the result count bytes from the start of the text, as the characters are viewed in
// place.
answerScan parseStatusAnswers(std::string_view text) {
    return parseStatusAnswers(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace printerstatus
