#include "server/system.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/drivers.h"
#include "jobs/job_callbacks.h"
#include "server/printers.h"
#include "settings/label_requests.h"
#include "server/dnssd_check.h"
#include "server/durable_file.h"
#include "server/ipp_sharing.h"
#include "server/state_file.h"
#include "jobs/image_decode.h"
#include "jobs/job_thread.h"
#include "jobs/document_checks.h"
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
    "<pre>zpl-printer-app add -d labels -m zpl_203dpi -v raw://192.168.1.50:9100</pre>\n"
    "<p>Drivers: zpl_203dpi, zpl_300dpi and zpl_600dpi; devices: raw://HOST:PORT (network "
    "printers: a cancel or a printer that stops reading ends the job within seconds), "
    "socket://HOST:PORT (libpappl's own), usb://... and file:///PATH.</p>\n"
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

std::size_t printerCount(pappl_system_t* system) {
    std::size_t n = 0;
    papplSystemIteratePrinters(
        system, [](pappl_printer_t* /*printer*/, void* count) { (*static_cast<std::size_t*>(count))++; }, &n);
    return n;
}

// libpappl's state written to `temporary`, whole (state_file.h).
bool writeWholeState(pappl_system_t* system, const std::string& temporary) {
    const std::size_t nPrinters = printerCount(system);
    if (!papplSystemSaveState(system, temporary.c_str())) {
        return false;
    }
    std::ifstream in(temporary, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return stateTextIsWhole(text.str(), nPrinters, printerCount(system));
}

// libpappl's save callback, called by its main loop after a change (no
// lock of libpappl's held) and by the save timer (the system's lock held
// for reading): libpappl's state and the settings, each written to a file
// beside it and renamed over it.
bool saveAppState(pappl_system_t* system, void* context) {
    const auto* app = static_cast<const appContext*>(context);
    papplSystemIteratePrinters(
        system, [](pappl_printer_t* printer, void* /*unused*/) { showPrinterDefaults(printer); },
        nullptr);
    const bool bState = replaceDurably(app->server.paths.stateFile, [system](const std::string& temporary) {
        return writeWholeState(system, temporary);
    });
    if (!bState) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR,
                 "Cannot write the state file %s whole (is the disk full?): the last one is kept",
                 app->server.paths.stateFile.c_str());
    }
    const bool bSettings = saveStoredSettings(system, app->server.paths.settingsFile);
    if (!bSettings) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot write the printer settings file %s",
                 app->server.paths.settingsFile.c_str());
    }
    return bState && bSettings;
}

// libpappl's event callback, called with libpappl's locks held (the
// printer's and the job's for writing, the system's for reading): it asks
// nothing of libpappl that locks. The gate hears of the job (job_thread.h);
// a job created has its id reserved. (Saving the
// state on each job's change as well made the save's own pass over the
// printers' defaults race with settings changed meanwhile: libpappl saves
// it when a job ends and when a setting changes.)
void jobEvent(pappl_system_t* system, pappl_printer_t* /*printer*/, pappl_job_t* job,
              pappl_event_t event, void* context) {
    if (job == nullptr) {
        return;
    }
    auto* app = static_cast<appContext*>(context);
    noteJobEvent(app, job, event);
    const int printerId = papplPrinterGetID(papplJobGetPrinter(job));
    const int jobId = papplJobGetID(job);
    if ((event & PAPPL_EVENT_JOB_CREATED) != 0 && !app->jobIds->give(printerId, jobId)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot write the job ids file %s",
                 app->server.paths.jobIdsFile.c_str());
    }
}

// A job's document in the spool folder, by libpappl's name for it
// (p<printer>j<job>-<name>.<ext>).
struct spooledDocument {
    int printerId = 0;
    int jobId = 0;
    std::string path;
};

std::vector<spooledDocument> spooledDocuments(const std::string& spool) {
    std::vector<spooledDocument> documents;
    DIR* folder = opendir(spool.c_str());
    if (folder == nullptr) {
        return documents;
    }
    while (const dirent* entry = readdir(folder)) {
        spooledDocument d;
        char dash = '\0';
        if (entry->d_name[0] == 'p' &&
            std::sscanf(entry->d_name, "p%5dj%9d%c", &d.printerId, &d.jobId, &dash) == 3 && dash == '-' &&
            d.printerId > 0 && d.jobId > 0) {
            d.path = spool + "/" + entry->d_name;
            documents.push_back(d);
        }
    }
    closedir(folder);
    return documents;
}

