/*
 * Builds the label settings record of a job from libpappl's options, and names a job attribute
 * whose value is refused. Speed, darkness and media come straight from the options, while the
 * label mode is read from the printer's driver data. The application's own attributes travel as
 * text, the job's value before the printer's default, and are parsed last, so that text which does
 * not parse ends as an absent or false setting, not as an error.
 */
#include "jobs/job_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "server/drivers.h"
#include "settings/label_checks.h"

namespace {

// A whole number within 32 bits, or none.
std::optional<int32_t> parseInteger(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    // strtol sets errno on overflow but does not clear it on success: a value left by an earlier
    // call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be the number: "12mm" stops at "m" and is refused. The explicit bounds
    // matter where long has 64 bits: 3000000000 sets no errno there, yet does not fit.
    if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Takes the exact lower-case words that printerDefault writes; other text, the empty string
// included, gives none.
std::optional<bool> parseBoolean(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    if (std::strcmp(text, "true") == 0) {
        return true;
    }
    if (std::strcmp(text, "false") == 0) {
        return false;
    }
    return std::nullopt;
}

// The printer's default of one of the application's own attributes
// ("<name>-default"), as text; empty when it has none.
std::string printerDefault(ipp_t* driverAttributes, const char* name) {
    const std::string defaultName = std::string(name) + "-default";
    // IPP_TAG_ZERO matches a value of any type, so the type is told apart below; one that is
    // neither integer nor boolean counts as no default.
    ipp_attribute_t* attribute = ippFindAttribute(driverAttributes, defaultName.c_str(), IPP_TAG_ZERO);
    if (attribute == nullptr) {
        return {};
    }
    if (ippGetValueTag(attribute) == IPP_TAG_INTEGER) {
        return std::to_string(ippGetInteger(attribute, 0));
    }
    if (ippGetValueTag(attribute) == IPP_TAG_BOOLEAN) {
        return ippGetBoolean(attribute, 0) != 0 ? "true" : "false";
    }
    return {};
}

// The job's value of one of the application's own attributes, or else the
// printer's default, as text.
std::string vendorValue(const pappl_pr_options_t* options, ipp_t* driverAttributes,
                        const char* name) {
    // A value the job gives wins even when it does not parse: "abc" for a number ends as no value,
    // not as the printer's default.
    const char* value = cupsGetOption(name, options->num_vendor, options->vendor);
    if (value != nullptr) {
        return value;
    }
    return driverAttributes != nullptr ? printerDefault(driverAttributes, name) : std::string();
}

// Whether the job's own media-col names a top offset (which may be 0).
bool jobGivesTopOffset(pappl_job_t* job) {
    ipp_attribute_t* mediaCol = papplJobGetAttribute(job, "media-col");
    if (mediaCol == nullptr || ippGetValueTag(mediaCol) != IPP_TAG_BEGIN_COLLECTION) {
        return false;
    }
    ipp_t* collection = ippGetCollection(mediaCol, 0);
    return ippFindAttribute(collection, "media-top-offset", IPP_TAG_INTEGER) != nullptr;
}

}  // namespace

// The value is compared whole, not bit by bit: two modes joined in one value match no case and
// give none.
labelMode labelModeFromPappl(unsigned mode) {
    switch (mode) {
        case PAPPL_LABEL_MODE_TEAR_OFF:
            return labelMode::tearOff;
        case PAPPL_LABEL_MODE_REWIND:
            return labelMode::rewind;
        case PAPPL_LABEL_MODE_PEEL_OFF:
            return labelMode::peelOff;
        case PAPPL_LABEL_MODE_CUTTER:
            return labelMode::cutter;
        case PAPPL_LABEL_MODE_CUTTER_DELAYED:
            return labelMode::delayedCut;
        case PAPPL_LABEL_MODE_APPLICATOR:
            return labelMode::applicator;
        default:
            return labelMode::none;
    }
}

mediaTracking trackingFromPappl(unsigned tracking) {
    switch (tracking) {
        case PAPPL_MEDIA_TRACKING_CONTINUOUS:
            return mediaTracking::continuous;
        case PAPPL_MEDIA_TRACKING_GAP:
        case PAPPL_MEDIA_TRACKING_WEB:
            return mediaTracking::gap;
        case PAPPL_MEDIA_TRACKING_MARK:
            return mediaTracking::mark;
        default:
            return mediaTracking::none;
    }
}

mediaStock stockFromType(const char* mediaType) {
    if (mediaType == nullptr) {
        return mediaStock::none;
    }
    if (std::strcmp(mediaType, "direct-thermal") == 0) {
        return mediaStock::directThermal;
    }
    if (std::strcmp(mediaType, "thermal-transfer") == 0) {
        return mediaStock::thermalTransfer;
    }
    return mediaStock::none;
}

std::string refusedJobAttribute(pappl_job_t* job) {
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(papplJobGetPrinter(job)));
    // Only attributes the job itself carries are gathered, so a printer default is not checked
    // here. They are copies, so deleting the group leaves the job's own attributes alone.
    ipp_t* attributes = ippNew();
    for (const char* name : {kTearOffsetAttribute, kRotateAttribute, "print-speed", "print-darkness", "media-col"}) {
        if (ipp_attribute_t* attribute = papplJobGetAttribute(job, name)) {
            ippCopyAttribute(attributes, attribute, 0);
        }
    }
    ipp_attribute_t* bad = findBadLabelAttribute(attributes, printerLimits(dpi > 0 ? dpi : 203));
    // The name is copied into a string before ippDelete frees the group it may point into.
    std::string name = bad != nullptr && ippGetName(bad) != nullptr ? ippGetName(bad) : "";
    ippDelete(attributes);
    return name;
}

labelOptions jobLabelOptions(pappl_job_t* job, const pappl_pr_options_t* options) {
    labelOptions label;
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    label.dpi = dpi > 0 ? dpi : options->printer_resolution[0];
    label.printerDarkness = options->darkness_configured;
    label.printDarkness = options->print_darkness;
    label.printSpeed = options->print_speed;
    label.tracking = trackingFromPappl(options->media.tracking);
    label.stock = stockFromType(options->media.type);
    // An offset of 0 is recorded only when the job's media-col names it; otherwise the field keeps
    // its initial value.
    if (jobGivesTopOffset(job) || options->media.top_offset != 0) {
        label.topOffset = options->media.top_offset;
    }

    // The driver data is large: on the heap, not the job thread's stack.
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) != nullptr) {
        label.mode = labelModeFromPappl(data->mode_configured);
    }
    // The caller owns this collection, hence the ippDelete below; vendorValue returns strings of
    // its own, which do not point into it.
    ipp_t* driverAttributes = papplPrinterGetDriverAttributes(printer);
    label.tearOffset = parseInteger(vendorValue(options, driverAttributes, kTearOffsetAttribute).c_str());
    // A job's 0 also overrides a default: with a default of 12, the job's "0" is chosen, parsed
    // and then reset, so the 12 is not used.
    if (label.tearOffset == 0) {
        label.tearOffset.reset();  // the printer's own
    }
    label.bRotate180 =
        parseBoolean(vendorValue(options, driverAttributes, kRotateAttribute).c_str()).value_or(false);
    ippDelete(driverAttributes);
    return label;
}
