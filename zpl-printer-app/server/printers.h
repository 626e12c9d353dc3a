// The application's side of each printer: what it adds when libpappl
// creates a printer (from the state file or an Add-Printer) and takes away
// when libpappl deletes one: the status poll, the web pages and their
// links, the folder of the labels it was sent.
//
// The printer finds the application through its driver data's extension
// pointer, which the driver callback sets (libpappl's deletion callback
// gets no pointer of the application's own).
#ifndef ZPL_PRINTER_APP_APP_PRINTERS_H
#define ZPL_PRINTER_APP_APP_PRINTERS_H

#include <string>

#include "server/pappl_include.h"

struct appContext;

// libpappl's printer creation callback (`context` the appContext).
void appPrinterCreated(pappl_printer_t* printer, void* context);

// libpappl's printer deletion callback (the driver data's delete_cb).
void appPrinterDeleted(pappl_printer_t* printer, pappl_pr_driver_data_t* data);

// The application of `printer`, or null.
appContext* appOfPrinter(pappl_printer_t* printer);

// The folder the labels sent to `printer` are kept in: <spool>/sent/<id>;
// empty when the printer has no application.
std::string sentLabelsFolder(pappl_printer_t* printer);

#endif  // ZPL_PRINTER_APP_APP_PRINTERS_H
