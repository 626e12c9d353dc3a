// A printer's label settings (web/settings_form.h) read from and written to its
// IPP defaults: printer-darkness-configured, print-speed-default,
// label-mode-configured, the application's zpl-tear-offset-default and
// zpl-rotate-180-default, and the media-col's tracking, type and top offset
// of both media-col-default and the loaded media (media-col-ready), so a
// job that names its media by size alone gets them as well as one that
// names none.
#ifndef ZPL_PRINTER_APP_LABEL_DEFAULTS_H
#define ZPL_PRINTER_APP_LABEL_DEFAULTS_H

#include "server/pappl_include.h"
#include "web/settings_form.h"

labelDefaults readLabelDefaults(pappl_printer_t* printer);

// False when libpappl refuses them.
bool writeLabelDefaults(pappl_printer_t* printer, const labelDefaults& defaults);

#endif  // ZPL_PRINTER_APP_LABEL_DEFAULTS_H
