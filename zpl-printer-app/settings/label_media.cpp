/*
 * Turns the project's table of label sizes into what IPP works with: media names, the list a
 * printer offers, the nearest listed size for given dimensions, and lengths in dots. The list
 * takes its size names, the default's included, from the same function that names a single size,
 * so the two agree. The functions share only constant tables and can be called in any order.
 */
#include "settings/label_media.h"

#include <cups/cups.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

constexpr const auto& kSizes = zplmedia::kLabelSizes;
constexpr std::size_t kDefaultSize = zplmedia::kDefaultLabelSize;
constexpr int32_t kMinimum = zplmedia::kCustomMinimum;
constexpr int32_t kMaxWidth = zplmedia::kCustomMaxWidth;
constexpr int32_t kSameLabel = 100;  // 1 mm

// Points (72 to the inch) for hundredths of a millimetre, rounded to the
// nearest (the sizes are positive).
int64_t hundredthsToPoints(int32_t hundredths) {
    // Adding 1270, half the divisor, before dividing rounds to the nearest. For 1.25 in, 3175 * 72
    // + 1270 is 229870, which divided by 2540 gives 90.
    return (int64_t{hundredths} * 72 + 1270) / 2540;
}

}  // namespace

std::span<const appLabelSize> labelSizes() {
    return kSizes;
}

std::size_t defaultLabelSize() {
    return kDefaultSize;
}

int32_t customMinimum() {
    return kMinimum;
}

int32_t customMaxWidth() {
    return kMaxWidth;
}

int32_t customMaxLength(int32_t dpi) {
    return zplmedia::customMaxLength(dpi);
}

std::string pwgSizeName(int32_t xDimension, int32_t yDimension) {
    const pwg_media_t* standard = pwgMediaForSize(xDimension, yDimension);
    // pwgMediaForSize also accepts sizes that are only close, and makes up a custom name when it
    // knows none. The exact comparison and the prefix test leave only true standard names of this
    // very size.
    if (standard != nullptr && standard->pwg != nullptr && standard->width == xDimension &&
        standard->length == yDimension && std::string(standard->pwg).rfind("custom_", 0) != 0) {
        return standard->pwg;
    }
    // The name part of a self-describing name takes letters, digits and
    // hyphens only: dimensions with a decimal point (1.25 x 0.5 in) give it
    // as the size in points instead, as the PPDs name it ("w90h36").
    std::array<char, 128> name{};
    // With no name part given, the dimensions are used for it, and with no units given, the
    // function picks inches or millimetres from the size.
    pwgFormatSizeName(name.data(), name.size(), "custom", nullptr, xDimension, yDimension,
                      nullptr);
    if (std::string_view(name.data()).find('.') != std::string_view::npos) {
        std::array<char, 64> points{};
        std::snprintf(points.data(), points.size(), "w%lldh%lld",
                      static_cast<long long>(hundredthsToPoints(xDimension)),
                      static_cast<long long>(hundredthsToPoints(yDimension)));
        pwgFormatSizeName(name.data(), name.size(), "custom", points.data(), xDimension,
                          yDimension, nullptr);
    }
    return name.data();
}

bool sameLabelSize(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // The subtraction is done in 64 bits so that extreme dimensions cannot overflow. Widths of
    // 10160 and 10260 match and 10261 does not; a size turned by 90 degrees is another label.
    return std::abs(int64_t{x1} - x2) <= kSameLabel && std::abs(int64_t{y1} - y2) <= kSameLabel;
}

std::optional<std::size_t> findLabelSize(int32_t xDimension, int32_t yDimension) {
    std::optional<std::size_t> best;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (std::size_t i = 0; i < kSizes.size(); i++) {
        const appLabelSize& size = kSizes[i];
        if (!sameLabelSize(size.xDimension, size.yDimension, xDimension, yDimension)) {
            continue;
        }
        const int64_t distance =
            std::abs(int64_t{size.xDimension} - xDimension) + std::abs(int64_t{size.yDimension} - yDimension);
        // The strict comparison keeps the earlier size in the table when two are equally near.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

mediaList makeMediaList(int32_t dpi) {
    mediaList list;
    for (const appLabelSize& size : kSizes) {
        std::string name = pwgSizeName(size.xDimension, size.yDimension);
        bool bListed = false;
        // Compares whole names and keeps the first, so the list stays in the table's order.
        for (const std::string& other : list.names) {
            bListed = bListed || other == name;
        }
        if (!bListed) {
            list.names.push_back(std::move(name));
        }
    }
    const appLabelSize& fallback = kSizes[kDefaultSize];
    // This name is also in the list, since the default size is one of those just gone through.
    list.defaultName = pwgSizeName(fallback.xDimension, fallback.yDimension);
    list.defaultX = fallback.xDimension;
    list.defaultY = fallback.yDimension;
    std::array<char, 128> name{};
    // The custom range comes after the fixed sizes. The buffer is used again for the maximum,
    // which works because the list has copied the first name by then.
    pwgFormatSizeName(name.data(), name.size(), "custom", "min", kMinimum, kMinimum, nullptr);
    list.names.emplace_back(name.data());
    pwgFormatSizeName(name.data(), name.size(), "custom", "max", kMaxWidth, customMaxLength(dpi),
                      nullptr);
    list.names.emplace_back(name.data());
    return list;
}

int64_t hundredthsToDots(int32_t hundredths, int32_t dpi) {
    const int64_t scaled = int64_t{hundredths} * dpi;
    // Integer division cuts towards zero, so a negative length is negated, rounded and negated
    // back. At 203 dpi, 100 gives (20300 + 1270) / 2540 = 8 and -100 gives -8.
    return scaled >= 0 ? (scaled + 1270) / 2540 : -((-scaled + 1270) / 2540);
}
