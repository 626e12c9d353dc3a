/*
 * Walks a complete stream in memory and hands back one label for each format that ends with
 * something to print. nextLabel() calls step() until ^XZ completes a label; readCommand() cuts out
 * a command, and formatCommand() or controlCommand() carries it out. Stored graphics, label size,
 * home position and orientation last from one format to the next, while startFormat() resets the
 * field state. Positions, stored bytes, messages and drawing work are limited, so that a hostile
 * or broken stream costs a bounded amount. Errors are collected as diagnostics and parsing goes
 * on.
 */
#include "zpl_stream.h"

#include <GRFDataCompress.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace zplpreview {

namespace {

// A printer takes positions and offsets in this range; larger values are
// clamped so that no sum of them can overflow.
constexpr int64_t kMaxPosition = 1000000;
constexpr uint32_t kMaxQuantity = 99999999;
constexpr uint32_t kMaxMagnification = 10;
// The first buffer for a download's data; it grows to the announced size as
// the data fills it.
constexpr std::size_t kFirstDataBuffer = std::size_t{64} * 1024;
// Fields may cover a label this many times over (plus a small floor for
// tiny labels) before the rest are dropped: what keeps drawing bounded.
constexpr uint64_t kFieldCoverage = 64;
constexpr uint64_t kFieldCoverageFloor = 1 << 20;
// What drawing one dot of a label's picture costs, counted in the dots of a
// field: the picture is cleared, maybe turned, and compressed.
constexpr uint64_t kPictureDotCost = 2;
// What a stored graphic costs beyond its bitmap, so that many tiny graphics
// are bounded too.
constexpr uint64_t kGraphicOverhead = 256;

// Graphics whose loss is remembered for the messages of later recalls.
constexpr std::size_t kMaxLostNames = 4096;
// Kinds of host query counted one by one; the rest are counted together.
constexpr std::size_t kMaxHostQueryKinds = 16;

// Adding and removing a graphic both go through this function, so storedBytes_ returns to its old
// value when a graphic goes. 1000 bytes of bitmap count as 1256.
uint64_t storedCost(const graphic& g) {
    return g.bits.size() + kGraphicOverhead;
}

bool isBlank(uint8_t b) {
    return b == '\r' || b == '\n' || b == ' ' || b == '\t' || b == '\0';
}

std::string trimmed(const std::string& s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isBlank(static_cast<uint8_t>(s[begin]))) {
        begin++;
    }
    while (end > begin && isBlank(static_cast<uint8_t>(s[end - 1]))) {
        end--;
    }
    return s.substr(begin, end - begin);
}

std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// A decimal number with an optional sign; empty when `s` is not one. The
// magnitude saturates far above anything a printer takes.
std::optional<int64_t> number(const std::string& text) {
    const std::string s = trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        i++;
    }
    if (i == s.size()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9') {
            return std::nullopt;
        }
        // The cap is applied at every digit, so value * 10 + 9 stays near 10^13 and cannot
        // overflow however many digits come. Callers still have to check their own range.
        value = std::min<int64_t>(value * 10 + (s[i] - '0'), int64_t{1} << 40);
    }
    return negative ? -value : value;
}

int64_t clampPosition(int64_t v) {
    return std::clamp(v, -kMaxPosition, kMaxPosition);
}

// A missing parameter and a blank one both come back empty, so callers need not check the size of
// the list.
std::string param(const std::vector<std::string>& p, std::size_t i) {
    return i < p.size() ? trimmed(p[i]) : std::string();
}

char firstChar(const std::vector<std::string>& p, std::size_t i) {
    const std::string s = upper(param(p, i));
    return s.empty() ? '\0' : s[0];
}

// Symbols of the compressed graphic data (line breaks aside).
bool isDataSymbol(uint8_t b) {
    // Case matters here: lower-case a to f and upper-case Z are not data, and end the decoding in
    // download().
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Y') || (b >= 'g' && b <= 'z') || b == ',' ||
           b == '!' || b == ':';
}

// Matches without recursion by remembering the latest star. On a mismatch the star takes one more
// character and matching resumes behind it. With "R:*.GRF" and "R:A.GRF" the star first takes
// nothing, "." fails against "A", the star takes "A" and the rest matches.
bool globMatch(const std::string& pattern, const std::string& text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            p++;
            t++;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        p++;
    }
    return p == pattern.size();
}

// The dots of a `width` x `height` label that field `f` covers.
uint64_t coveredDots(const field& f, uint32_t width, uint32_t height) {
    // The field is clipped to the label on both sides: one at x = -10 that is 50 wide covers 40
    // dots of an 800-dot label.
    const int64_t w = std::min<int64_t>(f.x + f.drawnWidth(), width) - std::max<int64_t>(f.x, 0);
    const int64_t h = std::min<int64_t>(f.y + f.drawnHeight(), height) - std::max<int64_t>(f.y, 0);
    // Both sides are tested, because two negative ones, from a field off the label in both
    // directions, would multiply to a positive area.
    return w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
}

// Quotes at most 16 bytes of input for a message, with anything but printable ASCII as hex (a
// carriage return shows as \x0D), so that stream bytes cannot garble the output.
std::string shown(const uint8_t* data, std::size_t size) {
    std::string s;
    for (std::size_t i = 0; i < size && i < 16; i++) {
        const uint8_t b = data[i];
        if (b >= 0x20 && b < 0x7F) {
            s += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        }
    }
    return size > 16 ? s + "..." : s;
}

}  // namespace

