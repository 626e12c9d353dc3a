// The label settings an IPP request may carry, checked against what the
// printers take. libpappl 1.3.1 takes the application's own attributes of
// any type and value, and offsets far beyond what a printer takes: the
// requests that carry them are refused here before libpappl applies them
// (settings/label_requests.h); a job or default that arrives another way
// is ended with the attribute named (jobs/job_options.h) or set back to the
// printer's own with a warning in the log (settings/settings_store.h),
// never printed with the value clamped.
//
// Checked, as job attributes and as printer defaults:
//   zpl-tear-offset(-default)        integer within the offset limit
//   zpl-rotate-180(-default)         boolean
//   print-speed                      integer within print-speed-supported
//   print-speed-default              the same, or 0 (the printer's own)
//   print-darkness(-default)         integer -100 .. 100
//   printer-darkness-configured      integer 0 .. 100, or -1 (the printer's own)
//   label-mode-configured            one of label-mode-supported
//   media-col(-default, -ready)      media-top-offset within the offset
//                                    limit, media-tracking one of
//                                    continuous, gap and mark
// Any attribute of these with more than one value is refused too.
#ifndef ZPL_PRINTER_APP_LABEL_CHECKS_H
#define ZPL_PRINTER_APP_LABEL_CHECKS_H

#include <cups/cups.h>

#include <cstdint>

// What a printer takes: offsets either way (hundredths of a millimetre) and
// the speeds (hundredths of a millimetre per second).
struct labelLimits {
    int32_t offsetLimit = 0;
    int32_t slowest = 0;
    int32_t fastest = 0;
};

// The first attribute of `request` (any group) that the checks above
// refuse (for a member of a media collection, the collection itself);
// null when there is none.
ipp_attribute_t* findBadLabelAttribute(ipp_t* request, const labelLimits& limits);

#endif  // ZPL_PRINTER_APP_LABEL_CHECKS_H
