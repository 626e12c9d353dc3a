// PNG and JPEG documents read whole, to grey, before anything of them is
// printed: a document that is corrupt anywhere, or larger than a label
// could use, is refused with a message a person can read, and memory stays
// bounded by the limits whatever the file says.
#ifndef ZPL_PRINTER_APP_IMAGE_DECODE_H
#define ZPL_PRINTER_APP_IMAGE_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "label_sizes.h"

struct imageLimits {
    uint32_t maxSide = zplmedia::kMaxLabelDots;  // columns or rows
    uint64_t maxPixels = 64ULL << 20;   // columns x rows
};

// A grey picture, 0 black to 255 white, `width` bytes a row, top row first;
// transparent parts are white.
struct greyImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t ppi = 0;  // pixels per inch the file gives, 0 when it gives none
    std::vector<uint8_t> pixels;
};

enum class imageStatus {
    ok,
    unreadable,  // the file cannot be opened or read
    corrupt,     // not a valid image of its format, or cut short
    tooLarge,    // beyond the limits
    noMemory,    // the pixels cannot be allocated
};

struct imageResult {
    imageStatus status = imageStatus::ok;
    std::string message;  // what is wrong, for the job's message; empty when ok
};

imageResult decodePng(const char* path, const imageLimits& limits, greyImage* image);
imageResult decodeJpeg(const char* path, const imageLimits& limits, greyImage* image);

#endif  // ZPL_PRINTER_APP_IMAGE_DECODE_H