// A graphic's width follows from its bitmap, in whole bytes: 10 bytes per row magnified twice are
// 160 dots. The value is widened to 64 bits before it is multiplied. A graphic without an image
// measures 0.
int64_t field::drawnWidth() const {
    if (kind == fieldKind::graphic) {
        return image ? static_cast<int64_t>(image->bytesPerRow) * 8 * magnifyX : 0;
    }
    return width;
}

int64_t field::drawnHeight() const {
    if (kind == fieldKind::graphic) {
        return image ? static_cast<int64_t>(image->rows) * magnifyY : 0;
    }
    return height;
}

// Gives the one spelling under which graphics are stored, recalled and deleted: "logo" becomes
// "R:LOGO.GRF", and "e:logo.grf" becomes "E:LOGO.GRF". Wildcards pass through, so "*" becomes
// "R:*.GRF".
std::string graphicName(const std::string& given) {
    std::string name = upper(trimmed(given));
    if (name.find(':') == std::string::npos) {
        name = "R:" + name;
    }
    if (name.find('.', name.find(':')) == std::string::npos) {
        name += ".GRF";
    }
    return name;
}

// The stream is not copied: the bytes must stay in place for as long as the parser is used. A null
// pointer is treated as an empty stream.
streamParser::streamParser(const uint8_t* data, std::size_t size, limits lim)
    : data_(data), size_(data == nullptr ? 0 : size), limits_(lim) {}

// Ends because every step() moves pos_ forward by at least one byte; a new command handler has to
// keep to that.
bool streamParser::nextLabel(label& out) {
    while (pos_ < size_) {
        if (step(out)) {
            return true;
        }
    }
    if (inFormat_) {
        reportAt(severity::error, format_.offset, "^XA",
                 "the stream ends inside this format (no ^XZ); it is not printed");
        // Closing the format here keeps a further call from reporting it again.
        inFormat_ = false;
    }
    return false;
}

void streamParser::reportAt(severity level, std::size_t offset, std::string cmd,
                            std::string message) {
    // Errors are counted before the cap on messages, so errors_ stays complete even when the
    // message itself is dropped.
    if (level == severity::error) {
        errors_++;
    }
    if (diagnostics_.size() >= limits_.maxDiagnostics) {
        dropped_++;
        return;
    }
    diagnostics_.push_back({level, offset, std::move(cmd), std::move(message)});
}

// The command is shown with ^ or ~ even if the stream has changed its prefixes, and the name goes
// through shown() because it may hold any two bytes.
void streamParser::report(severity level, const command& cmd, std::string message) {
    reportAt(level, cmd.offset,
             std::string(1, cmd.prefix) +
                 shown(reinterpret_cast<const uint8_t*>(cmd.name.data()), cmd.name.size()),
             std::move(message));
}

// Returns true only when an ^XZ has filled `out`.
bool streamParser::step(label& out) {
    const uint8_t b = data_[pos_];
    if (isPrefix(b)) {
        command cmd{};
        if (!readCommand(cmd)) {
            return false;
        }
        if (cmd.prefix == '^') {
            return formatCommand(cmd, out);
        }
        controlCommand(cmd);
        return false;
    }
    if (isBlank(b)) {
        pos_++;
        return false;
    }
    skipText();
    return false;
}

// step() calls this on a byte that is neither blank nor a prefix, so at least one byte is passed.
// Stray text up to the next prefix gives a single error, not one per byte.
void streamParser::skipText() {
    const std::size_t begin = pos_;
    while (pos_ < size_ && !isPrefix(data_[pos_])) {
        pos_++;
    }
    reportAt(severity::error, begin, "",
             std::to_string(pos_ - begin) + " bytes of text outside any command: \"" +
                 shown(data_ + begin, pos_ - begin) + "\"");
}

// Moves pos_ past the parameters before the command is carried out. Commands with binary data,
// which may contain prefix bytes, have to move it again.
bool streamParser::readCommand(command& cmd) {
    cmd.offset = pos_;
    cmd.prefix = isFormatPrefix(data_[pos_]) ? '^' : '~';
    // A command needs its prefix and two name bytes; an ^XZ that ends the stream exactly still
    // passes.
    if (size_ - pos_ < 3) {
        cmd.name =
            upper(std::string(reinterpret_cast<const char*>(data_ + pos_ + 1), size_ - pos_ - 1));
        report(severity::error, cmd, "the stream ends inside the command");
        pos_ = size_;
        return false;
    }
    cmd.name = upper(std::string(reinterpret_cast<const char*>(data_ + pos_ + 1), 2));
    cmd.paramBegin = pos_ + 3;
    if (cmd.name == "CC" || cmd.name == "CT" || cmd.name == "CD") {
        // The new character is taken as it is, even when it is a prefix now.
        cmd.paramEnd = std::min(size_, cmd.paramBegin + 1);
    } else {
        std::size_t end = cmd.paramBegin;
        // Stops at the first prefix byte even inside binary data, so for such commands paramEnd
        // can lie far too early; skipBinary() finds the true end from the byte count.
        while (end < size_ && !isPrefix(data_[end])) {
            end++;
        }
        cmd.paramEnd = end;
    }
    pos_ = cmd.paramEnd;
    return true;
}

// The list has at least one element, and omitted parameters stay as empty strings: "a,,b" gives
// three. The delimiter used is the one in force now, so ~CD affects the commands after it.
std::vector<std::string> streamParser::params(const command& cmd) const {
    // No command the preview reads takes more than a few short parameters;
    // longer ones (field data, comments) are cut, so that a huge parameter
    // costs no memory.
    constexpr std::size_t kMaxParams = 8;
    constexpr std::size_t kMaxParamLength = 256;
    std::vector<std::string> out(1);
    for (std::size_t i = cmd.paramBegin; i < cmd.paramEnd; i++) {
        if (data_[i] == delimiter_) {
            if (out.size() == kMaxParams) {
                break;
            }
            out.emplace_back();
        } else if (out.back().size() < kMaxParamLength) {
            out.back() += static_cast<char>(data_[i]);
        }
    }
    return out;
}

