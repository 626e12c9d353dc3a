#include "web/app_icon.h"

#include <array>
#include <string>

#include "png_writer.h"

namespace {

constexpr std::array<uint32_t, kIconSizes> kSides{48, 128, 512};

void setDot(zplpreview::bitmap* picture, uint32_t x, uint32_t y) {
    if (x < picture->width && y < picture->height) {
        picture->bits[y * picture->stride + x / 8] |= static_cast<uint8_t>(0x80U >> (x % 8));
    }
}

// A box from (x0, y0) to (x1, y1), filled or `line` dots thick.
void box(zplpreview::bitmap* picture, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t line) {
    for (uint32_t y = y0; y < y1; y++) {
        for (uint32_t x = x0; x < x1; x++) {
            if (line == 0 || x < x0 + line || x >= x1 - line || y < y0 + line || y >= y1 - line) {
                setDot(picture, x, y);
            }
        }
    }
}

std::vector<uint8_t> makePng(uint32_t side) {
    std::vector<uint8_t> png;
    std::string error;
    if (!zplpreview::encodePng(drawAppIcon(side), 203, &png, &error)) {
        png.clear();
    }
    return png;
}

}  // namespace

zplpreview::bitmap drawAppIcon(uint32_t side) {
    zplpreview::bitmap picture = zplpreview::blankBitmap(side, side);
    const uint32_t u = side / 16;  // the drawing's unit
    const uint32_t line = u > 1 ? u / 2 : 1;
    // The printer: a body with its lid, and the slot the label comes from.
    box(&picture, u * 1, u * 2, u * 15, u * 9, line);
    box(&picture, u * 2, u * 3, u * 14, u * 4, 0);
    box(&picture, u * 3, u * 8, u * 13, u * 9, 0);
    // The label, out of the slot, with a barcode on it.
    box(&picture, u * 4, u * 9, u * 12, u * 15, line);
    for (uint32_t bar = 0; bar < 6; bar++) {
        const uint32_t x = u * 5 + bar * (u * 6 / 6);
        box(&picture, x, u * 10, x + (bar % 2 == 0 ? line : line * 2), u * 13, 0);
    }
    return picture;
}

const std::vector<uint8_t>& appIconPng(int index) {
    static const std::array<std::vector<uint8_t>, kIconSizes> kPngs{makePng(kSides[0]), makePng(kSides[1]),
                                                                    makePng(kSides[2])};
    return kPngs[static_cast<std::size_t>(index < 0 || index >= kIconSizes ? 0 : index)];
}
