// The printers' status, asked of the printers themselves in the
// background: each printer has a thread of its own that polls its host
// status every few seconds and sets the printer state reasons and the
// ribbon supply from the answers. One printer's silence, slowness or
// garbage never delays another printer's polls or jobs.
//
// Never inside an IPP request: libpappl's status callback runs inside
// Get-Printer-Attributes, and a printer that does not answer would hold
// every request up, so the drivers have none and the answers are applied
// as they come.
//
// Network printers (raw: and socket: URIs) are asked on a connection of
// the poll's own, on the raw device's bounded code (device/raw_socket.h):
// libpappl's device is never opened for a poll (its reads wait 10 s, and
// each open of it keeps a few bytes for good). A poll gives way to a job:
// it is skipped while the printer has a job, and one in progress ends
// within kWatchSlice when a job arrives. Other printers (usb:) are asked
// through libpappl's device while they are idle. Printers on a file:
// device are never polled (a file does not answer).
//
// While a job is printing, the job itself asks the printer before it
// sends anything (jobs/printer_ready.h) and hands the answers in here
// (jobAnswer()): a job that waits for media shows media-needed.
//
// When and how often: poll_schedule.h (a silent printer is asked less and
// less often and shown offline after a few polls). A job whose printer
// stopped taking data (stalled()) shows the printer offline until it
// answers again. The label length the printer reports is held against the
// loaded media; a mismatch is logged as a warning and shown, never acted
// on.
//
// libpappl 1.3.1 has no way to set printer-state-message (it is always
// "Idle.", "Printing." or "Stopped."; a driver attribute of that name is
// sent as a second one): the words for the printer's state go to the log,
// once for each change, and to the printer's web pages (report()).
//
// Printers come and go through libpappl's printer creation and deletion
// callbacks (add(), remove()); remove() ends and joins the printer's
// thread, so that libpappl frees the printer only afterwards. No thread
// uses the system object, which libpappl deletes before the application
// ends; stop() (or the destructor) ends and joins them all.
#ifndef ZPL_PRINTER_APP_STATUS_POLLER_H
#define ZPL_PRINTER_APP_STATUS_POLLER_H

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "printer_state.h"
#include "server/app_mutex.h"
#include "server/pappl_include.h"
#include "server/thread_safety.h"
#include "status/poll_schedule.h"

// What the application knows of a printer's own state.
struct printerReport {
    bool bPolled = false;        // the printer is polled (not a file: device)
    bool bAnswered = false;      // it answered at least once
    time_t lastAnswer = 0;       // when it last answered
    uint32_t missedPolls = 0;    // polls in a row without an answer
    printerstatus::printerState state;  // reasons and message as applied
    std::string lengthWarning;   // the label length mismatch, if any
};

class statusPoller {
   public:
    explicit statusPoller(std::chrono::milliseconds interval = std::chrono::seconds(3));
    ~statusPoller();
    statusPoller(const statusPoller&) = delete;
    statusPoller& operator=(const statusPoller&) = delete;

    // How often a printer that answers is asked; for printers added after.
    void setInterval(std::chrono::milliseconds interval) EXCLUDES(mutex_);
    void start() EXCLUDES(mutex_);
    void stop() EXCLUDES(mutex_);

    // A printer to poll (libpappl's printer creation callback).
    void add(pappl_printer_t* printer) EXCLUDES(mutex_);
    // The printer is going away (libpappl's printer deletion callback):
    // returns once its thread has ended (within one bounded poll).
    void remove(pappl_printer_t* printer) EXCLUDES(mutex_);

    // What a job of the printer read when it asked the printer itself
    // (`bJobWaits`: the job waits for the printer to be ready).
    void jobAnswer(pappl_printer_t* printer, const printerstatus::answerScan& scan, bool bJobWaits)
        EXCLUDES(mutex_);
    // The reasons last applied for the printer (none when unknown).
    printerstatus::reasonSet lastReasons(pappl_printer_t* printer) const EXCLUDES(mutex_);
    // A job's write ended because the printer took nothing.
    void stalled(pappl_printer_t* printer) EXCLUDES(mutex_);

    printerReport report(int printerId) const EXCLUDES(mutex_);

   private:
    struct entry;
    std::shared_ptr<entry> find(pappl_printer_t* printer) const EXCLUDES(mutex_);
    void run(entry& e);
    void poll(entry& e);
    static void apply(entry& e, bool bJobsWaiting);

    mutable appMutex mutex_;
    std::chrono::milliseconds interval_ GUARDED_BY(mutex_);
    // Shared: a job's news is applied without the lock, on an entry that
    // remove() may take out of the map meanwhile.
    std::map<int, std::shared_ptr<entry>> entries_ GUARDED_BY(mutex_);
    bool bStarted_ GUARDED_BY(mutex_) = false;
};

#endif  // ZPL_PRINTER_APP_STATUS_POLLER_H