void streamParser::prefixChange(const command& cmd) {
    // Happens when the stream ends right after the name.
    if (cmd.paramEnd <= cmd.paramBegin) {
        report(severity::error, cmd, "no character follows; the prefix is left as it was");
        return;
    }
    // The current command is already cut out, so the new character counts from the next one on.
    const uint8_t c = data_[cmd.paramBegin];
    if (isBlank(c)) {
        report(severity::error, cmd, "a blank cannot be a prefix or delimiter; ignored");
        return;
    }
    if (cmd.name == "CC") {
        formatPrefix_ = c;
    } else if (cmd.name == "CT") {
        controlPrefix_ = c;
    } else {
        delimiter_ = c;
    }
}

void streamParser::controlCommand(const command& cmd) {
    const std::string& n = cmd.name;
    if (n == "CC" || n == "CT" || n == "CD") {
        prefixChange(cmd);
    } else if (n == "DG") {
        download(cmd);
    } else if (n == "DN") {
        report(severity::note, cmd, "no graphic download in progress; nothing to abort");
    } else if (n == "HS" || n == "HQ") {
        hostQuery(cmd);
    } else if (n == "DY") {
        // ~DYd:f,b,x,t,w,data: binary (B) and compressed binary (C) data are t
        // raw bytes that may hold any byte, prefixes included.
        const std::vector<std::string> p = params(cmd);
        const char format = firstChar(p, 1);
        // Six parameters mean that the fifth delimiter, after which the data begin, was seen.
        // Without it the count cannot be relied on, and the command simply ends at the next
        // prefix.
        if ((format == 'B' || format == 'C') && p.size() >= 6) {
            const std::optional<int64_t> total = number(param(p, 3));
            if (total && *total >= 0) {
                skipBinary(cmd, static_cast<std::size_t>(*total));
            }
        }
    } else {
        const std::vector<std::string> p = params(cmd);
        if (n == "TA") {
            // A missing or unreadable value keeps the earlier setting.
            if (const auto v = number(param(p, 0))) {
                settings_.tearOff = static_cast<int32_t>(clampPosition(*v));
            }
        } else if (n == "SD") {
            if (const auto v = number(param(p, 0)); v && *v >= 0 && *v <= 30) {
                settings_.darkness = static_cast<int32_t>(*v);
            } else {
                report(severity::error, cmd, "darkness must be 0 to 30; ignored");
            }
        } else if (n == "JS") {
            settings_.backfeed = firstChar(p, 0);
        }
    }
}

// Counts queries by kind and reports just the first of each, since an application may poll the
// status again and again in one stream.
void streamParser::hostQuery(const command& cmd) {
    // ~HS asks for the host status; ~HQ names what it asks for (~HQES).
    std::string key = "~" + cmd.name;
    if (cmd.name == "HQ") {
        const std::vector<std::string> p = params(cmd);
        const std::string what = upper(param(p, 0));
        // At most 8 bytes of the request go into the key, which keeps the map's keys short.
        key += shown(reinterpret_cast<const uint8_t*>(what.data()), std::min<std::size_t>(what.size(), 8));
    }
    std::map<std::string, uint64_t>& queries = settings_.hostQueries;
    // Once 16 kinds are known, a new one is counted under the shared key, so the map cannot grow
    // with the input.
    if (queries.count(key) == 0 && queries.size() >= kMaxHostQueryKinds) {
        key = "~HQ (others)";
    }
    if (queries[key]++ == 0) {
        report(severity::note, cmd,
               "a host query: the printer answers it on the connection; nothing is printed");
    }
}

// `count` must not be negative before its cast, which both callers check. For "^GFB,100,100,10,"
// the data start behind the fourth comma, and parsing goes on 100 bytes later.
void streamParser::skipBinary(const command& cmd, std::size_t count) {
    // The data start after the command's last delimiter in its header.
    std::size_t dataStart = cmd.paramBegin;
    int delimiters = 0;
    const int wanted = cmd.name == "GF" ? 4 : 5;
    while (dataStart < cmd.paramEnd && delimiters < wanted) {
        if (data_[dataStart++] == delimiter_) {
            delimiters++;
        }
    }
    // Written as a subtraction because dataStart + count could overflow; dataStart is at most
    // size_, so the difference cannot wrap.
    if (count > size_ - dataStart) {
        report(severity::error, cmd,
               "the stream ends inside its " + std::to_string(count) + " bytes of data");
        pos_ = size_;
        return;
    }
    pos_ = dataStart + count;
}

void streamParser::skipData(std::size_t from) {
    pos_ = from;
    while (pos_ < size_ && !isPrefix(data_[pos_])) {
        pos_++;
    }
}

// Looks at three bytes without consuming them. Callers move pos_ past the ~DN themselves, or
// controlCommand() would report that there is nothing to abort.
bool streamParser::abortFollows(std::size_t at) const {
    return at < size_ && size_ - at >= 3 && isControlPrefix(data_[at]) &&
           upper(std::string(reinterpret_cast<const char*>(data_ + at + 1), 2)) == "DN";
}

