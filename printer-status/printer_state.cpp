/*
 * Folds the host and extended answers into one set of condition bits, so a fault reported by both
 * appears once, then walks a table that turns those bits into reasons and message text. The poll
 * tracker keeps the last usable snapshot and a count of misses, and maps that snapshot anew
 * whenever its state is asked for. The test for blocked jobs uses the same mapping, while the
 * label length check works on plain numbers and shares no state.
 */
#include "printer_state.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace printerstatus {

namespace {

// The conditions the answers can report, each one bit.
namespace cond {
constexpr uint32_t mediaOut = 1u << 0;
constexpr uint32_t headOpen = 1u << 1;
constexpr uint32_t ribbonOut = 1u << 2;
constexpr uint32_t cutterFault = 1u << 3;
constexpr uint32_t paused = 1u << 4;
constexpr uint32_t headHot = 1u << 5;
constexpr uint32_t motorHot = 1u << 6;
constexpr uint32_t headCold = 1u << 7;
constexpr uint32_t corruptRam = 1u << 8;
constexpr uint32_t headFault = 1u << 9;
constexpr uint32_t nearEnd = 1u << 10;
constexpr uint32_t calibrate = 1u << 11;
constexpr uint32_t cleanHead = 1u << 12;
constexpr uint32_t replaceHead = 1u << 13;
constexpr uint32_t labelWaiting = 1u << 14;
}  // namespace cond

// A row whose reasons are none still adds its text to the message.
struct conditionRule {
    uint32_t condition;
    reasonSet reasons;
    const char* text;
};

// In the order the message lists them: what stops printing first.
constexpr std::array<conditionRule, 15> kRules{{
    {cond::mediaOut, reason::mediaEmpty, "Out of media"},
    {cond::headOpen, reason::coverOpen, "Print head open"},
    {cond::ribbonOut, reason::markerSupplyEmpty, "Out of ribbon"},
    {cond::cutterFault, reason::mediaJam, "Cutter fault or media jam"},
    {cond::headHot, reason::other, "Print head too hot"},
    {cond::motorHot, reason::other, "Motor too hot"},
    {cond::headCold, reason::other, "Print head too cold"},
    {cond::headFault, reason::other, "Print head fault"},
    {cond::corruptRam, reason::other, "Printer memory corrupt, settings lost"},
    {cond::paused, reason::other, "Paused"},
    {cond::nearEnd, reason::mediaLow, "Media running low"},
    {cond::calibrate, reason::none, "Media needs calibrating"},
    {cond::cleanHead, reason::none, "Print head needs cleaning"},
    {cond::replaceHead, reason::none, "Print head needs replacing"},
    {cond::labelWaiting, reason::none, "Label waiting to be taken"},
}};

// The error bits extendedConditions() translates. mapStatus() prints bits outside this mask as a
// number, so a bit added here without a condition there would vanish from the message.
constexpr uint64_t kKnownErrors = errorBit::mediaOut | errorBit::ribbonOut | errorBit::headOpen |
                                  errorBit::cutterFault | errorBit::headOverTemperature |
                                  errorBit::motorOverTemperature | errorBit::badHeadElement |
                                  errorBit::headDetection;

uint32_t conditionIf(bool on, uint32_t condition) {
    return on ? condition : 0;
}

uint32_t hostConditions(const hostStatus& h) {
    return conditionIf(h.paperOut, cond::mediaOut) | conditionIf(h.headUp, cond::headOpen) |
           conditionIf(h.ribbonOut, cond::ribbonOut) | conditionIf(h.paused, cond::paused) |
           conditionIf(h.overTemperature, cond::headHot) |
           conditionIf(h.underTemperature, cond::headCold) |
           conditionIf(h.corruptRam, cond::corruptRam) |
           conditionIf(h.labelWaiting, cond::labelWaiting);
}

// Each lambda is true when any bit of its argument is set, so errors of 0x40, 0x80 or 0xC0 all
// give the one condition headFault.
uint32_t extendedConditions(const extendedStatus& e) {
    const auto error = [&e](uint64_t bit) { return (e.errors & bit) != 0; };
    const auto warning = [&e](uint64_t bit) { return (e.warnings & bit) != 0; };
    return conditionIf(error(errorBit::mediaOut), cond::mediaOut) |
           conditionIf(error(errorBit::ribbonOut), cond::ribbonOut) |
           conditionIf(error(errorBit::headOpen), cond::headOpen) |
           conditionIf(error(errorBit::cutterFault), cond::cutterFault) |
           conditionIf(error(errorBit::headOverTemperature), cond::headHot) |
           conditionIf(error(errorBit::motorOverTemperature), cond::motorHot) |
           conditionIf(error(errorBit::badHeadElement | errorBit::headDetection), cond::headFault) |
           conditionIf(warning(warningBit::paperNearEnd), cond::nearEnd) |
           conditionIf(warning(warningBit::calibrateMedia), cond::calibrate) |
           conditionIf(warning(warningBit::cleanHead), cond::cleanHead) |
           conditionIf(warning(warningBit::replaceHead), cond::replaceHead);
}

void addText(std::string& message, const std::string& text) {
    if (!message.empty()) {
        message += "; ";
    }
    message += text;
}

// The longest result is 32 characters and the terminator, well within the buffer.
std::string unknownErrorText(uint64_t bits) {
    char text[64];
    std::snprintf(text, sizeof text, "Printer error 0x%016" PRIx64, bits);
    return text;
}

}  // namespace

