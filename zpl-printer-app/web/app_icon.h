// The printers' icon: a label printer with a label coming out of it, drawn
// here in black on white at libpappl's three sizes (48, 128 and 512 dots
// square) and made a PNG once, for the life of the program (the driver
// data points at it).
#ifndef ZPL_PRINTER_APP_APP_ICON_H
#define ZPL_PRINTER_APP_APP_ICON_H

#include <cstdint>
#include <vector>

#include "label_render.h"

inline constexpr int kIconSizes = 3;

// The icon's picture `side` dots square.
zplpreview::bitmap drawAppIcon(uint32_t side);

// The PNG of icon `index` (0 small, 1 medium, 2 large); empty when it could
// not be made.
const std::vector<uint8_t>& appIconPng(int index);

#endif  // ZPL_PRINTER_APP_APP_ICON_H