// Checks the header, decodes the data symbol by symbol and stores the graphic. A download that
// fails also removes an older graphic of the same name, so that a later recall reports the failure
// instead of drawing a stale picture.
void streamParser::download(const command& cmd) {
    // ~DGd:o.x,t,w,data: name, total bytes, bytes per row, then the data.
    std::size_t cursor = cmd.paramBegin;
    std::string header[3];
    int field = 0;
    // Read by hand rather than with params(), because `cursor` has to end on the first byte of the
    // data, right behind the third delimiter.
    while (cursor < cmd.paramEnd && field < 3) {
        const uint8_t b = data_[cursor++];
        if (b == delimiter_) {
            field++;
        } else {
            header[field] += static_cast<char>(b);
        }
    }
    // Tested before the error below, since a job cancelled inside the header is no mistake in the
    // stream.
    if (field < 3 && abortFollows(cmd.paramEnd)) {
        // A cancelled job: the printer drops the unfinished command.
        report(severity::note, cmd,
               "download aborted by ~DN at byte " + std::to_string(cmd.paramEnd) +
                   " before its data; nothing stored");
        pos_ = cmd.paramEnd + 3;
        return;
    }
    if (field < 3) {
        report(severity::error, cmd,
               cmd.paramEnd == size_
                   ? "the stream ends inside the command"
                   : "needs a name, the total bytes and the bytes per row before its data");
        pos_ = cmd.paramEnd;
        return;
    }
    const std::string name = graphicName(header[0]);
    const std::optional<int64_t> total = number(header[1]);
    const std::optional<int64_t> perRow = number(header[2]);
    // Shared way out for failures: it reports, drops any older graphic, records the reason for
    // recall() and skips to the next prefix, so that leftover data are not reported as stray text.
    auto refuse = [&](const std::string& why) {
        report(severity::error, cmd, name + ": " + why + "; not stored");
        removeGraphic(name, "its download at byte " + std::to_string(cmd.offset) + " failed");
        skipData(cursor);
    };
    // Comes before the remainder below, which would divide by zero for a row of 0 bytes.
    if (!total || !perRow || *total <= 0 || *perRow <= 0) {
        refuse("the total bytes \"" + trimmed(header[1]) + "\" and bytes per row \"" +
               trimmed(header[2]) + "\" must be positive numbers");
        return;
    }
    // 1000 bytes in rows of 30 leave 10 over and are refused; in rows of 20 they make 50 rows.
    if (*total % *perRow != 0) {
        refuse("the total of " + std::to_string(*total) + " bytes is not a whole number of " +
               std::to_string(*perRow) + "-byte rows");
        return;
    }
    // number() saturates at 2^40, so the multiplication by 8 cannot overflow.
    const int64_t widthDots = *perRow * 8;
    const int64_t rows = *total / *perRow;
    // Has to come before the casts to 32 bits further down, which would otherwise cut large
    // values.
    if (widthDots > limits_.maxGraphicDots || rows > limits_.maxGraphicDots) {
        refuse(std::to_string(widthDots) + " x " + std::to_string(rows) +
               " dots is larger than a printer can hold (" +
               std::to_string(limits_.maxGraphicDots) + " x " +
               std::to_string(limits_.maxGraphicDots) + ")");
        return;
    }
    const uint64_t nTotal = static_cast<uint64_t>(*total);
    const auto previous = graphics_.find(name);
    const uint64_t replaced = previous == graphics_.end() ? 0 : storedCost(*previous->second);
    // The graphic being replaced is taken off first, so downloading the same name again does not
    // count twice. Its cost is part of storedBytes_, so the subtraction cannot wrap.
    if (storedBytes_ - replaced + nTotal + kGraphicOverhead > limits_.maxStoredBytes) {
        refuse("with the graphics already stored it needs more than the printer's " +
               std::to_string(limits_.maxStoredBytes) + " bytes");
        return;
    }

    auto g = std::make_shared<graphic>();
    g->bytesPerRow = static_cast<uint32_t>(*perRow);
    g->rows = static_cast<uint32_t>(rows);
    const uint32_t nExpected = static_cast<uint32_t>(nTotal);
    // A large size in the header does not claim memory by itself: the buffer grows only as data
    // arrive.
    g->bits.resize(std::min<std::size_t>(nExpected, kFirstDataBuffer));

    // The decoder gets these by address at every call and carries its state in them, so they are
    // set once, outside the loop.
    uint32_t nDestPos = 0;
    uint8_t btCurByte = 0;
    uint32_t nRepeat = 1;
    uint32_t nDestLen = 0;
    uint32_t nBitCount = 0;
    std::size_t i = cursor;
    // With no data at all the loop leaves this value, and the download is handled as one that
    // ended too early.
    int32_t result = kGRFNeedMore;
    for (; i < cmd.paramEnd; i++) {
        const uint8_t b = data_[i];
        if (isBlank(b)) {
            continue;
        }
        if (!isDataSymbol(b)) {
            break;
        }
        // When the buffer is full but smaller than announced, it is doubled and the same symbol is
        // given again. For 200000 bytes it grows from 65536 to 131072 and then to 200000.
        for (;;) {
            result = GRFDataDecompressSingleCharProcess(
                b, g->bytesPerRow, &nDestPos, &btCurByte, &nRepeat, &nDestLen, &nBitCount,
                g->bits.data(), nExpected, static_cast<uint32_t>(g->bits.size()));
            if (result != kGRFOutputFull || g->bits.size() >= nExpected) {
                break;
            }
            g->bits.resize(std::min<std::size_t>(nExpected, g->bits.size() * 2));
        }
        // Leaves `i` on the symbol that ended the decoding; the messages and the search for extra
        // data below start from it.
        if (result != kGRFNeedMore) {
            break;
        }
    }

    const std::string progress =
        std::to_string(nDestLen) + " of the " + std::to_string(nTotal) + " bytes announced";
    if (result == kGRFOk) {
        std::size_t extra = 0;
        std::size_t firstExtra = 0;
        // Line breaks and other blanks after the data are normal and not counted. Anything else is
        // reported once, with its total and first position, and the graphic is still stored.
        for (std::size_t j = i + 1; j < cmd.paramEnd; j++) {
            if (!isBlank(data_[j]) && extra++ == 0) {
                firstExtra = j;
            }
        }
        if (extra != 0) {
            report(severity::error, cmd,
                   name + ": " + std::to_string(extra) + " more characters of data follow the " +
                       std::to_string(nTotal) + " bytes announced (from byte " +
                       std::to_string(firstExtra) + ")");
        }
        storeGraphic(name, std::move(g));
        pos_ = cmd.paramEnd;
        return;
    }
    if (result == kGRFOutputFull || result == kGRFTooMuch) {
        // The printer keeps the bytes it was told to expect.
        report(severity::error, cmd,
               name + ": the data at byte " + std::to_string(i) + " gives more than the " +
                   std::to_string(nTotal) + " bytes announced");
        // The buffer may not have grown to the full size yet; zeros fill it up so that it holds
        // all the rows announced.
        g->bits.resize(nExpected, 0);
        storeGraphic(name, std::move(g));
        pos_ = cmd.paramEnd;
        return;
    }
    if (result == kGRFRowRepeatTooEarly) {
        refuse("a row repeat (\":\") at byte " + std::to_string(i) +
               " comes before the first row is complete");
        return;
    }
    // The loop stopped before the end of the parameters, at a byte it could not use.
    if (i < cmd.paramEnd) {
        refuse("byte " + std::to_string(i) + " (\"" + shown(data_ + i, 1) +
               "\") is not graphic data; the data end after " + progress);
        return;
    }
    // Has to precede the test for ~DN, which needs bytes behind the data to look at.
    if (i >= size_) {
        refuse("the stream ends inside the data after " + progress);
        return;
    }
    // The data stop at the next command before they are complete.
    if (abortFollows(i)) {
        report(severity::note, cmd,
               name + ": download aborted by ~DN at byte " + std::to_string(i) + " after " +
                   progress + "; nothing stored");
        // An abort is reported as a note, but it too removes an older graphic of this name.
        removeGraphic(name, "its download at byte " + std::to_string(cmd.offset) + " was aborted");
        pos_ = i + 3;
        return;
    }
    refuse("the data end after " + progress + ", at the next command (byte " + std::to_string(i) +
           ")");
    pos_ = i;
}

