// The printer settings of one label job, from its IPP attributes and the
// printer's configured values, as the settings record the shared stream
// module writes the job setup and print formats from.
//
// Every setting that nobody configured sends nothing, so the printer keeps
// what it was calibrated with, as the PPDs' "Printer setting" choices do:
//   darkness        printer-darkness-configured (0 to 100 %) moved by the
//                   job's print-darkness (-100 to 100), as ~SD0 to ~SD30; a
//                   job's print-darkness on a printer whose darkness is not
//                   configured moves from the middle, 50 %
//   speed           print-speed, hundredths of a millimetre per second
//                   (2540 = 1 in/s), as ^PR2 to ^PR6
//   media tracking  media-col's media-tracking: continuous ^MNN, gap ^MNW,
//                   mark ^MNM
//   media type      media-col's media-type: direct-thermal ^MTD,
//                   thermal-transfer ^MTT (any other type sends nothing)
//   print mode      label-mode-configured: tear-off ^MMT, rewind ^MMR,
//                   peel-off ^MMP, cutter ^MMC, cutter-delayed ^MMD,
//                   applicator ^MMA
//   tear-off offset hundredths of a millimetre, as ~TA in dots, in the
//                   record's 4-dot steps around 20; 0 is the printer's
//                   own (server/drivers.h)
//   label top       media-col's media-top-offset, as ^LT the same way
//   rotation        ^POI when the label is printed turned 180 degrees, ^PON
//                   otherwise
// The application never has the printer save the job's settings (^JUS): it
// sends them with every job, and the printer's power-on settings stay its
// own calibration.
#ifndef ZPL_PRINTER_APP_LABEL_SETTINGS_H
#define ZPL_PRINTER_APP_LABEL_SETTINGS_H

#include <cstdint>
#include <optional>

#include "settings.h"

enum class mediaTracking { none, continuous, gap, mark };
enum class mediaStock { none, directThermal, thermalTransfer };
enum class labelMode { none, tearOff, rewind, peelOff, cutter, delayedCut, applicator };

struct labelOptions {
    int32_t dpi = 203;
    int32_t printerDarkness = -1;  // printer-darkness-configured, 0 to 100; below 0 none
    int32_t printDarkness = 0;     // print-darkness, -100 to 100; 0 none
    int32_t printSpeed = 0;        // print-speed; 0 or less none
    mediaTracking tracking = mediaTracking::none;
    mediaStock stock = mediaStock::none;
    labelMode mode = labelMode::none;
    std::optional<int32_t> tearOffset;  // hundredths of a millimetre
    std::optional<int32_t> topOffset;   // hundredths of a millimetre
    bool bRotate180 = false;
};

// The offsets the printer takes, in dots either way (~TA and ^LT).
inline constexpr int32_t kMaxOffsetDots = 120;

// The darkness level 0 to 30 for the job, or -1 for none.
int32_t darknessLevel(int32_t printerDarkness, int32_t printDarkness);
// The record's speed choice: 0 to 4 for 2 to 6 in/s, 5 for none.
int32_t speedChoice(int32_t printSpeed);
// The record's position choice for an offset at `dpi`: 20 plus the offset
// in 4-dot steps (within kMaxOffsetDots), or kPositionPrinterSetting.
int32_t positionChoice(std::optional<int32_t> offset, int32_t dpi);

// The settings record for a job.
settings_ labelSettings(const labelOptions& options);

#endif  // ZPL_PRINTER_APP_LABEL_SETTINGS_H
