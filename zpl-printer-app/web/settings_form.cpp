#include "web/settings_form.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "commands.h"

namespace {

constexpr int32_t kDarknessLevels = 30;

std::optional<int32_t> readInteger(const std::string& text) {
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

template <class T, std::size_t N>
bool readChoice(const std::map<std::string, std::string>& form, const char* name,
                const std::array<formChoice<T>, N>& choices, T* value, std::string* error) {
    const auto found = form.find(name);
    if (found == form.end()) {
        return true;
    }
    for (const formChoice<T>& choice : choices) {
        if (found->second == choice.keyword) {
            *value = choice.value;
            return true;
        }
    }
    *error = std::string(name) + ": \"" + found->second + "\" is not one of the choices";
    return false;
}

// An offset in dots, within the printer's range, in 4-dot steps; empty
// for the printer's own.
bool readOffset(const std::map<std::string, std::string>& form, const char* name,
                std::optional<int32_t>* value, std::string* error) {
    const auto found = form.find(name);
    if (found == form.end()) {
        return true;
    }
    if (found->second.empty()) {
        *value = std::nullopt;
        return true;
    }
    const std::optional<int32_t> dots = readInteger(found->second);
    if (!dots || *dots < -kMaxOffsetDots || *dots > kMaxOffsetDots || *dots % 4 != 0) {
        *error = std::string(name) + ": \"" + found->second + "\" is not a multiple of 4 dots from " +
                 std::to_string(-kMaxOffsetDots) + " to " + std::to_string(kMaxOffsetDots);
        return false;
    }
    *value = *dots;
    return true;
}

bool readNumber(const std::map<std::string, std::string>& form, const char* name, int32_t none,
                int32_t lowest, int32_t highest, int32_t* value, std::string* error) {
    const auto found = form.find(name);
    if (found == form.end()) {
        return true;
    }
    const std::optional<int32_t> number = readInteger(found->second);
    if (!number || (*number != none && (*number < lowest || *number > highest))) {
        *error = std::string(name) + ": \"" + found->second + "\" is not one of the choices";
        return false;
    }
    *value = *number;
    return true;
}

}  // namespace

bool isLabelForm(const std::map<std::string, std::string>& form) {
    return form.count(formField::marker) != 0;
}

bool readLabelForm(const std::map<std::string, std::string>& form, const labelDefaults& current,
                   labelDefaults* result, std::string* error) {
    labelDefaults next = current;
    const bool bRead =
        readChoice(form, formField::mode, kModeChoices, &next.mode, error) &&
        readOffset(form, formField::tearOffset, &next.tearOffsetDots, error) &&
        readOffset(form, formField::topOffset, &next.topOffsetDots, error) &&
        readNumber(form, formField::darkness, -1, 0, kDarknessLevels, &next.darkness, error) &&
        readNumber(form, formField::speed, 0, 2, 6, &next.speed, error) &&
        readChoice(form, formField::tracking, kTrackingChoices, &next.tracking, error) &&
        readChoice(form, formField::stock, kStockChoices, &next.stock, error);
    if (!bRead) {
        return false;
    }
    // 0 is the printer's own, as IPP keeps it.
    if (next.topOffsetDots == 0) {
        next.topOffsetDots = std::nullopt;
    }
    if (next.tearOffsetDots == 0) {
        next.tearOffsetDots = std::nullopt;
    }
    next.bRotate180 = form.count(formField::rotate) != 0;
    *result = next;
    return true;
}

int32_t offsetDots(int32_t hundredths, int32_t dpi) {
    const int32_t choice = positionChoice(hundredths, dpi);
    return choice == kPositionPrinterSetting ? 0 : (choice - 20) * 4;
}

int32_t offsetHundredths(int32_t dots, int32_t dpi) {
    if (dpi <= 0) {
        return 0;
    }
    const int64_t scaled = int64_t{dots} * 2540;
    return static_cast<int32_t>(scaled >= 0 ? (scaled + dpi / 2) / dpi : -((-scaled + dpi / 2) / dpi));
}

int32_t darknessOfPercent(int32_t percent) {
    return percent < 0 ? -1 : darknessLevel(percent, 0);
}

int32_t percentOfDarkness(int32_t level) {
    return level < 0 ? -1 : (level * 100 + kDarknessLevels / 2) / kDarknessLevels;
}

int32_t speedOfDefault(int32_t speed) {
    const int32_t choice = speedChoice(speed);
    return choice == 5 ? 0 : choice + 2;
}

int32_t defaultOfSpeed(int32_t inchesPerSecond) {
    return inchesPerSecond <= 0 ? 0 : inchesPerSecond * 2540;
}