// The reason is recorded even if nothing was stored under the name, so that a recall after a
// failed first download can explain itself. The cost is taken off before the entry is erased.
void streamParser::removeGraphic(const std::string& name, std::string why) {
    const auto it = graphics_.find(name);
    if (it != graphics_.end()) {
        storedBytes_ -= storedCost(*it->second);
        graphics_.erase(it);
    }
    noteLost(name, std::move(why));
}

void streamParser::noteLost(const std::string& name, std::string why) {
    // A name already in the list may still get a newer reason. Once another had to be left out,
    // lostOverflow_ makes recall() say "not downloaded, or lost" instead of claiming the graphic
    // was never downloaded.
    if (lostGraphics_.size() >= kMaxLostNames && lostGraphics_.count(name) == 0) {
        lostOverflow_ = true;
        return;
    }
    lostGraphics_[name] = std::move(why);
}

// Replaces the pointer, not the bitmap behind it: fields that recalled the old graphic keep
// sharing the old picture. The new cost was checked against the limit in download().
void streamParser::storeGraphic(const std::string& name, std::shared_ptr<graphic> g) {
    const auto previous = graphics_.find(name);
    if (previous != graphics_.end()) {
        storedBytes_ -= storedCost(*previous->second);
    }
    storedBytes_ += storedCost(*g);
    graphics_[name] = std::move(g);
    // A successful download clears an earlier reason for the loss.
    lostGraphics_.erase(name);
}

void streamParser::deleteGraphics(const command& cmd) {
    const std::vector<std::string> p = params(cmd);
    const std::string pattern = graphicName(param(p, 0));
    for (auto it = graphics_.begin(); it != graphics_.end();) {
        // An ^ID without a device works on R: alone, since graphicName() adds it: "*" deletes
        // R:LOGO.GRF but leaves E:LOGO.GRF.
        if (globMatch(pattern, it->first)) {
            storedBytes_ -= storedCost(*it->second);
            // Must come before erase(), which destroys the key that it reads.
            noteLost(it->first, "deleted by ^ID at byte " + std::to_string(cmd.offset));
            it = graphics_.erase(it);
        } else {
            ++it;
        }
    }
}

// Clears what belongs to one format. Label size, home position, shift, orientation and ^LR are
// left alone, so they hold for later formats too.
void streamParser::startFormat(const command& cmd) {
    if (inFormat_) {
        report(severity::error, cmd, "a format starts inside a format; the open one is dropped");
    }
    inFormat_ = true;
    format_ = label{};
    format_.offset = cmd.offset;
    printable_ = false;
    fieldsCapped_ = false;
    storingFormat_ = false;
    fieldX_ = 0;
    fieldY_ = 0;
    fieldBottomEdge_ = false;
    fieldReverse_ = false;
}

