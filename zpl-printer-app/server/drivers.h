// The printer drivers: one per print head resolution, for ZPL II label
// printers, and what each tells libpappl about the printer: a label
// printer of one resolution, the label sizes, the settings it takes as IPP
// attributes, and the callbacks that print.
//
// Besides libpappl's own attributes (printer-darkness-configured,
// print-darkness, print-speed, media-col's media-tracking, media-type and
// media-top-offset, label-mode-configured, label-tear-offset-configured)
// the drivers have two of the application's own, each a job attribute with
// a printer default ("-default", set with Set-Printer-Attributes and kept in
// libpappl's state file):
//   zpl-tear-offset   integer, hundredths of a millimetre: the tear-off
//                     offset. libpappl 1.3.1 refuses label-tear-offset-
//                     configured in Set-Printer-Attributes, so this is the
//                     way to set it; the printer's label-tear-offset-
//                     configured shows the default. 0 or none is the
//                     printer's own and sends nothing: libpappl saves a
//                     vendor default that is not set with no value and
//                     reads it back as 0 (and its own Printing Defaults
//                     form gives an empty field as 0), so 0 can only mean
//                     that.
//   zpl-rotate-180    boolean: the label is printed turned 180 degrees
//                     (^POI). The senders of raster pages turn the page for
//                     orientation-requested themselves, and libpappl turns
//                     images for it, so the printer's own 180-degree turn is
//                     a setting of the printer's mounting (labels come out
//                     upside down for the reader, an applicator), not of the
//                     document.
#ifndef ZPL_PRINTER_APP_APP_DRIVER_H
#define ZPL_PRINTER_APP_APP_DRIVER_H

#include <array>
#include <cstdint>
#include <optional>

#include "server/pappl_include.h"
#include "settings/label_checks.h"

inline constexpr const char* kTearOffsetAttribute = "zpl-tear-offset";
inline constexpr const char* kRotateAttribute = "zpl-rotate-180";

struct appDriverInfo {
    const char* name;
    const char* description;
    int32_t dpi;
};

inline constexpr std::array<appDriverInfo, 3> kAppDrivers{{
    {"zpl_203dpi", "Generic ZPL II Label 203 dpi", 203},
    {"zpl_300dpi", "Generic ZPL II Label 300 dpi", 300},
    {"zpl_600dpi", "Generic ZPL II Label 600 dpi", 600},
}};

// The resolution of the driver `name`, or 0 when there is no such driver.
int32_t driverResolution(const char* name);

// The tear-off and label top offsets a printer of `dpi` takes either way,
// in hundredths of a millimetre (120 dots, rounded down).
int32_t offsetLimit(int32_t dpi);

// The offsets and speeds a printer of `dpi` takes, as advertised.
labelLimits printerLimits(int32_t dpi);

// The printer defaults kept among the driver's attributes: the
// application's own, and print-speed-default (libpappl 1.3.1 answers the
// speed only as "printer-speed-default", a name no client asks for).
struct driverDefaults {
    std::optional<int32_t> tearOffset;  // none: the printer's own
    bool bRotate180 = false;
    int32_t speedDefault = 0;  // 0: the printer's own (not shown)
    bool bMistyped = false;    // read: a default of the wrong type, left out
};

// The attributes the drivers add to libpappl's own for a printer of `dpi`
// with `defaults` (the caller deletes them).
ipp_t* makeDriverAttributes(int32_t dpi, const driverDefaults& defaults);

// libpappl's driver callback: fills `data` (and `attrs`) for `driverName`;
// `context` is the application (appContext), kept as the driver data's
// extension.
bool appDriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                       const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                       void* context);

// libpappl's auto-add callback: the 203 dpi driver for a printer whose
// device ID lists ZPL among its command sets.
const char* appAutoAddCallback(const char* deviceInfo, const char* deviceUri,
                               const char* deviceId, void* context);

#endif  // ZPL_PRINTER_APP_APP_DRIVER_H
