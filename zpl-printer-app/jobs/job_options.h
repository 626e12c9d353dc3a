// A job's label settings as libpappl hands them to the driver: the job's
// attributes over the printer's defaults and configured values.
#ifndef ZPL_PRINTER_APP_JOB_OPTIONS_H
#define ZPL_PRINTER_APP_JOB_OPTIONS_H

#include <string>

#include "settings/label_settings.h"
#include "server/pappl_include.h"

// The options of `job` (printing with `options`) for the settings record.
labelOptions jobLabelOptions(pappl_job_t* job, const pappl_pr_options_t* options);

// The name of the job's label attribute that the printer does not take
// (settings/label_checks.h); empty when there is none. libpappl takes the
// job before the application sees its attributes: such a job is ended with
// this reason rather than printed with the value clamped.
std::string refusedJobAttribute(pappl_job_t* job);

// The label mode of a label-mode-configured value (one bit of
// pappl_label_mode_t), none for none or a mode the printers do not have.
labelMode labelModeFromPappl(unsigned mode);
mediaTracking trackingFromPappl(unsigned tracking);
mediaStock stockFromType(const char* mediaType);

#endif  // ZPL_PRINTER_APP_JOB_OPTIONS_H
