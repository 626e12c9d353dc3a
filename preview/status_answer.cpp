/*
 * Reads a printer condition from text, writes the host status answer, and scans a command stream
 * for what the printer must answer or remember. The scanner works byte by byte, and its state,
 * command name and parameters last between calls, so a command may be split across them. A prefix
 * leads from text to a name; the name leads back to text, to a prefix argument or to parameters,
 * and parameters may lead into binary data. Events come out in stream order, and finish() settles
 * the last command once the stream has ended.
 */
#include "status_answer.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "host_status_fields.h"
#include "label_sizes.h"
#include "printer_care.h"

namespace zplpreview {

namespace {

// No parameter the scanner reads is longer; longer ones are cut.
constexpr std::size_t kMaxParameter = 32;
// Must stay above 5, the longer header in parameter(): the list then grows past the header length,
// and later delimiters in the data are not taken for the one that ends it.
constexpr std::size_t kMaxParameters = 6;
// Label lengths a printer takes, in dots.
constexpr uint32_t kMaxLabelLength = zplmedia::kMaxLabelDots;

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

// Takes at most 12 digits, so the value cannot overflow. " 0800" gives 800; an empty text, a sign
// or a letter gives none.
std::optional<uint64_t> digits(const std::string& text) {
    const std::string s = trimmed(text);
    if (s.empty() || s.size() > 12) {
        return std::nullopt;
    }
    uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Gives '\0' for an empty or blank parameter, which the callers take as no letter.
char firstLetter(const std::string& text) {
    const std::string s = trimmed(text);
    return s.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

// The print mode digit of the second string, by ^MM letter.
char printModeDigit(char mode) {
    switch (mode) {
        case 'R':
            return '0';
        case 'P':
            return '1';
        case 'C':
            return '3';
        case 'A':
            return '4';
        case 'D':
            return '5';
        default:
            return '2';  // tear-off
    }
}

}  // namespace

const char* conditionNames() {
    return "ready, paper-out, head-open, ribbon-out, paused, cutter-fault, too-hot, silent";
}

std::optional<printerCondition> parseCondition(const std::string& text, std::string* error) {
    printerCondition c;
    std::size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || isBlank(static_cast<uint8_t>(text[i])))) {
            i++;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ',' && !isBlank(static_cast<uint8_t>(text[end]))) {
            end++;
        }
        // Reached when nothing but separators was left, as after "paused,".
        if (end == i) {
            break;
        }
        const std::string name = text.substr(i, end - i);
        i = end;
        any = true;
        // Sets nothing and clears nothing, but counts as a name, so "ready" alone is accepted
        // while an empty text is not.
        if (name == "ready") {
        } else if (name == "paper-out") {
            c.paperOut = true;
        } else if (name == "head-open") {
            c.headOpen = true;
        } else if (name == "ribbon-out") {
            c.ribbonOut = true;
        } else if (name == "paused") {
            c.paused = true;
        } else if (name == "cutter-fault") {
            c.cutterFault = true;
        } else if (name == "too-hot") {
            c.overTemperature = true;
        } else if (name == "silent") {
            c.silent = true;
        } else {
            *error = "unknown printer state \"" + name.substr(0, 64) + "\" (known: " +
                     conditionNames() + ")";
            return std::nullopt;
        }
    }
    if (!any) {
        *error = "no printer state named";
        return std::nullopt;
    }
    return c;
}

std::string hostStatusAnswer(const printerStatus& s) {
    namespace ps = printerstatus;
    const printerCondition& c = s.condition;
    if (c.silent) {
        return "";
    }
    // The fields the printer application reads; the rest 0 but for the
    // first string's interface settings (030).
    std::array<uint32_t, ps::kFirstRules.size()> first{};
    first[0] = 30;
    first[ps::field::paperOut] = c.paperOut ? 1 : 0;
    // A cutter fault has no field of its own here and shows as a pause.
    first[ps::field::paused] = c.paused || c.cutterFault ? 1 : 0;
    first[ps::field::labelLength] = s.labelLength;
    first[ps::field::partialFormat] = s.partialFormat ? 1 : 0;
    first[ps::field::overTemperature] = c.overTemperature ? 1 : 0;
    std::array<uint32_t, ps::kSecondRules.size()> second{};
    second[ps::field::headUp] = c.headOpen ? 1 : 0;
    second[ps::field::ribbonOut] = c.ribbonOut ? 1 : 0;
    second[ps::field::thermalTransfer] = s.thermalTransfer ? 1 : 0;
    // From digit character to number: mode 'C' gives '3', which becomes 3.
    second[ps::field::printMode] = static_cast<uint32_t>(printModeDigit(s.printMode) - '0');
    const std::array<uint32_t, ps::kThirdRules.size()> third{};
    std::string out;
    for (const std::string& part : {ps::writeFields(ps::kFirstRules, first),
                                    ps::writeFields(ps::kSecondRules, second),
                                    ps::writeFields(ps::kThirdRules, third)}) {
        out += '\x02';
        out += part;
        out += "\x03\r\n";
    }
    return out;
}

// Keeps which prefix it was, since the same letters can mean another command: ~HS is a status
// query and ^HS is not.
void controlScanner::startName(uint8_t b) {
    control_ = isControlPrefix(b);
    name_.clear();
    state_ = state::name;
}

