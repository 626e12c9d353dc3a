// Printer settings that libpappl 1.3.1 does not keep itself, kept in the
// application's own small file beside libpappl's state file:
//   - printer-darkness-configured of 0 %, which its state file drops (the
//     printer would come back with no darkness configured);
//   - print-speed-default, which its state file never holds.
// The file is written whenever libpappl saves its state, and read back
// after libpappl has loaded its state at start-up.
//
// It also shows the tear-off offset the application's zpl-tear-offset-
// default holds as the printer's label-tear-offset-configured (0 when none
// is set), since libpappl refuses that attribute in Set-Printer-Attributes.
#ifndef ZPL_PRINTER_APP_PRINTER_SETTINGS_H
#define ZPL_PRINTER_APP_PRINTER_SETTINGS_H

#include <string>
#include <vector>

#include "server/pappl_include.h"
#include "settings/settings_file.h"

// Writes every printer's settings to `path` (through a file beside it,
// flushed and renamed over it: server/durable_file.h); false when it
// cannot be written.
bool saveStoredSettings(pappl_system_t* system, const std::string& path);

// Gives the printers of `system` the settings stored in `path`, and every
// printer its label-tear-offset-configured.
void restoreStoredSettings(pappl_system_t* system, const std::string& path);

// The printer's own vendor defaults (zpl-tear-offset, zpl-rotate-180), as
// papplPrinterSetDriverDefaults takes them back, so that setting the other
// defaults keeps them. (Built here rather than with cupsAddOption: the leak
// suppressions for libpappl's own option arrays name that function, and
// must not cover the application's.)
struct vendorOptions {
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<cups_option_t> options;  // pointing into names and values
};
void readVendorDefaults(pappl_printer_t* printer, vendorOptions* vendor);

// Points `vendor->options` at its names and values, sorted by name: libcups
// looks options up by halving (cupsGetOption), so an option out of order
// is not found, and libpappl drops it.
void pointVendorOptions(vendorOptions* vendor);

// Sets the printer's label-tear-offset-configured from zpl-tear-offset-
// default (0 without one), when they differ.
void showTearOffset(pappl_printer_t* printer);

#endif  // ZPL_PRINTER_APP_PRINTER_SETTINGS_H
