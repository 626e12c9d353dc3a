// What the virtual printer does for the commands of a printer's care, that
// a printer application sends outside jobs: it records each one and
// answers the configuration query.
//   ~JC        calibrate the media sensors (a few labels are fed)
//   ~PH, ^PH   feed one blank label
//   ~WC        print the configuration label
//   ^HH        send the configuration to the host: the answer is one
//              STX ... ETX frame of lines "VALUE  NAME", CR LF each
// Actions are recorded one a line in DIR/actions.txt (calibrate, feed,
// configuration-label, host-configuration), in the order they arrived.
#ifndef PREVIEW_PRINTER_CARE_H
#define PREVIEW_PRINTER_CARE_H

#include <cstdint>
#include <optional>
#include <string>

namespace zplpreview {

enum class careAction : uint32_t { calibrate, feed, configurationLabel, hostConfiguration };

// The action of a command (its two letters in upper case, and whether it
// has the control prefix); none for any other command.
std::optional<careAction> careActionOf(const std::string& name, bool bControl);

// The action's word in actions.txt.
const char* careActionName(careAction action);

// What the printer holds that the configuration shows.
struct printerConfiguration {
    uint32_t labelLength = 0;      // dots
    bool thermalTransfer = false;
    char printMode = 'T';          // the ^MM letter
    int darkness = 15;             // ~SD level
    int tearOff = 0;               // ~TA, dots
    char mediaTracking = 'W';      // the ^MN letter
};

// The answer to ^HH.
std::string configurationAnswer(const printerConfiguration& configuration);

}  // namespace zplpreview

#endif  // PREVIEW_PRINTER_CARE_H
