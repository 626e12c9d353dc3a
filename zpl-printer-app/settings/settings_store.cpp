/*
 * Keeps the darkness and default speed of libpappl's printers in a file, and brings each printer's
 * driver data and driver attributes into agreement. Saving collects a record per printer and
 * writes them together. Restoring parses the file and runs applySettings() on each printer the
 * system has by then; showPrinterDefaults() runs the same pass without stored values. That pass
 * takes the lock, reads the data, sets refused values back, joins the media settings, and writes
 * only when something differs.
 */
#include "settings/settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "server/durable_file.h"
#include "server/printers.h"
#include "server/system.h"

// libpappl's own: counts a change of the system's settings, which its main
// loop then saves.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" void _papplSystemConfigChanged(pappl_system_t* system);

namespace {

// One of the application's own printer defaults ("<name>-default").
ipp_attribute_t* vendorDefault(ipp_t* attributes, const char* name, ipp_tag_t tag) {
    const std::string defaultName = std::string(name) + "-default";
    return ippFindAttribute(attributes, defaultName.c_str(), tag);
}

// Whether a media collection's label settings are set: tracking, type
// ("labels" is the printer's own) and label top (0 is).
bool hasTracking(const pappl_media_col_t& media) {
    return media.tracking != 0;
}
bool hasType(const pappl_media_col_t& media) {
    return media.type[0] != '\0' && std::strcmp(media.type, "labels") != 0;
}
bool hasTop(const pappl_media_col_t& media) {
    return media.top_offset != 0;
}

// The loaded media and media-col-default get the same label settings: each
// setting media-col-default has, or else the one the loaded media have (set
// over IPP as media-col-ready); true when one changed.
bool joinLabelMedia(pappl_pr_driver_data_t* data) {
    // A reference into `data`: what is filled in here is the media default itself, and the loop
    // below then copies it to the loaded media.
    pappl_media_col_t& media = data->media_default;
    const pappl_media_col_t& loaded = data->media_ready[0];
    if (!hasTracking(media) && hasTracking(loaded)) {
        media.tracking = loaded.tracking;
    }
    if (!hasType(media) && hasType(loaded)) {
        std::snprintf(media.type, sizeof(media.type), "%s", loaded.type);
    }
    if (!hasTop(media) && hasTop(loaded)) {
        media.top_offset = loaded.top_offset;
    }
    bool bChanged = false;
    // The first slot is handled even when the driver counts no sources, and the loop never runs
    // past the array.
    for (int i = 0; i < std::max(data->num_source, 1) && i < PAPPL_MAX_SOURCE; i++) {
        pappl_media_col_t& ready = data->media_ready[i];
        if (ready.tracking != media.tracking || ready.top_offset != media.top_offset ||
            std::strcmp(ready.type, media.type) != 0) {
            ready.tracking = media.tracking;
            ready.top_offset = media.top_offset;
            std::snprintf(ready.type, sizeof(ready.type), "%s", media.type);
            bChanged = true;
        }
    }
    return bChanged;
}

// Whether the driver's attributes show print-speed-default as `speed` (none
// for 0).
bool showsSpeed(pappl_printer_t* printer, int32_t speed) {
    ipp_t* attributes = papplPrinterGetDriverAttributes(printer);
    ipp_attribute_t* shown = ippFindAttribute(attributes, "print-speed-default", IPP_TAG_INTEGER);
    // A speed of 0 asks for no attribute at all, so one that is still present counts as a
    // difference, whatever its value.
    const bool bShows = speed > 0 ? shown != nullptr && ippGetInteger(shown, 0) == speed : shown == nullptr;
    ippDelete(attributes);
    return bShows;
}

// Sets the defaults a printer does not take (libpappl took them as they
// came) back to the printer's own, with a warning; true when one was.
bool refuseOutOfRange(pappl_printer_t* printer, pappl_pr_driver_data_t* data, driverDefaults* defaults) {
    const labelLimits limits = printerLimits(driverResolution(papplPrinterGetDriverName(printer)));
    // A value of the wrong type counts as refused although nothing is reset here:
    // readDriverDefaults() left it out of `defaults`, and the true result makes applySettings()
    // build the attributes again from those.
    bool bRefused = defaults->bMistyped;
    if (defaults->bMistyped) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "A default of %s or %s of the wrong type was set: the printer keeps its own",
                        kTearOffsetAttribute, kRotateAttribute);
    }
    if (defaults->tearOffset && std::abs(*defaults->tearOffset) > limits.offsetLimit) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "%s-default %d is outside what the printer takes (%d to %d): the printer keeps its own",
                        kTearOffsetAttribute, *defaults->tearOffset, -limits.offsetLimit, limits.offsetLimit);
        defaults->tearOffset = std::nullopt;
        bRefused = true;
    }
    pappl_media_col_t& media = data->media_default;
    if (std::abs(media.top_offset) > limits.offsetLimit) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "media-top-offset %d is outside what the printer takes (%d to %d): the printer keeps its own",
                        media.top_offset, -limits.offsetLimit, limits.offsetLimit);
        media.top_offset = 0;
        bRefused = true;
    }
    if (media.tracking == PAPPL_MEDIA_TRACKING_WEB) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "media-tracking web is not one the printer takes: the printer keeps its own");
        // Zero is what hasTracking() takes as no tracking set.
        media.tracking = static_cast<pappl_media_tracking_t>(0);
        bRefused = true;
    }
    // 0 means no default speed and has to pass, since it lies below the slowest speed.
    if (data->speed_default != 0 && (data->speed_default < limits.slowest || data->speed_default > limits.fastest)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "print-speed-default %d is outside what the printer takes (%d to %d): the printer keeps its own",
                        data->speed_default, limits.slowest, limits.fastest);
        data->speed_default = 0;
        bRefused = true;
    }
    // Only the upper end is checked: a negative darkness already stands for none configured.
    if (data->darkness_configured > 100) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "printer-darkness-configured %d is outside 0 to 100: the printer keeps its own",
                        data->darkness_configured);
        data->darkness_configured = -1;
        bRefused = true;
    }
    return bRefused;
}

