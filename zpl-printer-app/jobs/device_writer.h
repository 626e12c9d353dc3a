// The chunked writer over a job's printer device, keeping a copy of what
// the printer is sent for the printer's page of sent labels.
//
// On the application's own raw: device (device/device_scheme.h) the writes
// go to the connection directly: each ends within a fraction of a second
// of the job's cancel and after the server's stall-timeout when the
// printer takes nothing, and the labels that count as printed (job-impressions-completed)
// are those the printer took, not those handed to the kernel. On
// libpappl's devices (usb:, socket:, file:) the writes are libpappl's.
#ifndef ZPL_PRINTER_APP_DEVICE_WRITER_H
#define ZPL_PRINTER_APP_DEVICE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_scheme.h"
#include "jobs/chunked_writer.h"
#include "server/pappl_include.h"
#include "web/sent_labels.h"

struct deviceWriter {
    pappl_job_t* job = nullptr;
    pappl_device_t* device = nullptr;
    rawDevice* raw = nullptr;  // the application's own device, or null
    std::chrono::seconds stallLimit = kStallLimit;  // the server's stall-timeout
    chunkedWriter writer{};
    streamCopy copy;  // what the device took
    // The last stream to the printer may have ended inside a download: the
    // job begins by ending it.
    bool bEndDownloadFirst = false;
    bool bStalled = false;   // a write ended because the printer took nothing
    bool bCutShort = false;  // a write failed or stalled part way
    bool bBroken = false;    // the connection failed (the printer dropped it)
    std::vector<uint64_t> labelEnds;  // copy.total() after each label went out
};

// Points `target` at `job` and `device`; its writer stays valid while
// `target` does.
void startDeviceWriter(deviceWriter* target, pappl_job_t* job, pappl_device_t* device);

// A label's last byte went out (raster jobs, which count labels).
void noteLabelSent(deviceWriter* target);

// The job's words for a write that failed with `error`.
std::string writeFailure(const deviceWriter& target, int error);

// The job's end. On the raw: device it waits until the printer has
// acknowledged every byte (a job is done once its last label reached the
// printer), at most the stall timeout without progress; a cancelled or
// failed job waits kEndingLimit at most, and the rest is dropped with the
// connection. What the printer took is counted (for jobs that noted their
// labels), remembered (`bInsideDownload`: the stream may end inside a
// graphic download; a write cut short counts too) and kept among the
// printer's sent jobs (a failure to keep it is logged). False (the job
// failed, its message set) when the printer dropped the connection or
// stalled before it took the job's end.
bool finishDeviceWriter(deviceWriter* target, bool bInsideDownload);

#endif  // ZPL_PRINTER_APP_DEVICE_WRITER_H
