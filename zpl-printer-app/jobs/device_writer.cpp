#include "jobs/device_writer.h"

#include <cerrno>
#include <string>

#include "server/drivers.h"
#include "server/printers.h"

namespace {

ssize_t writeDevice(void* context, const void* data, std::size_t nBytes) {
    auto* target = static_cast<deviceWriter*>(context);
    const ssize_t written = papplDeviceWrite(target->device, data, nBytes);
    if (written < 0 || static_cast<std::size_t>(written) != nBytes) {
        errno = EIO;
        return -1;
    }
    target->copy.append(data, nBytes);
    return written;
}

bool jobCancelled(void* context) {
    return papplJobIsCanceled(static_cast<deviceWriter*>(context)->job);
}

void flushDevice(void* context) {
    papplDeviceFlush(static_cast<deviceWriter*>(context)->device);
}

}  // namespace

void startDeviceWriter(deviceWriter* target, pappl_job_t* job, pappl_device_t* device) {
    target->job = job;
    target->device = device;
    target->writer = chunkedWriter{target, writeDevice, jobCancelled, flushDevice};
    target->copy = streamCopy{};
}

void keepSentCopy(deviceWriter* target) {
    pappl_printer_t* printer = papplJobGetPrinter(target->job);
    const std::string folder = sentLabelsFolder(printer);
    if (folder.empty() || target->copy.empty()) {
        return;
    }
    const char* title = papplJobGetName(target->job);
    sentJob job;
    job.jobId = papplJobGetID(target->job);
    job.title = title != nullptr ? title : "";
    std::string error;
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    if (!keepSentJob(folder, job, target->copy, kKeptJobs, static_cast<unsigned>(dpi > 0 ? dpi : 203),
                     &error)) {
        papplLogJob(target->job, PAPPL_LOGLEVEL_WARN, "The copy of the labels sent is not kept: %s",
                    error.c_str());
    }
    target->copy = streamCopy{};
}