// Applies `stored` (when given) to `printer`, and shows its defaults.
void applySettings(pappl_printer_t* printer, const storedSettings* stored) {
    // Taken before the driver data is read and held until it is written back. The mutex is not
    // recursive, so nothing called from here may make another driverDataChange for this
    // application.
    const driverDataChange change(printer);
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return;
    }
    bool bChanged = false;
    if (stored != nullptr && data->darkness_configured != stored->darkness) {
        data->darkness_configured = stored->darkness;
        bChanged = true;
    }
    if (stored != nullptr && data->speed_default != stored->speedDefault) {
        data->speed_default = stored->speedDefault;
        bChanged = true;
    }
    driverDefaults defaults = readDriverDefaults(printer);
    // The call stands left of the "||" so that it runs even when bChanged is already true; the
    // other way round, a restored darkness would skip the range checks. joinLabelMedia() below is
    // called in the same order for the same reason.
    bChanged = refuseOutOfRange(printer, data.get(), &defaults) || bChanged;
    const int32_t limit = offsetLimit(driverResolution(papplPrinterGetDriverName(printer)));
    // No default offset is shown as 0, which is also what a refused one becomes.
    const int32_t shown = std::clamp(defaults.tearOffset.value_or(0), -limit, limit);
    if (data->tear_offset_configured != shown) {
        data->tear_offset_configured = shown;
        bChanged = true;
    }
    bChanged = joinLabelMedia(data.get()) || bChanged;
    // The driver data can be unchanged while the attributes still show another speed or none, so
    // they are compared as well. When both agree nothing is set, and no change is reported to
    // libpappl.
    if (bChanged || !showsSpeed(printer, data->speed_default)) {
        setPrinterDefaults(printer, *data, defaults);
    }
}

void collectPrinter(pappl_printer_t* printer, void* context) {
    auto* printers = static_cast<std::vector<storedSettings>*>(context);
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    // A printer without driver data gets no line in the file.
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return;
    }
    printers->push_back({papplPrinterGetID(printer), data->darkness_configured, data->speed_default});
}

struct restoreContext {
    const std::vector<storedSettings>* stored;
};

