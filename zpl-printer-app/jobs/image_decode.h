// PNG and JPEG documents read whole, to grey, before anything of them is
// printed: a document that is corrupt anywhere, or larger than a label
// could use, is refused with a message a person can read, and memory stays
// bounded by the limits whatever the file says: the memory a picture's
// decoding takes (its grey pixels, the decoder's own buffers and rows) is
// reckoned from its header, before anything of it is allocated, and a
// picture that needs more than the budget is refused.
#ifndef ZPL_PRINTER_APP_IMAGE_DECODE_H
#define ZPL_PRINTER_APP_IMAGE_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "label_sizes.h"

// The memory one picture's decoding may take (docs/reliability.md): a 12
// million pixel baseline photograph fits, as does a progressive picture of
// a 4 x 6 in label at 600 dpi.
inline constexpr uint64_t kImageBudgetBytes = uint64_t{64} << 20;

struct imageLimits {
    uint32_t maxSide = zplmedia::kMaxLabelDots;  // columns or rows
    uint64_t maxPixels = 64ULL << 20;             // columns x rows
    uint64_t maxBytes = kImageBudgetBytes;        // the decoding's memory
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
    tooLarge,    // beyond the limits, or needs more memory than the budget
    noMemory,    // the pixels cannot be allocated
};

struct imageResult {
    imageStatus status = imageStatus::ok;
    std::string message;  // what is wrong, for the job's message; empty when ok
};

imageResult decodePng(const char* path, const imageLimits& limits, greyImage* image);
imageResult decodeJpeg(const char* path, const imageLimits& limits, greyImage* image);

#endif  // ZPL_PRINTER_APP_IMAGE_DECODE_H