void controlScanner::feed(const uint8_t* data, std::size_t size, std::vector<scanEvent>* events) {
    for (std::size_t i = 0; i < size; i++) {
        const uint8_t b = data[i];
        switch (state_) {
            case state::text:
                if (isPrefix(b)) {
                    startName(b);
                }
                break;
            case state::name:
                // The two bytes after a prefix name the command, whatever they are.
                name_ += static_cast<char>(std::toupper(b));
                if (name_.size() == 2) {
                    command(events);
                }
                break;
            case state::prefixArgument:
                // Taken as it is, even when it is a prefix now.
                if (!isBlank(b)) {
                    if (name_ == "CC") {
                        formatPrefix_ = b;
                    } else if (name_ == "CT") {
                        controlPrefix_ = b;
                    } else {
                        delimiter_ = b;
                    }
                }
                // One byte is used up either way; a blank leaves the prefix or delimiter as it
                // was.
                state_ = state::text;
                break;
            case state::parameters:
                if (isPrefix(b)) {
                    // Must come before startName(), which overwrites the name and prefix that
                    // endParameters() looks at.
                    endParameters(events);
                    startName(b);
                } else {
                    parameter(b);
                }
                break;
            case state::binary:
                // Bytes are counted off without a look at them, so a prefix inside the data starts
                // no command. The count is at least 1 here, since parameter() goes straight back
                // to text for 0.
                if (--binaryLeft_ == 0) {
                    state_ = state::text;
                }
                break;
        }
    }
}

// A command with parameters counts as complete without a following prefix; a name cut off after
// one letter gives no event.
void controlScanner::finish(std::vector<scanEvent>* events) {
    if (state_ == state::parameters) {
        endParameters(events);
    }
    state_ = state::text;
}

void controlScanner::command(std::vector<scanEvent>* events) {
    // The default for names not handled below: their parameters pass as text until the next
    // prefix.
    state_ = state::text;
    if (name_ == "CC" || name_ == "CT" || name_ == "CD") {
        state_ = state::prefixArgument;
        return;
    }
    if (const std::optional<careAction> care = careActionOf(name_, control_)) {
        events->push_back({scanEvent::kind::careAction, static_cast<uint32_t>(*care)});
    }
    if (control_) {
        if (name_ == "HS") {
            events->push_back({scanEvent::kind::hostStatus, 0});
        } else if (name_ == "DY") {
            // Starts with one empty parameter, so that back() and front() have an element to refer
            // to.
            params_.assign(1, std::string());
            state_ = state::parameters;
        }
        return;
    }
    if (name_ == "XA") {
        inFormat_ = true;
        events->push_back({scanEvent::kind::formatStart, 0});
    } else if (name_ == "XZ") {
        inFormat_ = false;
        events->push_back({scanEvent::kind::formatEnd, 0});
    } else if (name_ == "LL" || name_ == "MT" || name_ == "MM" || name_ == "GF") {
        params_.assign(1, std::string());
        state_ = state::parameters;
    }
}

void controlScanner::parameter(uint8_t b) {
    if (b != delimiter_) {
        if (params_.back().size() < kMaxParameter) {
            params_.back() += static_cast<char>(b);
        }
        return;
    }
    // Binary data begin after the delimiter that ends the header:
    // ^GFa,b,c,d,data (b bytes) and ~DYd:f,b,x,t,w,data (t bytes).
    const bool graphicField = !control_ && name_ == "GF";
    const bool download = control_ && name_ == "DY";
    const std::size_t header = graphicField ? 4 : 5;
    // For ^GFB,100,100,10, the fourth delimiter finds four parameters. The format is B and the
    // count 100, so the next 100 bytes are skipped as data.
    if ((graphicField || download) && params_.size() == header) {
        const char format = firstLetter(params_[graphicField ? 0 : 1]);
        const std::optional<uint64_t> count = digits(params_[graphicField ? 1 : 3]);
        // With another format, or a count that is no number, the data go on as parameters, which
        // the next prefix ends.
        if ((format == 'B' || format == 'C') && count) {
            binaryLeft_ = *count;
            state_ = binaryLeft_ == 0 ? state::text : state::binary;
            return;
        }
    }
    // Past the sixth, bytes run on into the last parameter up to its 32, so long data take no more
    // memory.
    if (params_.size() < kMaxParameters) {
        params_.emplace_back();
    }
}

void controlScanner::endParameters(std::vector<scanEvent>* events) {
    state_ = state::text;
    // ~DY is followed so that its data can be stepped over; it has nothing to report.
    if (control_) {
        return;
    }
    // Later parameters are ignored: ^MMC,Y gives 'C'.
    const std::string& first = params_.front();
    if (name_ == "LL") {
        const std::optional<uint64_t> dots = digits(first);
        // A length that is no number or out of range gives no event, so the printer keeps the one
        // it had.
        if (dots && *dots >= 1 && *dots <= kMaxLabelLength) {
            events->push_back({scanEvent::kind::labelLength, static_cast<uint32_t>(*dots)});
        }
    } else if (name_ == "MT" || name_ == "MM") {
        const char letter = firstLetter(first);
        if (letter != '\0') {
            events->push_back({name_ == "MT" ? scanEvent::kind::mediaType
                                             : scanEvent::kind::printMode,
                               static_cast<uint32_t>(static_cast<unsigned char>(letter))});
        }
    }
}

}  // namespace zplpreview
