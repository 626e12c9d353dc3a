// Label settings refused in the IPP request that carries them, with
// client-error-attributes-or-values-not-supported and the attribute in the
// unsupported group (settings/label_checks.h says what is checked), rather
// than taken and set back afterwards:
//   - Set-Printer-Attributes (and Create-Printer's attributes): the
//     program stands in for libpappl's exported _papplPrinterSetAttributes,
//     which its IPP operations call through its procedure linkage table,
//     the way the job threads are passed through the gate (jobs/job_thread.h);
//   - Print-Job and Validate-Job: through the document checks
//     (jobs/document_checks.h).
// A job or default that arrives some other way (Create-Job's attributes,
// a state file) is still checked where it is used: the job is ended with
// the attribute named, the default set back to the printer's own.
#ifndef ZPL_PRINTER_APP_LABEL_REQUESTS_H
#define ZPL_PRINTER_APP_LABEL_REQUESTS_H

#include "server/pappl_include.h"

// When the client's request holds a label setting that `printer` does not
// take: answers the request with the error and the attribute, and returns
// true. False (nothing answered) when every label setting is taken, or
// there is no printer to check against.
bool refuseBadLabelRequest(pappl_client_t* client, pappl_printer_t* printer);

// Whether Set-Printer-Attributes reaches the program's check: libpappl's
// own calls go to the program's _papplPrinterSetAttributes (read from its
// relocations, jobs/interposition_check.h).
bool printerRequestsChecked();

#endif  // ZPL_PRINTER_APP_LABEL_REQUESTS_H
