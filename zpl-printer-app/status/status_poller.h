// The printers' status, asked of the printers themselves in the
// background: a thread of the application's own polls each printer's host
// status every few seconds over its device's back channel, and sets the
// printer state reasons and the ribbon supply from the answers.
//
// Never inside an IPP request: libpappl's status callback runs inside
// Get-Printer-Attributes, and a printer that does not answer would hold
// every request up, so the drivers have none and the answers are applied
// as they come.
//
// The device is libpappl's and opened exclusively, so a poll opens it only
// while the printer is idle (papplPrinterOpenDevice) and closes it at once;
// with a job queued or printing the poll is skipped, and the state the
// printer last reported is kept (with media-needed while a job waits for
// media that is out). libpappl's socket and USB reads wait up to 10 s for a
// printer that does not answer: such a poll holds the device that long,
// and a job that comes meanwhile starts once it ends. Printers on a file:
// device are never polled (a file does not answer).
//
// A printer that stops answering is reported offline only after
// pollTracker's few missed polls: printers may be silent while media or
// ribbon is out or the head is open. It is then asked every 30 s only. The label length the printer reports
// is held against the loaded media; a mismatch is logged as a warning and
// shown, never acted on.
//
// libpappl 1.3.1 has no way to set printer-state-message (it is always
// "Idle.", "Printing." or "Stopped."; a driver attribute of that name is
// sent as a second one): the words for the printer's state go to the log,
// once for each change, and to the printer's web pages (report()).
//
// Printers come and go through libpappl's printer creation and deletion
// callbacks (add(), remove()); the thread touches only the printers it was
// given, and remove() waits until no poll uses the printer, so that libpappl
// frees it only afterwards. The thread never uses the system object, which
// libpappl deletes before the application ends; stop() (or the destructor)
// ends and joins it.
#ifndef ZPL_PRINTER_APP_STATUS_POLLER_H
#define ZPL_PRINTER_APP_STATUS_POLLER_H

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/pappl_include.h"
#include "printer_state.h"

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

    void start();
    void stop();

    // A printer to poll (libpappl's printer creation callback).
    void add(pappl_printer_t* printer);
    // The printer is going away (libpappl's printer deletion callback):
    // returns once no poll uses it, and it is not polled again.
    void remove(pappl_printer_t* printer);

    printerReport report(int printerId) const;

   private:
    struct entry;
    void run();
    void poll(entry& e);
    void apply(entry& e, bool bJobsWaiting);

    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::unique_ptr<entry>> entries_;
    bool bStop_ = false;
    std::thread thread_;
};

#endif  // ZPL_PRINTER_APP_STATUS_POLLER_H
