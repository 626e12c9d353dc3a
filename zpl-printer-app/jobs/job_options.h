// A job's label settings as libpappl hands them to the driver: the job's
// attributes over the printer's defaults and configured values.
#ifndef ZPL_PRINTER_APP_JOB_OPTIONS_H
#define ZPL_PRINTER_APP_JOB_OPTIONS_H

#include "settings/label_settings.h"
#include "server/pappl_include.h"

// The options of `job` (printing with `options`) for the settings record.
labelOptions jobLabelOptions(pappl_job_t* job, const pappl_pr_options_t* options);

// The label mode of a label-mode-configured value (one bit of
// pappl_label_mode_t), none for none or a mode the printers do not have.
labelMode labelModeFromPappl(unsigned mode);
mediaTracking trackingFromPappl(unsigned tracking);
mediaStock stockFromType(const char* mediaType);

#endif  // ZPL_PRINTER_APP_JOB_OPTIONS_H
