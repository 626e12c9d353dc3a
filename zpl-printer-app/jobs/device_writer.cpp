/*
 * Carries a job's bytes to its printer and settles the job's end. startDeviceWriter binds the
 * target and clears what an earlier job left; the chunked writer then calls writeDevice, which
 * records the accepted bytes in `copy` and the way a write failed in the flags. finishDeviceWriter
 * reads both: it waits for the printer, corrects the label count and hands the copy over. The
 * calls must come in that order, with noteLabelSent after each label's last byte.
 */
#include "jobs/device_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "jobs/job_failure.h"
#include "server/drivers.h"
#include "server/printers.h"
#include "server/system.h"

namespace {

bool jobCancelled(void* context) {
    return papplJobIsCanceled(static_cast<deviceWriter*>(context)->job);
}

sinkResult writeDevice(void* context, const void* data, std::size_t nBytes, bool bEnding) {
    auto* target = static_cast<deviceWriter*>(context);
    if (target->raw == nullptr) {
        const ssize_t written = papplDeviceWrite(target->device, data, nBytes);
        if (written < 0 || static_cast<std::size_t>(written) != nBytes) {
            // How much of a short write got out is not used: it is reported as 0 bytes, and the
            // copy holds only whole chunks.
            target->bCutShort = true;
            return sinkResult{sinkEnd::failed, 0, EIO};
        }
        target->copy.append(data, nBytes);
        return sinkResult{sinkEnd::done, nBytes, 0};
    }
    const ioWatch watch{target, jobCancelled};
    // An ending is written for a job already cancelled, so the watch, which tests that cancel, is
    // left out and the shorter fixed limit bounds the write instead.
    const writeOutcome outcome = rawWrite(target->raw, data, nBytes,
                                          bEnding ? std::chrono::seconds(kEndingLimit) : target->stallLimit,
                                          bEnding ? nullptr : &watch);
    // Appended before the outcome is sorted, so that copy.total() includes the part of a chunk
    // that got out; labelsTaken depends on that.
    target->copy.append(data, outcome.nWritten);
    switch (outcome.end) {
        case writeEnd::done:
            return sinkResult{sinkEnd::done, outcome.nWritten, 0};
        // A cancel sets no flag: it is not a failed write, and an ending may still follow on the
        // connection.
        case writeEnd::stopped:
            return sinkResult{sinkEnd::cancelled, outcome.nWritten, 0};
        case writeEnd::stalled:
            target->bStalled = true;
            break;
        case writeEnd::failed:
            target->bBroken = true;
            break;
    }
    target->bCutShort = true;
    return sinkResult{sinkEnd::failed, outcome.nWritten, outcome.error != 0 ? outcome.error : EIO};
}

void flushDevice(void* context) {
    auto* target = static_cast<deviceWriter*>(context);
    // Writes to the raw device go straight to its connection, so libpappl's buffer has nothing of
    // them to flush.
    if (target->raw == nullptr) {
        papplDeviceFlush(target->device);
    }
}

void keepSentCopy(deviceWriter* target) {
    pappl_printer_t* printer = papplJobGetPrinter(target->job);
    appContext* app = appOfPrinter(printer);
    std::string folder = sentLabelsFolder(printer);
    if (app == nullptr || folder.empty() || target->copy.empty()) {
        return;
    }
    // All the worker needs is copied: the job may be gone when it is kept.
    const char* title = papplJobGetName(target->job);
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    sentWork work;
    work.folder = std::move(folder);
    work.job.jobId = papplJobGetID(target->job);
    work.job.title = title != nullptr ? title : "";
    work.copy = std::move(target->copy);
    // 203 dpi is assumed when the driver gives no resolution.
    work.dpi = static_cast<unsigned>(dpi > 0 ? dpi : 203);
    app->sentCopies.keep(std::move(work));
    target->copy = streamCopy{};
}

// Labels whose last byte the printer took: what was written less what the
// printer has not acknowledged.
int labelsTaken(const deviceWriter& target) {
    // With label ends at 1000, 2000 and 3000, a total of 3000 and 1500 bytes unacknowledged,
    // `taken` is 1500 and one label counts. The min keeps the unsigned subtraction from wrapping
    // below zero.
    uint64_t taken = target.copy.total();
    if (target.raw != nullptr) {
        taken -= std::min<uint64_t>(taken, unsentBytes(target.raw->fd));
    }
    const auto n = std::count_if(target.labelEnds.begin(), target.labelEnds.end(),
                                 [taken](uint64_t end) { return end <= taken; });
    return static_cast<int>(n);
}

// Waits until the printer took what the kernel still holds for it. A job
// that was cancelled or cut short waits a few seconds at most, and what is
// left then is dropped with the connection (the stream may then end inside
// a download); a whole job waits while the printer makes progress.
drainEnd drainOrReset(deviceWriter* target, bool bStopped) {
    const ioWatch watch{target, jobCancelled};
    // A stopped job waits without the watch, since its own cancel would end the wait at once.
    const drainEnd end =
        bStopped ? drainRaw(target->raw->fd, std::chrono::seconds(kEndingLimit), nullptr)
                 : drainRaw(target->raw->fd, target->stallLimit, &watch);
    target->raw->bResetOnClose = end != drainEnd::drained;
    return end;
}

}  // namespace

