// The label sizes the printer application offers, their IPP (PWG) names,
// and the limits of custom sizes: the same sizes and limits as the PPDs.
//
// Sizes are in hundredths of a millimetre, as IPP gives them. Names come
// from the dimensions: the standard PWG name where one has exactly the
// size, otherwise a self-describing custom name ("custom_2x1in_2x1in", the
// name CUPS's driverless queues send for such a size; "custom_w90h36_1.25x
// 0.5in" where the dimensions have a decimal point, which a name part may
// not hold). Sizes are compared by their dimensions, never by their names.
#ifndef ZPL_PRINTER_APP_LABEL_MEDIA_H
#define ZPL_PRINTER_APP_LABEL_MEDIA_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "label_sizes.h"

// One size of the project's list (media/label-sizes.csv).
using appLabelSize = zplmedia::labelSize;

// The label sizes, in the PPDs' order.
std::span<const appLabelSize> labelSizes();
// The default label size (4 x 6 in), an index into labelSizes().
std::size_t defaultLabelSize();

// Custom sizes: from 0.25 x 0.25 in up to 8.5 in wide and 32000 dots long.
int32_t customMinimum();
int32_t customMaxWidth();
// The longest label at `dpi` dots per inch (32000 dots), rounded down.
int32_t customMaxLength(int32_t dpi);

// The PWG media name for a size.
std::string pwgSizeName(int32_t xDimension, int32_t yDimension);

// Whether two sizes are the same label: dimensions within a millimetre, the
// rounding of sizes given in points or in whole dots.
bool sameLabelSize(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// The listed label size nearest to a size, among those that are the same
// label; none when no listed size is.
std::optional<std::size_t> findLabelSize(int32_t xDimension, int32_t yDimension);

// The media a printer of `dpi` lists: one name per label size (a size whose
// name another size already has is left out) and then the custom range as
// "custom_min_..." and "custom_max_..." names.
struct mediaList {
    std::vector<std::string> names;
    std::string defaultName;
    int32_t defaultX = 0;
    int32_t defaultY = 0;
};
mediaList makeMediaList(int32_t dpi);

// Dots for a length in hundredths of a millimetre at `dpi`, rounded to the
// nearest dot (half away from zero).
int64_t hundredthsToDots(int32_t hundredths, int32_t dpi);

#endif  // ZPL_PRINTER_APP_LABEL_MEDIA_H