struct resumeContext {
    jobIdReserve* reserve;
    std::map<int, int> spooledEnd;  // printer -> past the highest job id in the spool
};

// A printer's next job id past every id it gave: libpappl's, the reserved
// ones, the documents in the spool; and the next block reserved.
void resumeJobIds(pappl_printer_t* printer, void* context) {
    auto* resume = static_cast<resumeContext*>(context);
    const int id = papplPrinterGetID(printer);
    const int next = std::max({papplPrinterGetNextJobID(printer), resume->reserve->reservedEnd(id),
                               resume->spooledEnd[id]});
    if (next != papplPrinterGetNextJobID(printer)) {
        papplPrinterSetNextJobID(printer, next);
    }
    resume->reserve->give(id, next - 1);
}

// After the state is loaded: job ids go on past every id given before, and
// a document whose job libpappl no longer knows (the server stopped before
// it saved the job) is named in the log and removed, not left behind.
void resumeJobs(appContext* app, pappl_system_t* system) {
    const std::vector<spooledDocument> documents = spooledDocuments(app->server.paths.spoolDirectory);
    resumeContext resume{app->jobIds.get(), {}};
    for (const spooledDocument& d : documents) {
        int& end = resume.spooledEnd[d.printerId];
        end = std::max(end, d.jobId + 1);
    }
    papplSystemIteratePrinters(system, resumeJobIds, &resume);
    for (const spooledDocument& d : documents) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, d.printerId, nullptr);
        pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, d.jobId) : nullptr;
        if (job != nullptr && papplJobGetState(job) < IPP_JSTATE_CANCELED) {
            continue;  // it waits, and prints
        }
        if (job == nullptr) {
            papplLog(system, PAPPL_LOGLEVEL_ERROR,
                     "Job %d of printer %d was not finished when the server stopped, and was not "
                     "saved: it is not printed, and its file %s is removed",
                     d.jobId, d.printerId, d.path.c_str());
        }
        std::remove(d.path.c_str());
    }
}

// Loads libpappl's state, a job cut off while it printed made aborted
// first (server/state_file.h) and given its reason.
void loadState(pappl_system_t* system, const std::string& path) {
    // libpappl's own file: a line a setting or a job.
    constexpr std::size_t kMaxFile = 64 << 20;
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::vector<cutOffJob> cutOff;
    const std::string mended = abortCutOffJobs(text, &cutOff);
    if (!cutOff.empty() && !writeDurably(path, mended)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot write the state file %s", path.c_str());
    }
    papplSystemLoadState(system, path.c_str());
    for (const cutOffJob& c : cutOff) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, c.printerId, nullptr);
        pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, c.jobId) : nullptr;
        const char* what = c.bPrinting ? "was printing" : "was receiving its document";
        if (job == nullptr) {
            papplLog(system, PAPPL_LOGLEVEL_WARN,
                     "Job %d of printer %d %s when the server stopped, and is not in the loaded state",
                     c.jobId, c.printerId, what);
            continue;
        }
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        if (c.bPrinting) {
            papplJobSetMessage(job, "The server stopped while the job was printing: it was not "
                                    "finished, and is not printed again");
        } else {
            papplJobSetMessage(job, "The server stopped while the job's document was arriving: it "
                                    "is not printed");
        }
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Job %d of printer %d %s when the server stopped: it is aborted",
                 c.jobId, c.printerId, what);
    }
}

// A server for this computer alone (server-hostname=localhost) has no use
// for TLS, and libpappl 1.3.1 offers its clients no ipps: URI anyway while
// still listing "tls" among the URI's security (the two lists no longer
// pair up): TLS is off there. Elsewhere libpappl's TLS stays on.
pappl_soptions_t systemOptions(const serverSettings& server) {
    return server.hostname == "localhost" ? kSystemOptions | PAPPL_SOPTIONS_NO_TLS : kSystemOptions;
}

