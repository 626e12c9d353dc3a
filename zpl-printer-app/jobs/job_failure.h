// Ending a job's processing with its reason: the job's message (shown by
// clients as job-state-message), its job-state-reasons and the log.
#ifndef ZPL_PRINTER_APP_JOB_FAILURE_H
#define ZPL_PRINTER_APP_JOB_FAILURE_H

#include "server/pappl_include.h"

[[gnu::format(printf, 3, 4)]] void failJob(pappl_job_t* job, pappl_jreason_t reason,
                                           const char* format, ...);

#endif  // ZPL_PRINTER_APP_JOB_FAILURE_H