bool streamParser::endFormat(const command& cmd, label& out) {
    if (!inFormat_) {
        report(severity::error, cmd, "ends a format that was never started (no ^XA)");
        return false;
    }
    inFormat_ = false;
    // A format with settings alone, or one being stored by ^DF, gives no label; the settings it
    // made stay in force.
    if (!printable_ || storingFormat_) {
        return false;
    }
    // Read at the end of the format, so ^PO, ^PM and ^LT apply to the whole label wherever they
    // stand in it.
    format_.rotated = rotated_;
    format_.mirrored = mirrored_;
    format_.labelTop = labelTop_;
    // Starting at 1 keeps the size above zero even if all fields lie left of or above the label. A
    // field at x = 50 that is 200 wide gives a width of at least 250.
    int64_t right = 1;
    int64_t bottom = 1;
    for (const field& f : format_.fields) {
        right = std::max(right, f.x + f.drawnWidth());
        bottom = std::max(bottom, f.y + f.drawnHeight());
    }
    const int64_t cap = limits_.maxLabelDots;
    if (!printWidth_ || !labelLength_) {
        reportAt(severity::note, format_.offset, "^XA",
                 "no print width (^PW) or label length (^LL) set; the label's size is taken "
                 "from its fields");
    }
    format_.width = printWidth_ ? *printWidth_ : static_cast<uint32_t>(std::min(right, cap));
    format_.height = labelLength_ ? *labelLength_ : static_cast<uint32_t>(std::min(bottom, cap));
    // Both limits need the width and height set above, and limitWork() should count only the
    // fields that remain after the first cut.
    dropExcessFields();
    limitWork();
    out = std::move(format_);
    // A moved-from label has unspecified contents, so a fresh one takes its place.
    format_ = label{};
    return true;
}

void streamParser::dropExcessFields() {
    // Drawing costs the part of each field that lies on the label; a format
    // whose fields together cover the label many times over is cut short.
    const uint64_t area = static_cast<uint64_t>(format_.width) * format_.height;
    // An 800 x 1200 label has 960000 dots, so its fields may cover 64 * 960000 + 1048576 =
    // 62488576.
    const uint64_t budget = kFieldCoverage * area + kFieldCoverageFloor;
    uint64_t used = 0;
    for (std::size_t i = 0; i < format_.fields.size(); i++) {
        used += coveredDots(format_.fields[i], format_.width, format_.height);
        if (used > budget) {
            reportAt(severity::error, format_.offset, "^XA",
                     "the fields cover the label more than " + std::to_string(kFieldCoverage) +
                         " times over; the last " + std::to_string(format_.fields.size() - i) +
                         " are not drawn");
            // Cuts this field and all after it, even small ones that would fit, so that what is
            // left is the beginning of the drawing in its order.
            format_.fields.resize(i);
            return;
        }
    }
}

// Applies two limits: one for this label, which cuts its last fields, and one for the whole
// stream, which leaves the label undrawn.
void streamParser::limitWork() {
    // The picture itself is work (cleared, turned, compressed) before any field.
    uint64_t dots = kPictureDotCost * format_.width * format_.height;
    for (std::size_t i = 0; i < format_.fields.size(); i++) {
        const uint64_t more = coveredDots(format_.fields[i], format_.width, format_.height);
        // `dots` starts with the picture itself: 1920000 for 800 x 1200, before any field.
        if (dots + more > limits_.maxDotsPerLabel) {
            reportAt(severity::error, format_.offset, "^XA",
                     "drawing the label takes more than " +
                         std::to_string(limits_.maxDotsPerLabel) +
                         " dots (twice its picture and the dots its fields cover); the last " +
                         std::to_string(format_.fields.size() - i) + " fields are not drawn");
            format_.fields.resize(i);
            break;
        }
        dots += more;
    }
    const uint64_t perByte = limits_.dotsPerStreamByte;
    // The allowance grows with the length of the stream; product and sum stop at the largest value
    // instead of wrapping to a small budget.
    const uint64_t fromSize =
        perByte != 0 && size_ > UINT64_MAX / perByte ? UINT64_MAX : perByte * size_;
    const uint64_t budget = fromSize > UINT64_MAX - limits_.maxDotsPerStream
                                ? UINT64_MAX
                                : limits_.maxDotsPerStream + fromSize;
    // dotsDrawn_ grows only after passing this test against the same budget, so it cannot exceed
    // it and the subtraction cannot wrap.
    if (dots > budget - dotsDrawn_) {
        reportAt(severity::error, format_.offset, "^XA",
                 "this label is not drawn: the stream's labels would take more than the " +
                     std::to_string(budget) + " dots of drawing a stream of " +
                     std::to_string(size_) + " bytes may ask for (" + std::to_string(dotsDrawn_) +
                     " before it, " + std::to_string(dots) + " for it)");
        // endFormat() still returns the label, marked as not drawn. Its cost is not charged, so a
        // smaller label later may still be drawn.
        format_.fields.clear();
        format_.drawn = false;
        return;
    }
    dotsDrawn_ += dots;
}

// A missing coordinate counts as 0, not as the previous position. With `bottomEdge` the y given is
// the lower edge of the field, which addField() turns into its top.
void streamParser::setPosition(const command& cmd, bool bottomEdge) {
    const std::vector<std::string> p = params(cmd);
    fieldX_ = clampPosition(number(param(p, 0)).value_or(0));
    fieldY_ = clampPosition(number(param(p, 1)).value_or(0));
    fieldBottomEdge_ = bottomEdge;
}

