/*
 * Binds a chunkedWriter to one job and its libpappl device through three callbacks, which get the
 * deviceWriter back as their context.
 */
#include "device_writer.h"

#include <cerrno>

namespace {

ssize_t writeDevice(void* context, const void* data, std::size_t nBytes) {
    auto* target = static_cast<deviceWriter*>(context);
    const ssize_t written = papplDeviceWrite(target->device, data, nBytes);
    // A short write counts as a failure: 100 of 200 bytes gives -1 with errno EIO, not a partial
    // count.
    if (written < 0 || static_cast<std::size_t>(written) != nBytes) {
        errno = EIO;
        return -1;
    }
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
}
