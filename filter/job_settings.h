// Reading the job settings from the printer's PPD and the job's options.
#ifndef FILTER_JOB_SETTINGS_H
#define FILTER_JOB_SETTINGS_H

#include <cups/ppd.h>

#include <cstdint>

#include "settings.h"

// The number spelled by a choice keyword, read as atoi reads it (leading
// white space, an optional sign, decimal digits up to the first non-digit; 0
// without digits), except that a number beyond the 32-bit range is held at
// its nearest end instead of overflowing.
int32_t choiceKeywordNumber(const char* keyword);

// The number spelled by the keyword of the effective choice of option
// `choiceName` on `ppd` (defaults and job options already marked), or -1 when
// the PPD has no such option or its default names none of its choices.
int getOptionChoiceIndex(const char* choiceName, ppd_file_t* ppd);

// Fills `settings` from the PPD named by the environment variable PPD, with
// the job's options (`commandLineOptionSettings`, the CUPS option string)
// laid over its defaults. Returns false, after writing an "ERROR: " status
// line to standard error, when PPD is unset or names a file that cannot be
// opened or parsed; `settings` is then left untouched.
bool initializeSettings(const char* commandLineOptionSettings, settings_* settings);

#endif  // FILTER_JOB_SETTINGS_H
