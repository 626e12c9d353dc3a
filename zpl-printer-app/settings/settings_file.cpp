/*
 * Turns printer settings into text, one line a printer, and reads them back as keyword and number
 * pairs, so both functions must keep the same words in the same order.
 */
#include "settings/settings_file.h"

#include <sstream>

namespace {

constexpr const char* kHeader = "# zpl-printer-app: printer settings libpappl does not keep\n";

}  // namespace

std::string formatStoredSettings(const std::vector<storedSettings>& printers) {
    std::string text = kHeader;
    for (const storedSettings& s : printers) {
        text += "printer " + std::to_string(s.printerId) + " darkness " + std::to_string(s.darkness) +
                " speed " + std::to_string(s.speedDefault) + "\n";
    }
    return text;
}

std::vector<storedSettings> parseStoredSettings(const std::string& text) {
    std::vector<storedSettings> printers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string printer;
        std::string darkness;
        std::string speed;
        storedSettings s;
        // The header line is dropped here too, as its second word is no number. "printer 3
        // darkness 0 speed 5080" gives ID 3, darkness 0 and speed 5080; words after the speed are
        // ignored.
        if (words >> printer >> s.printerId >> darkness >> s.darkness >> speed >> s.speedDefault &&
            printer == "printer" && darkness == "darkness" && speed == "speed" && s.printerId > 0) {
            printers.push_back(s);
        }
    }
    return printers;
}

