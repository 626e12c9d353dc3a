#include "server/drivers.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "jobs/job_callbacks.h"
#include "server/printers.h"
#include "settings/label_media.h"
#include "server/printer_actions.h"
#include "jobs/raw_zpl.h"
#include "web/app_icon.h"

namespace {

constexpr const char* kSource = "main-roll";
// "labels" leaves the printer's own media type; the other two set it.
constexpr std::array<const char*, 3> kMediaTypes{"labels", "direct-thermal", "thermal-transfer"};
// 2 to 6 inches per second, in hundredths of a millimetre per second.
constexpr int kSlowest = 2 * 2540;
constexpr int kFastest = 6 * 2540;
constexpr int kDarknessLevels = 31;  // ~SD0 to ~SD30
constexpr int kLabelsPerMinute = 20;

// The media a printer of each resolution lists; the driver data points into
// these, so they live (unchanged) for the program's whole run.
const mediaList& mediaFor(int32_t dpi) {
    static const mediaList k203 = makeMediaList(203);
    static const mediaList k300 = makeMediaList(300);
    static const mediaList k600 = makeMediaList(600);
    return dpi == 600 ? k600 : dpi == 300 ? k300 : k203;
}

void fillMedia(pappl_pr_driver_data_t* data, int32_t dpi) {
    const mediaList& media = mediaFor(dpi);
    data->num_media = 0;
    for (const std::string& name : media.names) {
        if (data->num_media < PAPPL_MAX_MEDIA) {
            data->media[data->num_media++] = name.c_str();
        }
    }
    data->num_source = 1;
    data->source[0] = kSource;
    data->num_type = static_cast<int>(kMediaTypes.size());
    for (std::size_t i = 0; i < kMediaTypes.size(); i++) {
        data->type[i] = kMediaTypes[i];
    }
    pappl_media_col_t& loaded = data->media_default;
    loaded = pappl_media_col_t{};
    loaded.size_width = media.defaultX;
    loaded.size_length = media.defaultY;
    std::snprintf(loaded.size_name, sizeof(loaded.size_name), "%s", media.defaultName.c_str());
    std::snprintf(loaded.source, sizeof(loaded.source), "%s", kSource);
    std::snprintf(loaded.type, sizeof(loaded.type), "%s", kMediaTypes[0]);
    data->media_ready[0] = loaded;
}

void fillLabelSettings(pappl_pr_driver_data_t* data, int32_t dpi) {
    const int32_t limit = offsetLimit(dpi);
    data->top_offset_supported[0] = -limit;
    data->top_offset_supported[1] = limit;
    data->left_offset_supported[0] = 0;
    data->left_offset_supported[1] = 0;
    data->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP |
                               PAPPL_MEDIA_TRACKING_MARK;
    data->mode_supported = PAPPL_LABEL_MODE_TEAR_OFF | PAPPL_LABEL_MODE_REWIND |
                           PAPPL_LABEL_MODE_PEEL_OFF | PAPPL_LABEL_MODE_CUTTER |
                           PAPPL_LABEL_MODE_CUTTER_DELAYED | PAPPL_LABEL_MODE_APPLICATOR;
    data->mode_configured = 0;  // none: the printer's own
    data->tear_offset_supported[0] = -limit;
    data->tear_offset_supported[1] = limit;
    data->tear_offset_configured = 0;
    data->speed_supported[0] = kSlowest;
    data->speed_supported[1] = kFastest;
    data->speed_default = 0;  // none: the printer's own
    data->darkness_supported = kDarknessLevels;
    data->darkness_configured = -1;  // none: the printer's own
    data->darkness_default = 0;
}

// The application's own attributes (see the header).
void addVendorAttributes(ipp_t* attrs, int32_t dpi, const driverDefaults& defaults) {
    const int32_t limit = offsetLimit(dpi);
    const std::string tear = kTearOffsetAttribute;
    const std::string rotate = kRotateAttribute;
    ippAddRange(attrs, IPP_TAG_PRINTER, (tear + "-supported").c_str(), -limit, limit);
    if (defaults.tearOffset) {
        ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, (tear + "-default").c_str(), *defaults.tearOffset);
    }
    ippAddBoolean(attrs, IPP_TAG_PRINTER, (rotate + "-default").c_str(), defaults.bRotate180 ? 1 : 0);
    ippAddBoolean(attrs, IPP_TAG_PRINTER, (rotate + "-supported").c_str(), 1);
    if (defaults.speedDefault > 0) {
        ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", defaults.speedDefault);
    }
}

