// Printer settings that libpappl 1.3.1 does not keep itself, kept in the
// application's own small file beside libpappl's state file:
//   - printer-darkness-configured of 0 %, which its state file drops (the
//     printer would come back with no darkness configured);
//   - print-speed-default, which its state file never holds.
// The file is written whenever libpappl saves its state, and read back
// after libpappl has loaded its state at start-up.
//
// The printers' defaults among the driver's attributes (server/drivers.h:
// the application's own and print-speed-default) are set here, by making
// the driver's attributes again: libpappl can set a vendor default but
// never take one away.
//
// After any change (at every save) each printer's defaults are shown where
// libpappl answers with others: label-tear-offset-configured holds
// zpl-tear-offset-default (0 when none is set), since libpappl refuses that
// attribute in Set-Printer-Attributes; print-speed-default the speed; and
// the loaded media (media-col-ready) and media-col-default get the same
// label settings (tracking, type, label top: media-col-default's where it
// has one, else the loaded media's), so that a job gets them whether it
// names its media by size or not at all, and the pages show one value.
#ifndef ZPL_PRINTER_APP_PRINTER_SETTINGS_H
#define ZPL_PRINTER_APP_PRINTER_SETTINGS_H

#include <mutex>
#include <string>

#include "server/drivers.h"
#include "server/pappl_include.h"
#include "settings/settings_file.h"

// A printer's driver data read, changed and written back as one change:
// libpappl's own (Set-Printer-Attributes) and the application's (the
// save's pass over the defaults, the settings pages) go one at a time, so
// that none writes back what it read over a change made in between. The
// application's lock for them is held for the scope (none for a printer
// that is not the application's). A leaf among the application's locks:
// only libpappl is called under it.
class driverDataChange {
   public:
    explicit driverDataChange(pappl_printer_t* printer);
    driverDataChange(const driverDataChange&) = delete;
    driverDataChange& operator=(const driverDataChange&) = delete;

   private:
    std::unique_lock<std::mutex> lock_;
};

// Writes every printer's settings to `path` (through a file beside it,
// flushed and renamed over it: server/durable_file.h); false when it
// cannot be written.
bool saveStoredSettings(pappl_system_t* system, const std::string& path);

// Gives the printers of `system` the settings stored in `path`, and every
// printer its defaults shown.
void restoreStoredSettings(pappl_system_t* system, const std::string& path);

// The printer's defaults among its driver's attributes.
driverDefaults readDriverDefaults(pappl_printer_t* printer);

// Sets the printer's driver data `data` and `defaults`; false when
// libpappl refuses them.
bool setPrinterDefaults(pappl_printer_t* printer, const pappl_pr_driver_data_t& data,
                        const driverDefaults& defaults);

// Shows the printer's defaults where libpappl answers with others (see
// above), when they differ.
void showPrinterDefaults(pappl_printer_t* printer);

#endif  // ZPL_PRINTER_APP_PRINTER_SETTINGS_H