// Settles the position at once, so a later ^LH or ^LS does not move this field. The kind, size,
// image and magnification have to be filled in before the call, because drawnHeight() depends on
// them.
void streamParser::addField(field f, const command& cmd) {
    if (!inFormat_) {
        report(severity::error, cmd, "a field outside a format (no ^XA); ignored");
        return;
    }
    // Set before the cap on fields, so a dropped field still makes the format count as one to
    // print.
    printable_ = true;
    if (format_.fields.size() >= limits_.maxFieldsPerLabel) {
        if (!fieldsCapped_) {
            fieldsCapped_ = true;
            report(severity::error, cmd,
                   "more than " + std::to_string(limits_.maxFieldsPerLabel) +
                       " fields on one label; the rest are not drawn");
        }
        return;
    }
    // With a home of 20, a field at 100 and a shift of 5 this gives 115.
    f.x = clampPosition(homeX_ + fieldX_ - labelShift_);
    // For ^FT at y = 300 with a field 80 high and no home offset, the top is at 220.
    f.y = clampPosition(homeY_ + fieldY_ - (fieldBottomEdge_ ? f.drawnHeight() : 0));
    // ^FR and ^LR cancel each other: a field is reversed when exactly one of them is on.
    f.reverse = fieldReverse_ != reverseAll_;
    format_.fields.push_back(std::move(f));
}

void streamParser::recall(const command& cmd) {
    const std::vector<std::string> p = params(cmd);
    const std::string given = param(p, 0);
    std::string name = graphicName(given);
    auto it = graphics_.find(name);
    if (it == graphics_.end() && given.find(':') == std::string::npos) {
        // Without a device the printer looks on every device.
        const std::string object = name.substr(name.find(':'));
        it = std::find_if(graphics_.begin(), graphics_.end(), [&](const auto& entry) {
            return entry.first.size() >= object.size() &&
                   entry.first.compare(entry.first.size() - object.size(), object.size(), object) ==
                       0;
        });
    }
    if (it == graphics_.end()) {
        const auto lost = lostGraphics_.find(name);
        report(severity::error, cmd,
               "no graphic " + name + " is stored (" +
                   (lost != lostGraphics_.end() ? lost->second
                    : lostOverflow_             ? std::string("not downloaded, or lost")
                                                : std::string("never downloaded")) +
                   "); the field is left empty");
        // Inside a format the failed recall still counts as something to print, so an otherwise
        // empty label comes out rather than vanishing.
        printable_ = inFormat_ || printable_;
        return;
    }
    field f;
    f.kind = fieldKind::graphic;
    f.image = it->second;
    for (std::size_t i = 1; i <= 2; i++) {
        const std::optional<int64_t> m = number(param(p, i));
        uint32_t value = 1;
        // A missing magnification silently gives 1, while a bad one such as 0 or 20 gives 1 with
        // an error.
        if (m && *m >= 1 && *m <= kMaxMagnification) {
            value = static_cast<uint32_t>(*m);
        } else if (!param(p, i).empty()) {
            report(severity::error, cmd, "magnification must be 1 to 10; 1 is used");
        }
        (i == 1 ? f.magnifyX : f.magnifyY) = value;
    }
    addField(std::move(f), cmd);
}

void streamParser::box(const command& cmd) {
    // ^GBw,h,t,c,r: width, height, border thickness, line colour, rounding.
    const std::vector<std::string> p = params(cmd);
    // Missing sizes take the fallback without a message; sizes out of range are reported and
    // clamped.
    auto dots = [&](std::size_t i, int64_t fallback) {
        const std::optional<int64_t> v = number(param(p, i));
        if (!v) {
            return fallback;
        }
        if (*v < 1 || *v > limits_.maxLabelDots) {
            report(severity::error, cmd,
                   "box sizes must be 1 to " + std::to_string(limits_.maxLabelDots) + " dots");
            return std::clamp<int64_t>(*v, 1, limits_.maxLabelDots);
        }
        return *v;
    };
    field f;
    f.kind = fieldKind::box;
    // Read first, because it is both the default and the minimum for the two sides: "^GB200,,4"
    // gives a box 200 wide and 4 high, which is a horizontal line.
    f.thickness = dots(2, 1);
    f.width = std::max(dots(0, f.thickness), f.thickness);
    f.height = std::max(dots(1, f.thickness), f.thickness);
    // Any colour other than W, or none, leaves the box black.
    f.white = firstChar(p, 3) == 'W';
    addField(std::move(f), cmd);
}

void streamParser::quantity(const command& cmd, const std::vector<std::string>& p) {
    // ^PQq,p,r,o: labels to print, labels between pauses (0: none), copies of
    // each serial number, and o = Y for no pause however many are printed.
    const std::optional<int64_t> q = number(param(p, 0));
    // A refused value leaves the quantity as it stands in the label being built. Outside a format
    // the value is lost, since the next ^XA starts a fresh label.
    if (q && *q >= 1 && *q <= kMaxQuantity) {
        format_.quantity = static_cast<uint32_t>(*q);
    } else if (!param(p, 0).empty()) {
        report(severity::error, cmd, "quantity must be 1 to 99999999; 1 is used");
    }
    const std::optional<int64_t> every = number(param(p, 1));
    if (every && *every >= 0 && *every <= kMaxQuantity) {
        format_.pauseEvery = static_cast<uint32_t>(*every);
    } else if (!param(p, 1).empty()) {
        report(severity::error, cmd, "the labels between pauses must be 0 to 99999999; 0 is used");
    }
    // Comes after the second parameter is read, so that Y overrides a pause interval given in the
    // same command.
    if (firstChar(p, 3) == 'Y') {
        format_.pauseEvery = 0;
    }
}

// Makes the label count as printable and marks it as incomplete. The note appears once per command
// name for the whole stream, not for every label.
void streamParser::undrawnField(const command& cmd) {
    if (!inFormat_) {
        return;
    }
    printable_ = true;
    format_.hasUndrawnFields = true;
    if (!undrawnReported_[cmd.name]) {
        undrawnReported_[cmd.name] = true;
        report(severity::note, cmd, "fields of this kind are not drawn in the preview");
    }
}

