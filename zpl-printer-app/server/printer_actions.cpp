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
    std::string program(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace

std::string findTestPage(const std::string& programDir, const std::string& dataDir) {
    for (const std::string& folder : {programDir, dataDir}) {
        if (!folder.empty() && readable(folder + "/" + kTestPageName)) {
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
    papplDeviceFlush(device);
    papplPrinterCloseDevice(printer);
    papplLogPrinter(printer, bSent ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_WARN,
                    bSent ? "Identify: one blank label fed" : "Identify: the feed could not be sent");
}

const char* printTestPage(pappl_printer_t* printer, char* buffer, std::size_t bufferSize) {
    const std::string path = findTestPage(programFolder(), ZPL_APP_DATA_DIR);
    if (path.empty() || path.size() >= bufferSize) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test page: %s is not beside the program nor in %s",
                        kTestPageName, ZPL_APP_DATA_DIR);
        return nullptr;
    }
    std::snprintf(buffer, bufferSize, "%s", path.c_str());
    return buffer;
}