// For example, paperOut from the host with extended errors 0x5 gives mediaOut and headOpen, hence
// reasons 0x0082 and "Out of media; Print head open".
printerState mapStatus(const statusSnapshot& snapshot, bool jobWaitsForMedia) {
    uint32_t conditions = 0;
    if (snapshot.host) {
        conditions |= hostConditions(*snapshot.host);
    }
    if (snapshot.extended) {
        conditions |= extendedConditions(*snapshot.extended);
    }
    printerState state;
    for (const conditionRule& rule : kRules) {
        if ((conditions & rule.condition) != 0) {
            state.reasons |= rule.reasons;
            addText(state.message, rule.text);
        }
    }
    // Errors of 0x101 keep "Out of media" and add "Printer error 0x0000000000000100".
    if (snapshot.extended && (snapshot.extended->errors & ~kKnownErrors) != 0) {
        state.reasons |= reason::other;
        addText(state.message, unknownErrorText(snapshot.extended->errors & ~kKnownErrors));
    }
    if ((conditions & cond::mediaOut) != 0 && jobWaitsForMedia) {
        state.reasons |= reason::mediaNeeded;
    }
    // The extended status carries no print mode, so a ribbon reported out also counts as a ribbon
    // in use.
    state.ribbonUsed = (snapshot.host && snapshot.host->thermalTransfer) ||
                       (conditions & cond::ribbonOut) != 0;
    state.ribbonLevel = (conditions & cond::ribbonOut) != 0 ? 0 : kLevelUnknown;
    return state;
}

// A limit of 0 becomes 1; otherwise notResponding() would be true before the first poll.
pollTracker::pollTracker(uint32_t missesAllowed)
    : missesAllowed_(missesAllowed == 0 ? 1 : missesAllowed) {}

// One status is enough. The snapshot is replaced whole, so a status absent from this poll is not
// carried over from an earlier one.
void pollTracker::record(const answerScan& scan) {
    if (scan.host || scan.extended) {
        answered(statusSnapshot{scan.host, scan.extended});
    } else {
        missed();
    }
}

void pollTracker::answered(const statusSnapshot& snapshot) {
    last_ = snapshot;
    missed_ = 0;
}

// The count stops at the limit, so it cannot wrap to zero and make a silent printer look
// responsive again.
void pollTracker::missed() {
    if (missed_ < missesAllowed_) {
        ++missed_;
    }
}

// Before the first usable answer the reasons and message stay empty until the misses reach the
// limit.
printerState pollTracker::state(bool jobWaitsForMedia) const {
    printerState st;
    if (last_) {
        st = mapStatus(*last_, jobWaitsForMedia);
    }
    if (notResponding()) {
        st.reasons |= reason::offline;
        st.message = st.message.empty() ? "Printer not responding"
                                        : "Printer not responding; last reported: " + st.message;
    }
    return st;
}

// Adding 1270, half the divisor, rounds to the nearest dot: 203 dpi gives 41870 / 2540 = 16, and
// 300 dpi gives 24.
uint32_t defaultLengthTolerance(uint32_t dpi) {
    // 2 mm = 200 hundredths of a millimetre; 2540 of them to the inch.
    return static_cast<uint32_t>((uint64_t{dpi} * 200 + 1270) / 2540);
}

// For example, 15000 (150 mm) at 203 dpi is 1199 dots. With a tolerance of 16, a reported 1215
// passes and 1218 is a mismatch.
lengthCheck checkLabelLength(uint32_t reportedDots, int32_t mediaLength, uint32_t dpi,
                             uint32_t toleranceDots) {
    lengthCheck result;
    // Zero or negative lengths must leave here, before the cast to unsigned below; the result then
    // keeps checked false.
    if (reportedDots == 0 || mediaLength <= 0 || dpi == 0 || dpi > kMaxDpi) {
        return result;
    }
    // At most 2^31 * 2400 before the division: no overflow in 64 bits.
    const uint64_t mediaDots = (static_cast<uint64_t>(mediaLength) * dpi + 1270) / 2540;
    result.checked = true;
    result.mediaDots = static_cast<uint32_t>(mediaDots);
    const uint64_t reported = reportedDots;
    // The smaller is taken from the larger because an unsigned difference below zero would wrap to
    // a huge number.
    const uint64_t apart = reported > mediaDots ? reported - mediaDots : mediaDots - reported;
    if (apart <= toleranceDots) {
        return result;
    }
    result.mismatch = true;
    char text[200];
    // Dots become millimetres through 25.4 / dpi, so 1218 dots at 203 dpi print as 152.4 mm.
    std::snprintf(text, sizeof text,
                  "The printer's label length is %" PRIu32 " dots (%.1f mm) but the loaded media "
                  "is %.1f mm long (%" PRIu64 " dots): check the media size or calibrate the "
                  "printer",
                  reportedDots, static_cast<double>(reportedDots) * 25.4 / dpi,
                  static_cast<double>(mediaLength) / 100.0, mediaDots);
    result.warning = text;
    return result;
}

// Passing false is enough, since mediaNeeded is not among the reasons tested. Conditions such as a
// pause or a cutter fault do not block, and an empty snapshot yields no reasons and so returns
// false.
bool blocksPrinting(const statusSnapshot& snapshot) {
    const printerState state = mapStatus(snapshot, false);
    const bool bRibbonUsed = !snapshot.host || snapshot.host->thermalTransfer;
    return (state.reasons & (reason::mediaEmpty | reason::coverOpen)) != 0 ||
           ((state.reasons & reason::markerSupplyEmpty) != 0 && bRibbonUsed);
}

}  // namespace printerstatus
