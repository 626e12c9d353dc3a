// The driver's identify and test page callbacks.
//
// Identify: a label printer has no light or sound to be told apart by, so
// it feeds one blank label (~PH, as its feed button does): the least media
// a printer on label stock can feed, and on continuous media one label's
// length. Offered as identify-actions "sound" (the feed is heard and
// seen). When the device is busy (a job prints, or a status poll holds it)
// nothing is fed, and the log says so.
//
// Test page: the project's sample shipping label, a PDF, printed as a job
// through the PDF filter and so fitted to the label size loaded. It is
// looked for where the install puts it, found from the running program's
// own path (<prefix>/bin/zpl-printer-app -> <prefix>/share/zpl-printer-app/
// test-label.pdf, whatever the prefix: the package's /usr, cmake --install's
// /usr/local, a staging root), and then beside the program (the build
// tree).
#ifndef ZPL_PRINTER_APP_PRINTER_ACTIONS_H
#define ZPL_PRINTER_APP_PRINTER_ACTIONS_H

#include <cstddef>
#include <string>

#include "server/pappl_include.h"

inline constexpr const char* kIdentifyCommand = "~PH";
inline constexpr const char* kTestPageName = "test-label.pdf";

void identifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t actions, const char* message);

const char* printTestPage(pappl_printer_t* printer, char* buffer, std::size_t bufferSize);

// The installed data folder of a program in `programDir`: `programDir`
// and the way from the install's program folder to its data folder
// (ZPL_APP_DATA_FROM_BIN, "../share/zpl-printer-app" by default).
std::string installedDataFolder(const std::string& programDir);

// The test page's path: in the installed data folder of a program in
// `programDir` when it is there, else in `programDir`; empty when in
// neither (or when `programDir` is empty).
std::string findTestPage(const std::string& programDir);

#endif  // ZPL_PRINTER_APP_PRINTER_ACTIONS_H