void restorePrinter(pappl_printer_t* printer, void* context) {
    const auto* restore = static_cast<const restoreContext*>(context);
    const int id = papplPrinterGetID(printer);
    const storedSettings* mine = nullptr;
    // Should the file name an ID twice, the last line wins. A printer without a line keeps `mine`
    // null, and applySettings() then leaves its darkness and speed to the range checks alone.
    for (const storedSettings& s : *restore->stored) {
        if (s.printerId == id) {
            mine = &s;
        }
    }
    applySettings(printer, mine);
}

}  // namespace

driverDataChange::driverDataChange(pappl_printer_t* printer) {
    // Without an application context lock_ stays empty, and the scope holds nothing.
    if (appContext* app = appOfPrinter(printer)) {
        lock_ = std::unique_lock<std::mutex>(app->driverDataChanges);
    }
}

driverDefaults readDriverDefaults(pappl_printer_t* printer) {
    driverDefaults defaults;
    ipp_t* attributes = papplPrinterGetDriverAttributes(printer);
    // IPP_TAG_ZERO matches an attribute of any type, so a value of the wrong type is found and
    // flagged; asking for an integer would make it look as if none were set.
    if (ipp_attribute_t* tear = vendorDefault(attributes, kTearOffsetAttribute, IPP_TAG_ZERO)) {
        defaults.bMistyped = ippGetValueTag(tear) != IPP_TAG_INTEGER;
        if (!defaults.bMistyped) {
            defaults.tearOffset = ippGetInteger(tear, 0);
        }
    }
    if (ipp_attribute_t* rotate = vendorDefault(attributes, kRotateAttribute, IPP_TAG_ZERO)) {
        const bool bBoolean = ippGetValueTag(rotate) == IPP_TAG_BOOLEAN;
        defaults.bMistyped = defaults.bMistyped || !bBoolean;
        // The value is read only when it is a boolean; a mistyped one leaves the rotation off.
        defaults.bRotate180 = bBoolean && ippGetBoolean(rotate, 0) != 0;
    }
    ippDelete(attributes);
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) != nullptr) {
        // The speed comes from the driver data, not from the attribute, which may lag behind it
        // until the attributes are made again.
        defaults.speedDefault = data->speed_default;
    }
    return defaults;
}

// Takes no lock itself: a caller that changes data it has read must hold a driverDataChange from
// the read to this call, as applySettings() does.
bool setPrinterDefaults(pappl_printer_t* printer, const pappl_pr_driver_data_t& data,
                        const driverDefaults& defaults) {
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    // Without a resolution for the driver's name no attributes can be made, so the printer stays
    // as it was.
    if (dpi <= 0) {
        return false;
    }
    driverDefaults shown = defaults;
    // The speed in `data` overrides the one in `defaults`, which may have been read before the
    // change. Otherwise the attribute would go on showing the old speed.
    shown.speedDefault = data.speed_default;
    // libpappl's setter takes non-const data, so it is handed a copy.
    auto copy = std::make_unique<pappl_pr_driver_data_t>(data);
    ipp_t* attributes = makeDriverAttributes(dpi, shown);
    const bool bSet = papplPrinterSetDriverData(printer, copy.get(), attributes);
    ippDelete(attributes);
    if (bSet) {
        // libpappl saves after the changes it makes itself; this one is
        // told to it.
        _papplSystemConfigChanged(papplPrinterGetSystem(printer));
    }
    return bSet;
}

bool saveStoredSettings(pappl_system_t* system, const std::string& path) {
    std::vector<storedSettings> printers;
    papplSystemIteratePrinters(system, collectPrinter, &printers);
    return writeDurably(path, formatStoredSettings(printers));
}

void restoreStoredSettings(pappl_system_t* system, const std::string& path) {
    // A line a printer: a file past this size is not one of ours.
    constexpr std::size_t kMaxFile = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxFile, '\0');
    // At most the first 1048576 bytes are read. A shorter file ends the read early, and gcount()
    // then gives the true length. A file that cannot be opened gives 0 bytes and so no stored
    // settings, but the printers are still gone through to have their defaults checked and shown.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::vector<storedSettings> stored = parseStoredSettings(text);
    restoreContext context{&stored};
    papplSystemIteratePrinters(system, restorePrinter, &context);
}

void showPrinterDefaults(pappl_printer_t* printer) {
    // Without stored settings, darkness and speed stay as they are unless they are out of range.
    applySettings(printer, nullptr);
}
