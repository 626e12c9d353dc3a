/*
 * Turns a job's label options, in IPP's units, into the small numbers of a settings_ structure.
 * Each helper converts one kind of option: numbers out of range are clamped rather than refused,
 * and an option not given gets a number of its own. The last function gathers the results and
 * fills the other fields with constants. No state is kept, so the result depends on the options
 * alone.
 */
#include "settings/label_settings.h"

#include <algorithm>

#include "commands.h"

namespace {

// The middle of the darkness range, where a job's print-darkness moves
// from when the printer's own darkness is not configured.
constexpr int32_t kMiddleDarkness = 50;
constexpr int32_t kDarknessLevels = 30;  // ~SD0 to ~SD30

// Rounds a / b to the nearest integer, half away from zero (b > 0).
int64_t roundDivide(int64_t a, int64_t b) {
    // Division cuts towards zero, so negative values are rounded by their size: 5 / 2 gives 3 and
    // -5 / 2 gives -3.
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

int32_t trackingChoice(mediaTracking tracking) {
    switch (tracking) {
        case mediaTracking::continuous:
            return 0;  // ^MNN
        case mediaTracking::mark:
            return 1;  // ^MNM
        case mediaTracking::gap:
            return 2;  // ^MNW
        case mediaTracking::none:
            break;
    }
    return -1;
}

int32_t stockChoice(mediaStock stock) {
    switch (stock) {
        case mediaStock::thermalTransfer:
            return 0;  // ^MTT
        case mediaStock::directThermal:
            return 1;  // ^MTD
        case mediaStock::none:
            break;
    }
    // No stock is 2 here, not the -1 that tracking and mode use.
    return 2;  // none
}

int32_t modeChoice(labelMode mode) {
    switch (mode) {
        case labelMode::tearOff:
            return 0;
        case labelMode::rewind:
            return 1;
        case labelMode::peelOff:
            return 2;
        case labelMode::cutter:
            return 3;
        case labelMode::delayedCut:
            return 4;
        case labelMode::applicator:
            return 5;
        case labelMode::none:
            break;
    }
    return -1;
}

}  // namespace

int32_t darknessLevel(int32_t printerDarkness, int32_t printDarkness) {
    // Zero is a configured darkness; only a negative value means that none is set.
    const bool bConfigured = printerDarkness >= 0;
    // With neither value given the answer is -1; the middle darkness is used only when a job asks
    // for a change.
    if (!bConfigured && printDarkness == 0) {
        return -1;
    }
    const int64_t base = bConfigured ? std::min(printerDarkness, 100) : kMiddleDarkness;
    // The job's change is clamped first and then the sum. A printer at 80 with +30 stops at 100
    // and gives level 30; with none configured, -20 gives 50 - 20 = 30 percent, which is level 9.
    const int64_t percent = std::clamp<int64_t>(base + std::clamp(printDarkness, -100, 100), 0, 100);
    return static_cast<int32_t>(roundDivide(percent * kDarknessLevels, 100));
}

int32_t speedChoice(int32_t printSpeed) {
    if (printSpeed <= 0) {
        // The number after the five speeds 0 to 4, used when no speed is given.
        return 5;
    }
    // Rounded to whole inches per second and held to 2 to 6: 10160 is 4 in/s and gives choice 2,
    // while 2540 is raised to 2 in/s and gives choice 0.
    const int64_t inchesPerSecond = std::clamp<int64_t>(roundDivide(printSpeed, 2540), 2, 6);
    return static_cast<int32_t>(inchesPerSecond - 2);
}

int32_t positionChoice(std::optional<int32_t> offset, int32_t dpi) {
    if (!offset) {
        return kPositionPrinterSetting;
    }
    // One rounding, from hundredths of a millimetre straight to 4-dot steps.
    constexpr int64_t kMaxSteps = kMaxOffsetDots / 4;
    // An offset of 1.6 dots is 0.4 of a step and gives 0; rounded to 2 dots first, it would be
    // half a step and give 1. At 203 dpi, 100 is 20300 / 10160, or 2 steps, so the result is 22.
    const int64_t steps =
        std::clamp<int64_t>(roundDivide(int64_t{*offset} * dpi, int64_t{2540} * 4), -kMaxSteps, kMaxSteps);
    // Choice 20 is an offset of zero, which differs from an offset not given.
    return static_cast<int32_t>(20 + steps);
}

settings_ labelSettings(const labelOptions& options) {
    // The empty braces initialise the whole structure, so a field not assigned below does not hold
    // a random value.
    settings_ settings{};
    settings.printtype = stockChoice(options.stock);
    settings.pagetype = trackingChoice(options.tracking);
    settings.imagecontrol = options.bRotate180 ? 1 : 0;
    settings.papersize = -1;
    settings.outpagemode = modeChoice(options.mode);
    settings.density = darknessLevel(options.printerDarkness, options.printDarkness);
    settings.printposition = positionChoice(options.topOffset, options.dpi);
    settings.tearoffposition = positionChoice(options.tearOffset, options.dpi);
    settings.bytesPerScanLine = 100;
    settings.bytesPerScanLineStd = 100;
    settings.backfeed = 2;
    settings.mirror = 0;
    settings.inverse = 0;
    settings.printspeed = speedChoice(options.printSpeed);
    settings.pause = 0;
    settings.savesettings = 0;
    return settings;
}
