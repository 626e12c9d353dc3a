/*
 * Keeps a job back while its printer reports a state that blocks printing. The poller's last
 * reasons decide whether the printer is asked at all; after that each round sends a status query,
 * maps the answer, hands it to the poller, and either lets the job go on or pauses before the next
 * round. The query reaches the device through two callbacks sharing one context, which also carry
 * the job's cancel into the reads and writes.
 */
#include "jobs/printer_ready.h"

#include <string>
#include <thread>

#include "server/printers.h"
#include "server/system.h"
#include "status/status_query.h"

namespace ps = printerstatus;

namespace {

constexpr std::chrono::milliseconds kAnswerBudget{2000};

struct jobChannel {
    deviceWriter* target;
};

bool jobCancelled(void* context) {
    return papplJobIsCanceled(static_cast<jobChannel*>(context)->target->job);
}

bool writeQuery(void* context, const void* data, std::size_t nBytes) {
    auto* c = static_cast<jobChannel*>(context);
    const ioWatch watch{c, jobCancelled};
    return rawWrite(c->target->raw, data, nBytes, kEndingLimit, &watch).end == writeEnd::done;
}

ssize_t readAnswer(void* context, void* buffer, std::size_t nBytes) {
    auto* c = static_cast<jobChannel*>(context);
    const ioWatch watch{c, jobCancelled};
    return readRaw(c->target->raw->fd, buffer, nBytes, kReadLimit, &watch);
}

// Waits `wait`, looking at the cancel every slice; false when cancelled.
// The wait ends: the job is cancelled, or the server stops (libpappl frees
// the jobs a minute after a stop, whether they ended or not).
bool waitEnds(pappl_job_t* job) {
    return papplJobIsCanceled(job) || !papplSystemIsRunning(papplPrinterGetSystem(papplJobGetPrinter(job)));
}

// Sleeps in slices of kWatchSlice so that a cancel or a server stop cuts the wait short.
bool pause(pappl_job_t* job, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        if (waitEnds(job)) {
            return false;
        }
        std::this_thread::sleep_for(kWatchSlice);
    }
    // The time may run out during the last slice, so the end is looked at once more.
    return !waitEnds(job);
}

}  // namespace

readyWait waitForReadyPrinter(deviceWriter* target) {
    pappl_job_t* job = target->job;
    pappl_printer_t* printer = papplJobGetPrinter(job);
    appContext* app = appOfPrinter(printer);
    // Without blocking reasons from the poll nothing is sent, so a usual job pays no query.
    if (app == nullptr || target->raw == nullptr ||
        (app->poller.lastReasons(printer) & ps::kBlockingReasons) == 0) {
        return readyWait::ready;
    }
    // The channel only points to this context, so both stay in scope for the whole loop.
    jobChannel context{target};
    const statusChannel channel{&context, writeQuery, readAnswer};
    bool bWaited = false;
    std::string waitedFor;  // what the printer reported when the wait began
    for (;;) {
        if (waitEnds(job)) {
            return readyWait::cancelled;
        }
        const queryResult result = queryPrinterStatus(channel, kAnswerBudget);
        if (result.end == queryEnd::writeFailed) {
            // The job's own write tells what is wrong.
            return readyWait::ready;
        }
        const ps::statusSnapshot snapshot{result.scan.host, result.scan.extended};
        const ps::printerState state = ps::mapStatus(snapshot, true);
        // With neither part of the status received, a silent printer counts as not blocked and the
        // job goes on.
        const bool bBlocked = (result.scan.host || result.scan.extended) && ps::blocksPrinting(snapshot);
        app->poller.jobAnswer(printer, result.scan, bBlocked);
        if (!bBlocked) {
            if (bWaited) {
                papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The printer is ready: the job prints");
                papplJobSetMessage(job, "The printer is ready again (it was: %s)", waitedFor.c_str());
            }
            return readyWait::ready;
        }
        // Logged and shown in the first blocked round only; waitedFor keeps that first reason even
        // if a later round reports another.
        if (!bWaited) {
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The job waits for the printer: %s",
                        state.message.c_str());
            papplJobSetMessage(job, "Waiting for the printer: %s", state.message.c_str());
            waitedFor = state.message;
            bWaited = true;
        }
        if (!pause(job, kReadyRecheck)) {
            return readyWait::cancelled;
        }
    }
}
