// Ending a job's processing with its reason: the job's message (shown by
// clients as job-state-message), its job-state-reasons and the log.
#ifndef ZPL_PRINTER_APP_JOB_FAILURE_H
#define ZPL_PRINTER_APP_JOB_FAILURE_H

#include "server/pappl_include.h"

[[gnu::format(printf, 3, 4)]] void failJob(pappl_job_t* job, pappl_jreason_t reason,
                                           const char* format, ...);

// After libpappl's end of a raster document: a document libpappl refused
// itself ends aborted with no words (a page header it does not take, or
// one it cannot read: cut short, no raster, lines that do not fit their
// width); the job's message then says why, and a document that could not
// be read gets document-format-error beside libpappl's aborted-by-system.
void explainRasterEnd(pappl_job_t* job);

// Whether the job's document is gone, and if so the job is ended as
// cancelled: a job loses its document only when it is cancelled (or the
// server stops) while it waits, and a cancel that comes as libpappl starts
// its thread is taken over by the start (libpappl 1.3.1 marks the job
// processing without looking), so the job's end must still say cancelled.
bool endJobWithoutDocument(pappl_job_t* job);

#endif  // ZPL_PRINTER_APP_JOB_FAILURE_H
