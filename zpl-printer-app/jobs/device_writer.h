// The chunked writer over a job's printer device, keeping a copy of what
// the printer is sent for the printer's page of sent labels.
#ifndef ZPL_PRINTER_APP_DEVICE_WRITER_H
#define ZPL_PRINTER_APP_DEVICE_WRITER_H

#include "jobs/chunked_writer.h"
#include "server/pappl_include.h"
#include "web/sent_labels.h"

struct deviceWriter {
    pappl_job_t* job = nullptr;
    pappl_device_t* device = nullptr;
    chunkedWriter writer{};
    streamCopy copy;  // what the device took
};

// Points `target` at `job` and `device`; its writer stays valid while
// `target` does.
void startDeviceWriter(deviceWriter* target, pappl_job_t* job, pappl_device_t* device);

// Keeps the copy of what the job sent among the printer's sent jobs
// (a failure to keep it is logged; the job is not affected).
void keepSentCopy(deviceWriter* target);

#endif  // ZPL_PRINTER_APP_DEVICE_WRITER_H
