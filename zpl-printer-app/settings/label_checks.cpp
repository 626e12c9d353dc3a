/*
 * Walks the attributes of an IPP request and returns the first label setting whose type, count or
 * value is not allowed. An attribute goes one of two ways by its name: a media collection is
 * opened and two of its members are checked, while another name is looked up in a table that gives
 * the kind of value expected. Both ways end in the same test of one attribute against its kind,
 * with the printer's limits handed down from the caller. An attribute that neither list names
 * passes.
 */
#include "settings/label_checks.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// The rule a value is held to. Offsets and speeds take their range from labelLimits; the other
// ranges and keywords are fixed in this file.
enum class valueKind { offset, speed, speedDefault, darkness, printerDarkness, boolean, mode, tracking };

struct checkedAttribute {
    const char* name;
    valueKind kind;
};

// The 10 must stay equal to the number of rows: a larger number would add rows with a null name,
// which isRefused would hand to strcmp.
constexpr std::array<checkedAttribute, 10> kChecked{{
    {"zpl-tear-offset", valueKind::offset},
    {"zpl-tear-offset-default", valueKind::offset},
    {"zpl-rotate-180", valueKind::boolean},
    {"zpl-rotate-180-default", valueKind::boolean},
    {"print-speed", valueKind::speed},
    {"print-speed-default", valueKind::speedDefault},
    {"print-darkness", valueKind::darkness},
    {"print-darkness-default", valueKind::darkness},
    {"printer-darkness-configured", valueKind::printerDarkness},
    {"label-mode-configured", valueKind::mode},
}};

constexpr std::array<const char*, 6> kModes{"tear-off", "rewind", "peel-off", "cutter", "cutter-delayed",
                                            "applicator"};
constexpr std::array<const char*, 3> kTrackings{"continuous", "gap", "mark"};

constexpr std::array<const char*, 3> kMediaCollections{"media-col", "media-col-default", "media-col-ready"};

template <std::size_t N>
bool isKeywordOf(ipp_attribute_t* attribute, const std::array<const char*, N>& keywords) {
    // The tag is tested before the value, so a text or name value spelled like a keyword is still
    // refused.
    if (ippGetValueTag(attribute) != IPP_TAG_KEYWORD) {
        return false;
    }
    const char* value = ippGetString(attribute, 0, nullptr);
    for (const char* keyword : keywords) {
        if (value != nullptr && std::strcmp(value, keyword) == 0) {
            return true;
        }
    }
    return false;
}

// Both ends are included: with an offset limit of 1500, the values -1500 and 1500 pass and 1501
// does not.
bool isIntegerIn(ipp_attribute_t* attribute, int32_t lowest, int32_t highest) {
    if (ippGetValueTag(attribute) != IPP_TAG_INTEGER) {
        return false;
    }
    const int value = ippGetInteger(attribute, 0);
    return value >= lowest && value <= highest;
}

bool isGood(ipp_attribute_t* attribute, valueKind kind, const labelLimits& limits) {
    // With exactly one value required, the tests below need to read only value 0.
    if (ippGetCount(attribute) != 1) {
        return false;
    }
    switch (kind) {
        case valueKind::offset:
            return isIntegerIn(attribute, -limits.offsetLimit, limits.offsetLimit);
        case valueKind::speed:
            return isIntegerIn(attribute, limits.slowest, limits.fastest);
        case valueKind::speedDefault:
            // Zero is tested apart because it can lie below the slowest speed. With limits of 5080
            // to 15240, a default of 0 or 5080 passes and 2540 does not; a job's print-speed of 0
            // is refused.
            return isIntegerIn(attribute, 0, 0) || isIntegerIn(attribute, limits.slowest, limits.fastest);
        case valueKind::darkness:
            return isIntegerIn(attribute, -100, 100);
        case valueKind::printerDarkness:
            return isIntegerIn(attribute, -1, 100);
        case valueKind::boolean:
            return ippGetValueTag(attribute) == IPP_TAG_BOOLEAN;
        case valueKind::mode:
            return isKeywordOf(attribute, kModes);
        case valueKind::tracking:
            return isKeywordOf(attribute, kTrackings);
    }
    return false;
}

// Whether one attribute (not a collection) is refused.
bool isRefused(ipp_attribute_t* attribute, const char* name, const labelLimits& limits) {
    for (const checkedAttribute& checked : kChecked) {
        if (std::strcmp(name, checked.name) == 0) {
            return !isGood(attribute, checked.kind, limits);
        }
    }
    return false;
}

bool isMediaCollection(const char* name) {
    for (const char* collection : kMediaCollections) {
        if (std::strcmp(name, collection) == 0) {
            return true;
        }
    }
    return false;
}

// Whether a media collection's label members are refused (every value of
// media-col-ready's, one a source).
bool isMediaRefused(ipp_attribute_t* collection, const labelLimits& limits) {
    if (ippGetValueTag(collection) != IPP_TAG_BEGIN_COLLECTION) {
        return false;  // libpappl refuses it itself
    }
    // A member that is absent passes, so a collection that gives only a size is accepted; one bad
    // member in any value refuses the whole attribute.
    for (int i = 0; i < ippGetCount(collection); i++) {
        ipp_t* members = ippGetCollection(collection, i);
        if (ipp_attribute_t* top = ippFindAttribute(members, "media-top-offset", IPP_TAG_ZERO);
            top != nullptr && !isGood(top, valueKind::offset, limits)) {
            return true;
        }
        if (ipp_attribute_t* tracking = ippFindAttribute(members, "media-tracking", IPP_TAG_ZERO);
            tracking != nullptr && !isGood(tracking, valueKind::tracking, limits)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ipp_attribute_t* findBadLabelAttribute(ipp_t* request, const labelLimits& limits) {
    // The walk keeps its place inside the request, so nothing in the loop may search the request
    // itself; isMediaRefused searches only the collections, which are separate ipp_t objects.
    for (ipp_attribute_t* attribute = ippFirstAttribute(request); attribute != nullptr;
         attribute = ippNextAttribute(request)) {
        const char* name = ippGetName(attribute);
        // The separators between attribute groups have no name, and strcmp must not be given null.
        if (name == nullptr) {
            continue;
        }
        const bool bRefused = isMediaCollection(name) ? isMediaRefused(attribute, limits)
                                                      : isRefused(attribute, name, limits);
        if (bRefused) {
            return attribute;
        }
    }
    return nullptr;
}
