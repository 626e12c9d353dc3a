// libpappl's headers, for the application's own code: C headers whose
// declarations the compiler takes as a system library's.
#ifndef ZPL_PRINTER_APP_PAPPL_INCLUDE_H
#define ZPL_PRINTER_APP_PAPPL_INCLUDE_H

#include <pappl/pappl.h>

#endif  // ZPL_PRINTER_APP_PAPPL_INCLUDE_H