// Returns true only through ^XZ. Names that match nothing fall through to the end without a
// message.
bool streamParser::formatCommand(const command& cmd, label& out) {
    const std::string& n = cmd.name;
    if (n == "XA") {
        startFormat(cmd);
        return false;
    }
    if (n == "XZ") {
        return endFormat(cmd, out);
    }
    if (n == "CC" || n == "CT" || n == "CD") {
        prefixChange(cmd);
        return false;
    }
    if (n == "GF") {
        const std::vector<std::string> p = params(cmd);
        const char format = firstChar(p, 0);
        // Five parameters mean that all four header delimiters were found. Other formats end at
        // the next prefix, where readCommand() has already put pos_.
        if ((format == 'B' || format == 'C') && p.size() >= 5) {
            const std::optional<int64_t> count = number(param(p, 1));
            if (count && *count >= 0) {
                skipBinary(cmd, static_cast<std::size_t>(*count));
            }
        }
        undrawnField(cmd);
        return false;
    }
    if (n == "FD" || n == "FV" || n == "GC" || n == "GD" || n == "GE" || n == "GS") {
        undrawnField(cmd);
        return false;
    }
    if (n == "XG") {
        recall(cmd);
        return false;
    }
    if (n == "DF") {
        // The rest of the format is stored in the printer under a name, not
        // printed; ^XF prints it later with its own data.
        storingFormat_ = inFormat_;
        report(severity::note, cmd, "a stored format is not printed; recalls of it are not drawn");
        return false;
    }
    if (n == "XF") {
        undrawnField(cmd);
        return false;
    }
    if (n == "GB") {
        box(cmd);
        return false;
    }
    if (n == "ID") {
        deleteGraphics(cmd);
        return false;
    }
    // Parsed only now, after the commands that need no parameters or parse their own have
    // returned.
    const std::vector<std::string> p = params(cmd);
    if (n == "FO" || n == "FT") {
        setPosition(cmd, n == "FT");
    } else if (n == "FS") {
        // The position and ^FR belong to one field; without this reset the next field would
        // inherit them.
        fieldX_ = 0;
        fieldY_ = 0;
        fieldBottomEdge_ = false;
        fieldReverse_ = false;
    } else if (n == "FR") {
        fieldReverse_ = true;
    } else if (n == "LR") {
        reverseAll_ = firstChar(p, 0) == 'Y';
    } else if (n == "LH") {
        // A missing coordinate keeps the home as it was, unlike ^LS and ^LT, where a missing value
        // means 0.
        homeX_ = static_cast<int32_t>(clampPosition(number(param(p, 0)).value_or(homeX_)));
        homeY_ = static_cast<int32_t>(clampPosition(number(param(p, 1)).value_or(homeY_)));
        settings_.labelHome = std::make_pair(homeX_, homeY_);
    } else if (n == "LS") {
        labelShift_ = static_cast<int32_t>(clampPosition(number(param(p, 0)).value_or(0)));
        settings_.labelShift = labelShift_;
    } else if (n == "LT") {
        labelTop_ = static_cast<int32_t>(clampPosition(number(param(p, 0)).value_or(0)));
        settings_.labelTop = labelTop_;
    } else if (n == "PW" || n == "LL") {
        const std::optional<int64_t> v = number(param(p, 0));
        // A refused size keeps the earlier one, or none, in which case endFormat() measures the
        // fields.
        if (!v || *v < 1 || *v > limits_.maxLabelDots) {
            report(severity::error, cmd,
                   "\"" + param(p, 0) + "\" is not a size of 1 to " +
                       std::to_string(limits_.maxLabelDots) + " dots; ignored");
        } else {
            (n == "PW" ? printWidth_ : labelLength_) = static_cast<uint32_t>(*v);
        }
    } else if (n == "PO") {
        const char c = firstChar(p, 0);
        if (c == 'N' || c == 'I') {
            rotated_ = c == 'I';
            settings_.orientation = c;
        } else {
            report(severity::error, cmd, "orientation must be N or I; ignored");
        }
    } else if (n == "PM") {
        const char c = firstChar(p, 0);
        // Anything but Y turns mirroring off, whereas ^PO ignores letters it does not know.
        mirrored_ = c == 'Y';
        settings_.mirror = mirrored_ ? 'Y' : 'N';
    } else if (n == "PQ") {
        quantity(cmd, p);
    } else if (n == "PP") {
        format_.pauseAfter = inFormat_;
    } else if (n == "MM") {
        settings_.printMode = firstChar(p, 0);
    } else if (n == "MN") {
        settings_.mediaTracking = firstChar(p, 0);
    } else if (n == "MT") {
        settings_.mediaType = firstChar(p, 0);
    } else if (n == "PR") {
        const std::string rate = upper(param(p, 0));
        static constexpr int32_t kLetterRates[] = {2, 3, 4, 6, 8};  // A to E
        // Digits are tried first, then a single letter is looked up by its distance from A: "C"
        // has index 2 and gives 4. Anything else keeps the earlier speed.
        if (const auto v = number(rate)) {
            settings_.printSpeed = static_cast<int32_t>(std::clamp<int64_t>(*v, 0, 99));
        } else if (rate.size() == 1 && rate[0] >= 'A' && rate[0] <= 'E') {
            settings_.printSpeed = kLetterRates[rate[0] - 'A'];
        }
    } else if (n == "JU") {
        // Stays set once a ^JUS has been seen; other ^JU commands do not clear it.
        settings_.saved = settings_.saved || firstChar(p, 0) == 'S';
    }
    return false;
}

}  // namespace zplpreview
