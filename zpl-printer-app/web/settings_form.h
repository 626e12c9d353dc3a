// The label settings as the printer's settings page shows and changes
// them, in the printer's own units (dots, darkness levels, inches per
// second), and the checks on the form that changes them. No libpappl here;
// label_defaults.h moves them to and from the printer's IPP defaults.
#ifndef ZPL_PRINTER_APP_SETTINGS_FORM_H
#define ZPL_PRINTER_APP_SETTINGS_FORM_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "settings/label_settings.h"

// Every setting a job sends from the printer's defaults (see
// label_settings.h); none: the printer's own, and nothing is sent for it.
// An offset of 0 is the printer's own too, as IPP keeps both: media-col's
// media-top-offset is always there, 0 when nobody set it, and libpappl
// gives zpl-tear-offset-default 0 for none (server/drivers.h).
struct labelDefaults {
    labelMode mode = labelMode::none;
    std::optional<int32_t> tearOffsetDots;  // -120 .. 120, 4-dot steps
    std::optional<int32_t> topOffsetDots;   // -120 .. 120, 4-dot steps, not 0
    int32_t darkness = -1;                  // 0 .. 30; -1 the printer's own
    int32_t speed = 0;                      // 2 .. 6 inches per second; 0 the printer's own
    mediaTracking tracking = mediaTracking::none;
    mediaStock stock = mediaStock::none;
    bool bRotate180 = false;
};

// A choice of a select control: its form value (an IPP keyword where IPP has
// one) and its text.
template <class T>
struct formChoice {
    T value;
    const char* keyword;
    const char* text;
};

inline constexpr std::array<formChoice<labelMode>, 7> kModeChoices{{
    {labelMode::none, "", "Printer setting"},
    {labelMode::tearOff, "tear-off", "Tear-off"},
    {labelMode::rewind, "rewind", "Rewind"},
    {labelMode::peelOff, "peel-off", "Peel-off"},
    {labelMode::cutter, "cutter", "Cutter"},
    {labelMode::delayedCut, "cutter-delayed", "Cutter, delayed cut"},
    {labelMode::applicator, "applicator", "Applicator"},
}};
inline constexpr std::array<formChoice<mediaTracking>, 4> kTrackingChoices{{
    {mediaTracking::none, "", "Printer setting"},
    {mediaTracking::continuous, "continuous", "Continuous media"},
    {mediaTracking::gap, "gap", "Gap or notch between labels"},
    {mediaTracking::mark, "mark", "Black mark"},
}};
inline constexpr std::array<formChoice<mediaStock>, 3> kStockChoices{{
    {mediaStock::none, "labels", "Printer setting"},
    {mediaStock::directThermal, "direct-thermal", "Direct thermal (no ribbon)"},
    {mediaStock::thermalTransfer, "thermal-transfer", "Thermal transfer (with ribbon)"},
}};

// The form's field names.
namespace formField {
inline constexpr const char* mode = "label-mode";
inline constexpr const char* tearOffset = "tear-offset";
inline constexpr const char* topOffset = "top-offset";
inline constexpr const char* darkness = "darkness";
inline constexpr const char* speed = "print-speed";
inline constexpr const char* tracking = "media-tracking";
inline constexpr const char* stock = "media-type";
inline constexpr const char* rotate = "rotate-180";
// A hidden field of the page's form: a POST without it (libpappl's sign-in
// form, posted to the same page) changes nothing.
inline constexpr const char* marker = "label-settings";
}  // namespace formField

// Whether a submitted form is the settings page's own.
bool isLabelForm(const std::map<std::string, std::string>& form);

// Reads a submitted form over `current` (a field that is missing keeps its
// value, except the rotation's check box, which a browser leaves out when
// it is not ticked; an offset left empty is the printer's own); false with
// `error` in words for a value that is not one of the choices or outside
// its range (nothing is changed then).
bool readLabelForm(const std::map<std::string, std::string>& form, const labelDefaults& current,
                   labelDefaults* result, std::string* error);

// Offsets: hundredths of a millimetre (IPP) and the dots the printer gets,
// in its 4-dot steps.
int32_t offsetDots(int32_t hundredths, int32_t dpi);
int32_t offsetHundredths(int32_t dots, int32_t dpi);

// Darkness: printer-darkness-configured (0 .. 100 %, below 0 none) and the
// printer's level 0 .. 30 (-1 none).
int32_t darknessOfPercent(int32_t percent);
int32_t percentOfDarkness(int32_t level);

// Speed: print-speed-default (hundredths of a millimetre per second, 0
// none) and inches per second 2 .. 6 (0 none).
int32_t speedOfDefault(int32_t speed);
int32_t defaultOfSpeed(int32_t inchesPerSecond);

#endif  // ZPL_PRINTER_APP_SETTINGS_FORM_H
