// Documents in the printer's own language: recognised among documents sent
// as application/octet-stream, and sent to the printer byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "jobs/job_callbacks.h"
#include "jobs/device_writer.h"
#include "jobs/printer_ready.h"
#include "jobs/job_failure.h"
#include "jobs/raw_zpl.h"
#include "jobs/job_thread.h"

const char* sniffDocumentType(const unsigned char* header, size_t headerSize, void* /*context*/) {
    return looksLikeZpl(header, headerSize) ? kZplMimeType : nullptr;
}

bool printRawDocument(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    const jobEnding ending(job);  // libpappl ends the job after this
    if (!jobCameThroughGate(job)) {
        return false;
    }
    if (endJobWithoutDocument(job)) {
        return true;  // cancelled: libpappl ends it so
    }
    const char* path = papplJobGetFilename(job);
    const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Cannot open the job's document: %s",
                std::strerror(path != nullptr ? errno : ENOENT));
        return false;
    }
    deviceWriter target;
    startDeviceWriter(&target, job, device);
    if (waitForReadyPrinter(&target) == readyWait::cancelled) {
        // Cancelled while it waited: nothing of it went out.
        close(fd);
        return true;
    }
    bool bBegun = true;
    if (target.bEndDownloadFirst) {
        // The last stream may have ended inside a download.
        const iovec piece{const_cast<char*>(kEndDownload.data()), kEndDownload.size()};
        bBegun = writeChunked(target.writer, &piece, 1, false).end == sinkEnd::done;
    }
    const rawCopyResult copied = bBegun ? copyRawDocument(fd, target.writer, options->copies)
                                        : rawCopyResult{rawEnd::writeFailed, 0, 0, EIO};
    close(fd);
    const bool bFinished = finishDeviceWriter(&target, false);
    switch (copied.end) {
        case rawEnd::done:
        case rawEnd::cancelled:
            return bFinished;
        case rawEnd::readFailed:
            failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Cannot read the job's document: %s",
                    std::strerror(copied.error));
            return false;
        case rawEnd::writeFailed:
            break;
    }
    failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Cannot send the job's file to the printer: %s",
            writeFailure(target, copied.error).c_str());
    return false;
}