// libpappl counts printer-up-time in whole seconds from the printer's
// creation (a loaded printer's too), and IPP wants 1 or more: it is 0 for
// the printer's first second. Waits, a second at most, until the second in
// which a printer made before `made` began is over, so that no client sees
// it earlier.
void waitOutFirstSecond(time_t made) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    while (time(nullptr) <= made && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// libpappl's printer creation callback, for printers added and printers
// loaded from the state file alike: the supplies known before the printer
// answers (the status poll replaces them from its answers), then the
// application's own bookkeeping of the printer. A printer added to the
// running server is handed to its client once its first second is over
// (loaded ones wait once for all, before the server runs).
void printerCreated(pappl_printer_t* printer, void* context) {
    setInitialSupplies(printer);
    appPrinterCreated(printer, context);
    if (papplSystemIsRunning(papplPrinterGetSystem(printer))) {
        waitOutFirstSecond(time(nullptr));
    }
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
    limitMallocArenas();
    app->poller.setInterval(std::chrono::milliseconds(server.statusIntervalMs));
    pappl_system_t* system = papplSystemCreate(
        systemOptions(server), kSystemName, server.port, kDnssdSubtypes,
        server.paths.spoolDirectory.c_str(), server.logFile.empty() ? nullptr : server.logFile.c_str(),
        server.logLevel, nullptr, false);
    if (system == nullptr) {
        std::fprintf(stderr, "%s: cannot create the printer system\n", kAppName);
        return nullptr;
    }
    // libpappl 1.3.1 hangs the server when it rotates its log (it logs the
    // rotation under the log's lock, which it holds): no rotation. The log
    // grows until rotated from outside (logrotate's copytruncate) or, run as
    // a service with log-file=-, is the journal's.
    papplSystemSetMaxLogSize(system, 0);
    // Without the job gate libpappl 1.3.1 may print two jobs at once into
    // one connection, and prints waiting jobs newest first: no server.
    const std::string gateFault = jobGateFault();
    if (!gateFault.empty()) {
        std::fprintf(stderr,
                     "%s: the job gate is not in place (%s); this program is built for libpappl "
                     "1.3.1 as Debian ships it\n",
                     kAppName, gateFault.c_str());
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The job gate is not in place: %s", gateFault.c_str());
        papplSystemDelete(system);
        return nullptr;
    }
    if (!ippSharingGuarded()) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "The collections IPP messages share are not counted under the application's lock "
                 "in this program: requests for a printer's attributes at the same time may crash "
                 "the server");
    }
    if (!printerRequestsChecked()) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "Label settings are not checked in Set-Printer-Attributes in this program: one "
                 "out of range is set back to the printer's own after it was taken");
    }
    if (!documentChecksRun()) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "Documents are not checked in this program: a format the printer does not print "
                 "is refused only after its job was accepted, and raster documents libpappl "
                 "refuses end without their reason");
    }
    if (!server.hostname.empty()) {
        papplSystemSetHostName(system, server.hostname.c_str());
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
        loadState(system, server.paths.stateFile);
    }
    restoreStoredSettings(system, server.paths.settingsFile);
    // The loaded printers' first second over before the server listens:
    // once it does, clients may ask (and libpappl adds the sub-commands'
    // local socket only after this callback).
    waitOutFirstSecond(time(nullptr));
    if (!papplSystemAddListeners(system, server.hostname.empty() ? nullptr : server.hostname.c_str())) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d\n", kAppName,
                     server.hostname.empty() ? "every address" : server.hostname.c_str(), server.port);
        app->system = nullptr;
        papplSystemDelete(system);
        return nullptr;
    }
    const int lengthened = lengthenListenQueues();
    papplLog(system, PAPPL_LOGLEVEL_DEBUG, "%d listening sockets take up to %d waiting connections", lengthened,
             kListenBacklog);
    app->jobIds = std::make_unique<jobIdReserve>(server.paths.jobIdsFile);
    resumeJobs(app, system);
    app->saves.start(system, saveAppState, app, jobEvent, app);
    app->poller.start();
    app->sentCopies.start(system);
    startMemoryTrim(system);
    return system;
}