void startDeviceWriter(deviceWriter* target, pappl_job_t* job, pappl_device_t* device) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    target->job = job;
    target->device = device;
    target->raw = rawDeviceOf(device, papplPrinterGetDeviceURI(printer));
    if (target->raw != nullptr) {
        // Whatever libpappl holds goes out first.
        papplDeviceFlush(device);
    }
    // The writer holds the address of `target`, so the writer in a copied deviceWriter would still
    // work on the first one.
    target->writer = chunkedWriter{target, writeDevice, jobCancelled, flushDevice};
    target->copy = streamCopy{};
    target->bStalled = false;
    target->bCutShort = false;
    target->bBroken = false;
    target->labelEnds.clear();
    const appContext* app = appOfPrinter(printer);
    target->stallLimit = app != nullptr ? std::chrono::seconds(app->server.stallSeconds) : kStallLimit;
    target->bEndDownloadFirst =
        app != nullptr && app->connections.downloadOpen(papplPrinterGetID(printer));
}

void noteLabelSent(deviceWriter* target) {
    // The position is the running total, so this has to be called before any byte of the next
    // label is written.
    target->labelEnds.push_back(target->copy.total());
}

std::string writeFailure(const deviceWriter& target, int error) {
    if (target.bStalled) {
        return "the printer took nothing for " + std::to_string(target.stallLimit.count()) +
               " s (it may be paused, out of media or holding its buffer full)";
    }
    return std::strerror(error);
}

bool finishDeviceWriter(deviceWriter* target, bool bInsideDownload) {
    pappl_printer_t* printer = papplJobGetPrinter(target->job);
    appContext* app = appOfPrinter(printer);
    // Taken before the drain: a cancel that arrives during it shows up as drainEnd::stopped
    // instead.
    const bool bStopped = papplJobIsCanceled(target->job) || target->bCutShort;
    drainEnd drained = drainEnd::drained;
    // A broken connection has nothing to wait for. `drained` then keeps its initial value, but
    // bCutShort was set along with bBroken, so bStopped and the download note below still come out
    // right.
    if (target->raw != nullptr && !target->bBroken) {
        drained = drainOrReset(target, bStopped);
        if (!bStopped && drained == drainEnd::stopped) {
            // Cancelled while the printer took the rest: a few seconds more.
            drained = drainOrReset(target, true);
        }
    }
    const bool bTaken = drained == drainEnd::drained;
    if (!bStopped && !bTaken && !papplJobIsCanceled(target->job)) {
        target->bCutShort = true;
        // Set before writeFailure is called, which chooses its words by this flag.
        target->bStalled = drained == drainEnd::stalled;
        failJob(target->job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                "The printer did not take the end of the job: %s",
                drained == drainEnd::stalled ? writeFailure(*target, ETIMEDOUT).c_str()
                                             : "it dropped the connection");
    }
    // A job that wrote nothing leaves the printer's remembered download state as it was.
    if (app != nullptr && !target->copy.empty()) {
        app->connections.setDownloadOpen(papplPrinterGetID(printer),
                                         bInsideDownload || target->bCutShort || !bTaken);
    }
    if (app != nullptr && target->bStalled) {
        app->poller.stalled(printer);
    }
    if (target->raw != nullptr && (bStopped || !bTaken || papplJobIsCanceled(target->job))) {
        const int taken = labelsTaken(*target);
        const int counted = papplJobGetImpressionsCompleted(target->job);
        if (taken != counted) {
            // libpappl adds the number given to its count, so the difference is passed: 5 counted
            // and 3 taken gives -2.
            papplJobSetImpressionsCompleted(target->job, taken - counted);
        }
    }
    // Comes after labelsTaken, because it moves the copy away and the total with it.
    keepSentCopy(target);
    // A job whose write had already failed gives true here as well: the writer's caller was told
    // of that failure at the time.
    return bStopped || bTaken || papplJobIsCanceled(target->job);
}
