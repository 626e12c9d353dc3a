// The job settings record: every printer setting of one job, read once from
// the PPD with the job's options laid over its defaults.
#ifndef SETTINGS_SETTINGS_H
#define SETTINGS_SETTINGS_H

#include <cstdint>

// Each option-filled field is the number spelled by the keyword of the
// option's chosen PPD choice, or -1 when the option cannot be resolved. The
// record is a plain value: cleared to zero as a whole, then filled, then only
// copied.
struct settings_ {
    int32_t modelNumber;          // the PPD's model number
    float pagewidth;              // not filled (0.0)
    float pageheight;             // not filled (0.0)
    int32_t printtype;            // "MediaType": 0 thermal transfer, 1 direct thermal
    int32_t pagetype;             // "PageType": media tracking
    int32_t imagecontrol;         // "ImageControl": 0 normal, 1 rotated 180 degrees
    int32_t papersize;            // "PageSize"
    int32_t outpagemode;          // "OutMode": 0 tear-off, 1 rewind, 2 peel-off
    int32_t density;              // "Darkness": 0 to 30
    int32_t printposition;        // "PrintPosition": label top, steps of 4 dots, 20 = none
    int32_t tearoffposition;      // "TearoffPosition": tear-off, steps of 4 dots, 20 = none
    int32_t printquality;         // not filled (0)
    int32_t topsearch;            // not filled (0)
    int32_t focusArea;            // not filled (0)
    int32_t bytesPerScanLine;     // always 100
    int32_t bytesPerScanLineStd;  // always 100
    int32_t backfeed;             // "BackFeed"
    int32_t mirror;               // "Mirror": 0 off, 1 on
    int32_t inverse;              // "Inverse": 1 prints inverted; non-zero pads with 0xFF
    int32_t printspeed;           // "PrintSpeed": 0 to 4, 5 sends no speed
    int32_t pause;                // "Pause": 1 after the job, 2 after every label
    int32_t savesettings;         // "SaveSettings": 0 leaves the setup unsaved on the printer
};

static_assert(sizeof(settings_) == 22 * sizeof(int32_t), "settings_ is 22 fields of 32 bits");

#endif  // SETTINGS_SETTINGS_H
