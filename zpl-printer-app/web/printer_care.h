// The printer's care from its Label Settings page: calibrate the media
// (~JC: the printer feeds a few labels to learn their length and gaps),
// feed one blank label (~PH), print the printer's own configuration label
// (~WC), and ask for the printer's configuration (^HH inside a format: the
// printer answers one STX ... ETX frame of lines, shown on the page).
//
// Each goes to the printer on its device, opened only while the printer is
// idle (papplPrinterOpenDevice): while a job prints or a status poll holds
// it, nothing is sent and the page says so. The answer is read within
// bounds: at most kMaxConfigurationBytes, until the frame's end, a read that
// brings nothing (the device's own timeout) or the time budget (checked
// between reads). A printer that does not answer ^HH (many do not, or not
// on every connection) leaves the page saying so.
#ifndef ZPL_PRINTER_APP_PRINTER_CARE_H
#define ZPL_PRINTER_APP_PRINTER_CARE_H

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "status/status_query.h"

enum class careAction { calibrate, feed, configurationLabel, configuration };

struct careChoice {
    careAction action;
    const char* keyword;  // the form's value
    const char* text;     // the button's
    const char* command;  // what the printer is sent
    const char* done;     // the page's words once it is sent
};

inline constexpr std::array<careChoice, 4> kCareChoices{{
    {careAction::calibrate, "calibrate", "Calibrate media", "~JC",
     "The printer was told to calibrate: it feeds a few labels."},
    {careAction::feed, "feed", "Feed a label", "~PH", "The printer was told to feed one label."},
    {careAction::configurationLabel, "configuration-label", "Print configuration label", "~WC",
     "The printer was told to print its configuration label."},
    {careAction::configuration, "configuration", "Show the printer's configuration", "^XA^HH^XZ",
     "The printer was asked for its configuration."},
}};

inline constexpr std::size_t kMaxConfigurationBytes = 16384;

// The choice of a form value; none for any other.
std::optional<careChoice> findCareChoice(const std::string& keyword);

// Reads a configuration answer over `channel` (its read only) within
// `budget`: the text inside the frame, without STX and ETX; none when no
// whole frame came.
std::optional<std::string> readConfigurationAnswer(const statusChannel& channel,
                                                   std::chrono::milliseconds budget);

#endif  // ZPL_PRINTER_APP_PRINTER_CARE_H
