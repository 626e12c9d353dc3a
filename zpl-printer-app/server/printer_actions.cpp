/*
 * Feeds a blank label to identify a printer, and finds the PDF used as its test page.
 * identifyPrinter opens the device, sends one command and closes it again, logging the outcome.
 * printTestPage takes the program's own folder from /proc, lets findTestPage try the candidate
 * folders and copies the path into the caller's buffer, which is also what it returns.
 */
#include "server/printer_actions.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

bool readable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

std::string programFolder() {
    std::array<char, 4096> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return {};
    }
    // readlink writes no terminating null, so the length it returned sets the string's end.
    std::string program(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace

std::string installedDataFolder(const std::string& programDir) {
    return programDir + "/" + ZPL_APP_DATA_FROM_BIN;
}

std::string findTestPage(const std::string& programDir) {
    if (programDir.empty()) {
        return {};
    }
    // The order matters: an installed page wins over one lying beside the program.
    for (const std::string& folder : {installedDataFolder(programDir), programDir}) {
        if (readable(folder + "/" + kTestPageName)) {
            return folder + "/" + kTestPageName;
        }
    }
    return {};
}

void identifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t /*actions*/,
                     const char* /*message*/) {
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (device == nullptr) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                        "Identify: the printer is busy; no label is fed");
        return;
    }
    const bool bSent = papplDevicePuts(device, kIdentifyCommand) >= 0;
    // Device writes are buffered, so the command is pushed out before the device is given up. The
    // close pairs with the successful open above; the busy path has nothing to close.
    papplDeviceFlush(device);
    papplPrinterCloseDevice(printer);
    papplLogPrinter(printer, bSent ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_WARN,
                    bSent ? "Identify: one blank label fed" : "Identify: the feed could not be sent");
}

const char* printTestPage(pappl_printer_t* printer, char* buffer, std::size_t bufferSize) {
    const std::string programDir = programFolder();
    const std::string path = findTestPage(programDir);
    // A path as long as the buffer leaves no room for the terminating null, so it is refused here
    // and the copy below never cuts a name short.
    if (path.empty() || path.size() >= bufferSize) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test page: %s is neither in %s nor in %s",
                        kTestPageName, installedDataFolder(programDir).c_str(), programDir.c_str());
        return nullptr;
    }
    std::snprintf(buffer, bufferSize, "%s", path.c_str());
    return buffer;
}