// Printer attributes that IPP Everywhere clients look for and libpappl does
// not give on its own, each true of the application:
//   preferred-attributes-supported  false: Get-Printer-Attributes answers no
//                                   preferred-attributes;
//   print-rendering-intent-*        auto only: one bit per dot, no colour
//                                   management to choose;
//   pwg-raster-document-sheet-back  normal: one-sided labels, no back side
//                                   to turn (libpappl gives it only to
//                                   printers that print both sides).
void addEverywhereAttributes(ipp_t* attrs) {
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
                 "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
                 "normal");
}

}  // namespace

int32_t driverResolution(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    for (const appDriverInfo& driver : kAppDrivers) {
        if (std::strcmp(driver.name, name) == 0) {
            return driver.dpi;
        }
    }
    return 0;
}

ipp_t* makeDriverAttributes(int32_t dpi, const driverDefaults& defaults) {
    ipp_t* attrs = ippNew();
    addVendorAttributes(attrs, dpi, defaults);
    addEverywhereAttributes(attrs);
    return attrs;
}

int32_t offsetLimit(int32_t dpi) {
    return dpi > 0 ? 120 * 2540 / dpi : 0;
}

labelLimits printerLimits(int32_t dpi) {
    return labelLimits{offsetLimit(dpi), kSlowest, kFastest};
}

bool appDriverCallback(pappl_system_t* /*system*/, const char* driverName,
                       const char* /*deviceUri*/, const char* /*deviceId*/,
                       pappl_pr_driver_data_t* data, ipp_t** attrs, void* context) {
    const int32_t dpi = driverResolution(driverName);
    if (dpi == 0) {
        return false;
    }
    data->printfile_cb = printRawDocument;
    data->rstartjob_cb = rasterStartJob;
    data->rstartpage_cb = rasterStartPage;
    data->rwriteline_cb = rasterWriteLine;
    data->rendpage_cb = rasterEndPage;
    data->rendjob_cb = rasterEndJob;
    // No status callback: libpappl runs it inside Get-Printer-Attributes;
    // the status poller asks the printer in the background instead.
    data->identify_cb = identifyPrinter;
    data->testpage_cb = printTestPage;
    data->delete_cb = appPrinterDeleted;
    data->extension = context;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_SOUND;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;
    data->format = kZplMimeType;
    for (const appDriverInfo& driver : kAppDrivers) {
        if (driver.dpi == dpi) {
            std::snprintf(data->make_and_model, sizeof(data->make_and_model), "%s",
                          driver.description);
        }
    }
    for (int i = 0; i < kIconSizes; i++) {
        const std::vector<uint8_t>& icon = appIconPng(i);
        data->icons[i].data = icon.empty() ? nullptr : icon.data();
        data->icons[i].datalen = icon.size();
    }
    data->kind = PAPPL_KIND_LABEL;
    data->ppm = kLabelsPerMinute;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME |
                            PAPPL_COLOR_MODE_BI_LEVEL;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // Grey pages come as they are, under their own page header, and the
    // application makes them one bit per dot itself (libpappl's own
    // conversion always dithers). 1-bit pages are not offered: libpappl
    // 1.3.1 hands them on under the job's header instead of theirs, so only
    // pages of the job's label size print right (see raster_job.cpp); they
    // are still taken from senders that send them anyway.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->num_resolution = 1;
    data->x_resolution[0] = dpi;
    data->y_resolution[0] = dpi;
    data->x_default = dpi;
    data->y_default = dpi;
    data->left_right = 0;
    data->bottom_top = 0;
    fillMedia(data, dpi);
    fillLabelSettings(data, dpi);
    data->num_vendor = 2;
    data->vendor[0] = kTearOffsetAttribute;
    data->vendor[1] = kRotateAttribute;
    ipp_t* made = makeDriverAttributes(dpi, driverDefaults{});
    if (*attrs == nullptr) {
        *attrs = made;
    } else {
        ippCopyAttributes(*attrs, made, 0, nullptr, nullptr);
        ippDelete(made);
    }
    return true;
}

const char* appAutoAddCallback(const char* /*deviceInfo*/, const char* /*deviceUri*/,
                               const char* deviceId, void* /*context*/) {
    if (deviceId == nullptr) {
        return nullptr;
    }
    cups_option_t* pairs = nullptr;
    const int count = papplDeviceParseID(deviceId, &pairs);
    const char* commands = cupsGetOption("COMMAND SET", count, pairs);
    if (commands == nullptr) {
        commands = cupsGetOption("CMD", count, pairs);
    }
    bool bZpl = false;
    if (commands != nullptr) {
        // A comma-separated list; "ZPL" as one of its items.
        const std::string list = std::string(",") + commands + ",";
        bZpl = list.find(",ZPL,") != std::string::npos || list.find(",ZPL2,") != std::string::npos;
    }
    cupsFreeOptions(count, pairs);
    return bZpl ? kAppDrivers[0].name : nullptr;
}
