// The application's own printer settings file, as text: one line a
// printer, "printer ID darkness N speed N" (see settings_store.h).
#ifndef ZPL_PRINTER_APP_STORED_SETTINGS_H
#define ZPL_PRINTER_APP_STORED_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

struct storedSettings {
    int32_t printerId = 0;
    int32_t darkness = -1;     // printer-darkness-configured; -1 none
    int32_t speedDefault = 0;  // print-speed-default; 0 none
};

// The file's text, and back. Lines that do not read as settings are skipped.
std::string formatStoredSettings(const std::vector<storedSettings>& printers);
std::vector<storedSettings> parseStoredSettings(const std::string& text);

#endif  // ZPL_PRINTER_APP_STORED_SETTINGS_H
