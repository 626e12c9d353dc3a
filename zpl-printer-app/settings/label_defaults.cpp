/*
 * Carries a printer's label settings between libpappl's driver data and labelDefaults, in both
 * directions. Reading turns the stored bits, percentages and hundredths of a millimetre into the
 * form's values and dots. Writing starts from the printer's present driver data, so fields not set
 * here keep their values, and stores the result together with the rotation and tear offset, which
 * also travel in a structure of their own. Offsets are converted with the resolution of the
 * printer's driver in both directions.
 */
#include "settings/label_defaults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/drivers.h"
#include "jobs/job_options.h"
#include "settings/settings_store.h"

namespace {

// The libpappl bit of a label mode or media tracking, found through the
// job's own mapping from libpappl (so the two cannot disagree).
unsigned modeBit(labelMode mode) {
    // Tries single bits from 1 up to and including tear-off's. The test for none keeps that mode
    // at 0 even if the mapping answers none for a bit it does not know.
    for (unsigned bit = 1; bit <= PAPPL_LABEL_MODE_TEAR_OFF; bit <<= 1) {
        if (mode != labelMode::none && labelModeFromPappl(bit) == mode) {
            return bit;
        }
    }
    return 0;
}

unsigned trackingBit(mediaTracking tracking) {
    for (unsigned bit = 1; bit <= PAPPL_MEDIA_TRACKING_WEB; bit <<= 1) {
        if (tracking != mediaTracking::none && trackingFromPappl(bit) == tracking) {
            return bit;
        }
    }
    return 0;
}

const char* stockKeyword(mediaStock stock) {
    for (const formChoice<mediaStock>& choice : kStockChoices) {
        if (choice.value == stock) {
            return choice.keyword;
        }
    }
    // A stock that is not in the table gets the first choice's keyword, so the media type is never
    // left unset.
    return kStockChoices[0].keyword;
}

void setMediaLabel(pappl_media_col_t* media, const labelDefaults& defaults, int32_t dpi) {
    media->tracking = static_cast<pappl_media_tracking_t>(trackingBit(defaults.tracking));
    std::snprintf(media->type, sizeof(media->type), "%s", stockKeyword(defaults.stock));
    media->top_offset = offsetHundredths(defaults.topOffsetDots.value_or(0), dpi);
}

}  // namespace

labelDefaults readLabelDefaults(pappl_printer_t* printer) {
    labelDefaults defaults;
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    // The caller gets untouched defaults here and cannot tell this failure from a printer with
    // nothing set.
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return defaults;
    }
    defaults.mode = labelModeFromPappl(data->mode_configured);
    defaults.darkness = darknessOfPercent(data->darkness_configured);
    defaults.speed = speedOfDefault(data->speed_default);
    // What a job that names no media gets; the loaded media follow it.
    const pappl_media_col_t& media = data->media_default;
    // Zero is read as no offset, so an offset written as 0 dots comes back absent.
    if (media.top_offset != 0) {
        defaults.topOffsetDots = offsetDots(media.top_offset, dpi);
    }
    defaults.tracking = trackingFromPappl(media.tracking);
    defaults.stock = stockFromType(media.type);
    const driverDefaults vendor = readDriverDefaults(printer);
    if (vendor.tearOffset.value_or(0) != 0) {
        defaults.tearOffsetDots = offsetDots(*vendor.tearOffset, dpi);
    }
    defaults.bRotate180 = vendor.bRotate180;
    return defaults;
}

bool writeLabelDefaults(pappl_printer_t* printer, const labelDefaults& defaults) {
    // Taken before the driver data is read and kept until the function returns, so that reading,
    // editing and storing are one change. Otherwise another change made in between would be
    // overwritten from the older copy.
    const driverDataChange change(printer);
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    // Without a resolution the offsets cannot be converted, so nothing is written at all.
    if (dpi <= 0 || papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return false;
    }
    data->mode_configured = static_cast<pappl_label_mode_t>(modeBit(defaults.mode));
    data->darkness_configured = percentOfDarkness(defaults.darkness);
    data->speed_default = defaultOfSpeed(defaults.speed);
    driverDefaults vendor;
    vendor.bRotate180 = defaults.bRotate180;
    // An absent offset leaves 0 in the driver data and no value in vendor; an offset of 0 dots is
    // passed on in vendor as a value.
    data->tear_offset_configured = 0;
    if (defaults.tearOffsetDots.has_value()) {
        data->tear_offset_configured = offsetHundredths(defaults.tearOffsetDots.value(), dpi);
        vendor.tearOffset = data->tear_offset_configured;
    }
    setMediaLabel(&data->media_default, defaults, dpi);
    // At least one source is filled even when the driver counts none, and the second test keeps
    // the index inside the media_ready array.
    for (int i = 0; i < std::max(data->num_source, 1) && i < PAPPL_MAX_SOURCE; i++) {
        setMediaLabel(&data->media_ready[i], defaults, dpi);
    }
    return setPrinterDefaults(printer, *data, vendor);
}
