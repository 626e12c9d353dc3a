// Documents checked where libpappl 1.3.1 does not: the formats the
// application prints, every other one refused when a job is asked for
// (Print-Job, Validate-Job, Send-Document and the like) rather than after
// it was accepted; and a raster document that libpappl ends itself given
// its reason in the job's message; the raster document read on the
// client's connection through the application's decoder (raster_decoder.h).
#ifndef ZPL_PRINTER_APP_DOCUMENT_CHECKS_H
#define ZPL_PRINTER_APP_DOCUMENT_CHECKS_H

#include <array>

#include "jobs/raw_zpl.h"

// As document-format-supported lists them (application/octet-stream is
// typed by its first bytes).
inline constexpr std::array<const char*, 7> kPrintedFormats{
    "application/octet-stream", "image/pwg-raster", "image/urf", kZplMimeType,
    "application/pdf",          "image/jpeg",       "image/png",
};

// Whether `format` (a MIME media type, in any case) is one of them.
bool isPrintedFormat(const char* format);

// Whether a request's document attributes are checked here before
// libpappl's own check (which lets any format through), and raster
// documents are read and end here: libpappl's functions (and libcups's
// cupsRasterOpenIO) are taken over the way its job threads are
// (job_thread.h).
bool documentChecksRun();

#endif  // ZPL_PRINTER_APP_DOCUMENT_CHECKS_H
