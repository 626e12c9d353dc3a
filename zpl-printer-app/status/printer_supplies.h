// The printer's supplies as IPP's printer-supply shows them. A thermal
// label printer has one marker supply, the ribbon of thermal transfer
// printing (direct thermal labels need none; the labels themselves are
// media, not a supply). Until the printer itself says more, the application
// knows neither whether a ribbon is loaded nor how much of it is left: the
// ribbon is listed with its level unknown, so that clients see what the
// printer may consume without being told a level nobody measured.
#ifndef ZPL_PRINTER_APP_PRINTER_SUPPLIES_H
#define ZPL_PRINTER_APP_PRINTER_SUPPLIES_H

#include "server/pappl_include.h"

// The ribbon, level unknown.
pappl_supply_t unknownRibbon();

// Gives a new printer the supplies known before any status: the ribbon,
// level unknown.
void setInitialSupplies(pappl_printer_t* printer);

#endif  // ZPL_PRINTER_APP_PRINTER_SUPPLIES_H
