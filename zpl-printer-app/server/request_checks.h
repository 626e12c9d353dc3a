// The label settings of IPP requests checked before libpappl takes them
// (settings/label_checks.h), through libpappl's authorization callback: the
// one hook libpappl 1.3.1 runs before it applies a Set-Printer-Attributes
// (it calls the operation callback only for operations it does not know).
//
// The callback also decides who may change the printers, as libpappl does
// itself without an authentication service: clients on this computer may,
// others may not. A refused request gets its answer here, its printer
// attributes are taken out of it, and libpappl, finding nothing to set,
// sends that answer.
#ifndef ZPL_PRINTER_APP_REQUEST_CHECKS_H
#define ZPL_PRINTER_APP_REQUEST_CHECKS_H

#include <sys/types.h>

#include "server/pappl_include.h"

// libpappl's authorization callback (papplSystemSetAuthCallback).
http_status_t checkRequest(pappl_client_t* client, const char* group, gid_t groupId, void* context);

#endif  // ZPL_PRINTER_APP_REQUEST_CHECKS_H
