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
    return kStockChoices[0].keyword;
}

// One of the application's own printer defaults ("<name>-default").
ipp_attribute_t* vendorDefault(ipp_t* attributes, const char* name, ipp_tag_t tag) {
    const std::string defaultName = std::string(name) + "-default";
    return ippFindAttribute(attributes, defaultName.c_str(), tag);
}

void setMediaLabel(pappl_media_col_t* media, const labelDefaults& defaults, int32_t dpi) {
    media->tracking = static_cast<pappl_media_tracking_t>(trackingBit(defaults.tracking));
    std::snprintf(media->type, sizeof(media->type), "%s", stockKeyword(defaults.stock));
    media->top_offset = offsetHundredths(defaults.topOffsetDots, dpi);
}

}  // namespace

labelDefaults readLabelDefaults(pappl_printer_t* printer) {
    labelDefaults defaults;
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return defaults;
    }
    defaults.mode = labelModeFromPappl(data->mode_configured);
    defaults.darkness = darknessOfPercent(data->darkness_configured);
    defaults.speed = speedOfDefault(data->speed_default);
    const pappl_media_col_t& loaded = data->media_ready[0];
    defaults.topOffsetDots = offsetDots(loaded.top_offset, dpi);
    defaults.tracking = trackingFromPappl(loaded.tracking);
    defaults.stock = stockFromType(loaded.type);

    ipp_t* attributes = papplPrinterGetDriverAttributes(printer);
    if (ipp_attribute_t* tear = vendorDefault(attributes, kTearOffsetAttribute, IPP_TAG_INTEGER)) {
        defaults.tearOffsetDots = offsetDots(ippGetInteger(tear, 0), dpi);
    }
    if (ipp_attribute_t* rotate = vendorDefault(attributes, kRotateAttribute, IPP_TAG_BOOLEAN)) {
        defaults.bRotate180 = ippGetBoolean(rotate, 0) != 0;
    }
    ippDelete(attributes);
    return defaults;
}

bool writeLabelDefaults(pappl_printer_t* printer, const labelDefaults& defaults) {
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (dpi <= 0 || papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return false;
    }
    data->mode_configured = static_cast<pappl_label_mode_t>(modeBit(defaults.mode));
    data->darkness_configured = percentOfDarkness(defaults.darkness);
    data->speed_default = defaultOfSpeed(defaults.speed);
    const int32_t tearOffset = offsetHundredths(defaults.tearOffsetDots, dpi);
    data->tear_offset_configured = tearOffset;
    setMediaLabel(&data->media_default, defaults, dpi);

    // The page sets both of the application's own attributes.
    vendorOptions vendor;
    vendor.names = {kTearOffsetAttribute, kRotateAttribute};
    vendor.values = {std::to_string(tearOffset), defaults.bRotate180 ? "true" : "false"};
    pointVendorOptions(&vendor);
    const bool bDefaults = papplPrinterSetDriverDefaults(
        printer, data.get(), static_cast<int>(vendor.options.size()), vendor.options.data());

    const int nReady = std::max(data->num_source, 1);
    for (int i = 0; i < nReady && i < PAPPL_MAX_SOURCE; i++) {
        setMediaLabel(&data->media_ready[i], defaults, dpi);
    }
    const bool bReady = papplPrinterSetReadyMedia(printer, nReady, data->media_ready);
    return bDefaults && bReady;
}
