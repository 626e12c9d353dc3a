#include "server/system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/drivers.h"
#include "jobs/job_callbacks.h"
#include "server/printers.h"
#include "server/dnssd_check.h"
#include "jobs/image_decode.h"
#include "jobs/job_thread.h"
#include "settings/settings_store.h"
#include "status/printer_supplies.h"
#include "jobs/raw_zpl.h"

namespace {

constexpr pappl_soptions_t kSystemOptions = PAPPL_SOPTIONS_MULTI_QUEUE |
                                            PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                                            PAPPL_SOPTIONS_WEB_SECURITY;
constexpr const char* kSystemName = "ZPL Label Printers";
constexpr const char* kDnssdSubtypes = "_print,_universal";

// The page in place of libpappl's "Add Printer" page when the avahi daemon
// cannot be reached: that page looks for printers over DNS-SD, and
// libpappl 1.3.1 aborts the whole server when it does so without the daemon.
constexpr const char* kNoDnssdPage =
    "<!DOCTYPE html>\n<html><head><title>Add Printer</title></head><body>\n"
    "<h1>Add Printer</h1>\n"
    "<p>This page looks for printers on the network over DNS-SD, and the avahi daemon is not "
    "running on this computer (it was not when the server started).</p>\n"
    "<p>Add a printer from the command line instead, for example:</p>\n"
    "<pre>zpl-printer-app add -d labels -m zpl_203dpi -v socket://192.168.1.50:9100</pre>\n"
    "<p>Drivers: zpl_203dpi, zpl_300dpi and zpl_600dpi; devices: socket://HOST:PORT, usb://... "
    "and file:///PATH.</p>\n"
    "</body></html>\n";

// Makes `path`'s folders down to (and with `bWhole`, including) `path`
// itself, each readable by its owner only when the application makes it.
bool makeFolders(const std::string& path, bool bWhole, std::string* error) {
    const std::size_t end = bWhole ? path.size() : path.rfind('/');
    if (end == std::string::npos || end == 0) {
        return true;
    }
    for (std::size_t at = 1; at <= end; at++) {
        if (at != end && path[at] != '/') {
            continue;
        }
        const std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool saveAppState(pappl_system_t* system, void* context) {
    const auto* app = static_cast<const appContext*>(context);
    papplSystemIteratePrinters(
        system, [](pappl_printer_t* printer, void* /*unused*/) { showTearOffset(printer); },
        nullptr);
    const bool bState = papplSystemSaveState(system, app->server.paths.stateFile.c_str());
    const bool bSettings = saveStoredSettings(system, app->server.paths.settingsFile);
    if (!bSettings) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot write the printer settings file %s",
                 app->server.paths.settingsFile.c_str());
    }
    return bState && bSettings;
}

// A server for this computer alone (server-hostname=localhost) has no use
// for TLS, and libpappl 1.3.1 offers its clients no ipps: URI anyway while
// still listing "tls" among the URI's security (the two lists no longer
// pair up): TLS is off there. Elsewhere libpappl's TLS stays on.
pappl_soptions_t systemOptions(const serverSettings& server) {
    return server.hostname == "localhost" ? kSystemOptions | PAPPL_SOPTIONS_NO_TLS : kSystemOptions;
}

// libpappl's printer creation callback, for printers added and printers
// loaded from the state file alike: the supplies known before the printer
// answers (the status poll replaces them from its answers), then the
// application's own bookkeeping of the printer.
void printerCreated(pappl_printer_t* printer, void* context) {
    setInitialSupplies(printer);
    appPrinterCreated(printer, context);
}

}  // namespace

pappl_system_t* createAppSystem(int nOptions, cups_option_t* options, void* context) {
    auto* app = static_cast<appContext*>(context);
    const char* home = std::getenv("HOME");
    std::string homeFolder = home != nullptr ? home : "";
    if (homeFolder.empty()) {
        const passwd* user = getpwuid(getuid());
        homeFolder = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
    }
    std::string error;
    if (getuid() != 0 && homeFolder.empty()) {
        std::fprintf(stderr, "%s: no home folder (HOME) to keep the printers' state in\n", kAppName);
        return nullptr;
    }
    if (!parseServerOptions(nOptions, options, defaultPaths(getuid(), homeFolder), &app->server,
                            &error) ||
        !makeFolders(app->server.paths.stateFile, false, &error) ||
        !makeFolders(app->server.paths.spoolDirectory, true, &error)) {
        std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
        return nullptr;
    }
    const serverSettings& server = app->server;
    pappl_system_t* system = papplSystemCreate(
        systemOptions(server), kSystemName, server.port, kDnssdSubtypes,
        server.paths.spoolDirectory.c_str(), server.logFile.empty() ? nullptr : server.logFile.c_str(),
        server.logLevel, nullptr, false);
    if (system == nullptr) {
        std::fprintf(stderr, "%s: cannot create the printer system\n", kAppName);
        return nullptr;
    }
    const std::string gateFault = jobGateFault();
    if (!gateFault.empty()) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The job gate is not in place: %s", gateFault.c_str());
    }
    if (!server.hostname.empty()) {
        papplSystemSetHostName(system, server.hostname.c_str());
    }
    if (!papplSystemAddListeners(system, server.hostname.empty() ? nullptr : server.hostname.c_str())) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d\n", kAppName,
                     server.hostname.empty() ? "every address" : server.hostname.c_str(), server.port);
        papplSystemDelete(system);
        return nullptr;
    }
    app->system = system;
    papplSystemSetPrinterDrivers(system, app->nDrivers, app->drivers, appAutoAddCallback,
                                 printerCreated, appDriverCallback, app);
    papplSystemSetMIMECallback(system, sniffDocumentType, nullptr);
    papplSystemAddMIMEFilter(system, "image/png", kZplMimeType, printImageDocument, nullptr);
    papplSystemAddMIMEFilter(system, "image/jpeg", kZplMimeType, printImageDocument, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", kZplMimeType, printPdfDocument, nullptr);
    const imageLimits limits;
    papplSystemSetMaxImageSize(system, limits.maxPixels, static_cast<int>(limits.maxSide),
                               static_cast<int>(limits.maxSide));
    if (!dnssdAvailable()) {
        papplSystemAddResourceString(system, "/addprinter", "text/html", kNoDnssdPage);
    }
    if (fileExists(server.paths.stateFile)) {
        papplSystemLoadState(system, server.paths.stateFile.c_str());
    }
    restoreStoredSettings(system, server.paths.settingsFile);
    papplSystemSetSaveCallback(system, saveAppState, app);
    app->poller.start();
    return system;
}
