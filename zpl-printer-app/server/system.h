// The printer application's system: where it keeps its state, where it
// listens, how it logs, and the file types and drivers it has.
//
// Run by an ordinary user it keeps everything under that user's home:
// libpappl's state in ~/.config/zpl-printer-app.state, the application's
// own settings beside it (~/.config/zpl-printer-app.settings) and the spool
// folder ~/.config/zpl-printer-app.d; run as root, /var/lib/zpl-printer-app.
// state and .settings and /var/spool/zpl-printer-app.
//
// Server options (-o NAME=VALUE of the "server" sub-command):
//   server-port=N         the IPP port (default: one libpappl picks)
//   server-hostname=NAME  the host name in the printers' URIs; the server
//                         then listens on that name only (localhost: only on
//                         this computer), otherwise on every address
//   log-file=PATH         the log ("-" standard error; default libpappl's)
//   log-level=LEVEL       debug, info, warn, error or fatal (default warn)
//   spool-directory=PATH  the spool folder
//   state-file=PATH       libpappl's state file; the settings file is PATH
//                         with ".settings" in place of a ".state" ending
//   stall-timeout=SECONDS how long a raw: printer may take nothing before
//                         its job ends (default 30)
//   status-interval=MS    how often a printer that answers is asked for its
//                         status (default 3000; one that does not, less
//                         and less often)
#ifndef ZPL_PRINTER_APP_APP_SYSTEM_H
#define ZPL_PRINTER_APP_APP_SYSTEM_H

#include <atomic>
#include <memory>
#include <mutex>

#include "device/connection_notes.h"
#include "jobs/job_gate.h"
#include "server/job_ids.h"
#include "server/pappl_include.h"
#include "server/scale.h"
#include "server/server_options.h"
#include "status/status_poller.h"
#include "web/sent_keeper.h"
#include "web/web_pages.h"

// What the main loop's callbacks share, owned by main() for the run. The
// system is libpappl's (it deletes it when the server stops); the status
// poller's threads (one for each printer) end with this context, once the
// main loop has returned.
struct appContext {
    pappl_pr_driver_t* drivers = nullptr;
    int nDrivers = 0;
    serverSettings server;
    pappl_system_t* system = nullptr;
    statusPoller poller;
    printerPages pages;
    printerJobGate gate;    // one job at a time on each printer
    jobArrivals arrivals;   // the order the printers' jobs came in
    jobTransitions transitions;  // a job's start or end and a cancel or hold, one at a time
    std::mutex driverDataChanges;  // one change of a printer's driver data at a time (settings_store.h)
    std::unique_ptr<jobIdReserve> jobIds;  // once the paths are known
    connectionNotes connections;  // each printer's connection from job to job
    stateSaves saves;             // the state saved at most once a second
    std::atomic<unsigned> pdfJobs{0};  // PDF jobs printing now (jobs/pdf_job.cpp)
    sentKeeper sentCopies;  // the jobs' copies kept for Sent Labels, off the jobs' threads
};

// libpappl's system callback: the system for the server options, with its
// state loaded; null (after a message on standard error) when it cannot be
// had.
pappl_system_t* createAppSystem(int nOptions, cups_option_t* options, void* context);

#endif  // ZPL_PRINTER_APP_APP_SYSTEM_H
