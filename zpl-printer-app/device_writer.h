// The chunked writer over a job's printer device.
#ifndef ZPL_PRINTER_APP_DEVICE_WRITER_H
#define ZPL_PRINTER_APP_DEVICE_WRITER_H

#include "chunked_writer.h"
#include "pappl_include.h"

struct deviceWriter {
    pappl_job_t* job = nullptr;
    pappl_device_t* device = nullptr;
    chunkedWriter writer{};
};

// Points `target` at `job` and `device`; its writer stays valid while
// `target` does.
void startDeviceWriter(deviceWriter* target, pappl_job_t* job, pappl_device_t* device);

#endif  // ZPL_PRINTER_APP_DEVICE_WRITER_H
