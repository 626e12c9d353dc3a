/*
 * Turns a two-letter command and its prefix into an action through a small table, gives that
 * action its printed word, and lays out the framed configuration text. The functions keep no
 * state: the stream scanner looks actions up here, and the server logs them and passes in a
 * snapshot of its settings for the configuration text.
 */
#include "printer_care.h"

#include <array>
#include <cstdio>

namespace zplpreview {

namespace {

struct careCommand {
    const char* name;
    bool bControl;
    careAction action;
};

// Name and prefix must both match, so PH needs two rows, while ^JC or ~HH gives no action.
constexpr std::array<careCommand, 5> kCareCommands{{
    {"JC", true, careAction::calibrate},
    {"PH", true, careAction::feed},
    {"PH", false, careAction::feed},
    {"WC", true, careAction::configurationLabel},
    {"HH", false, careAction::hostConfiguration},
}};

// 'T' and letters without a case fall to TEAR OFF, the fallback printModeDigit() also takes for
// the status answer.
const char* printModeName(char mode) {
    switch (mode) {
        case 'R':
            return "REWIND";
        case 'P':
            return "PEEL-OFF";
        case 'C':
            return "CUTTER";
        case 'D':
            return "DELAYED CUT";
        case 'A':
            return "APPLICATOR";
        default:
            return "TEAR OFF";
    }
}

const char* trackingName(char tracking) {
    switch (tracking) {
        case 'N':
            return "CONTINUOUS";
        case 'M':
            return "MARK";
        default:
            return "GAP/NOTCH";
    }
}

}  // namespace

std::optional<careAction> careActionOf(const std::string& name, bool bControl) {
    for (const careCommand& c : kCareCommands) {
        if (name == c.name && bControl == c.bControl) {
            return c.action;
        }
    }
    return std::nullopt;
}

const char* careActionName(careAction action) {
    switch (action) {
        case careAction::calibrate:
            return "calibrate";
        case careAction::feed:
            return "feed";
        case careAction::configurationLabel:
            return "configuration-label";
        case careAction::hostConfiguration:
            return "host-configuration";
    }
    return "unknown";
}

std::string configurationAnswer(const printerConfiguration& c) {
    std::array<char, 512> text{};
    // The six lines come to at most 210 characters, since no value outgrows its 20-character
    // column, so snprintf() does not cut them.
    std::snprintf(text.data(), text.size(),
                  "  %-20s DARKNESS\r\n  %-20s TEAR OFF\r\n  %-20s PRINT MODE\r\n  %-20s MEDIA TYPE\r\n"
                  "  %-20s PRINT METHOD\r\n  %-20u LABEL LENGTH\r\n",
                  std::to_string(c.darkness).c_str(), std::to_string(c.tearOff).c_str(),
                  printModeName(c.printMode), trackingName(c.mediaTracking),
                  c.thermalTransfer ? "THERMAL-TRANS." : "DIRECT-THERMAL", c.labelLength);
    return std::string("\x02") + text.data() + "\x03";
}

}  // namespace zplpreview
