// Grey pictures made printable: rows of 8-bit grey (0 black to 255 white,
// as PWG raster, URF, PNG and JPEG carry them) turned into rows of one
// bit per dot (1 = a printed dot, the most significant bit leftmost), as the
// printer's graphic takes them.
//
// Two ways, for two kinds of content:
//   - a plain threshold, the default: a dot is printed exactly where the
//     grey is darker than the middle, so barcodes, text and line art keep
//     their hard edges and a black and white picture prints its own pixels;
//   - error diffusion (Floyd and Steinberg's weights, every other row right
//     to left), for photographs: the dots' density follows the grey, and the
//     mean grey of an area is kept.
//
// Plain functions over caller-owned rows; the only state is the diffusion's
// error rows, sized once per page width.
#ifndef HALFTONE_HALFTONE_H
#define HALFTONE_HALFTONE_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum class toneMethod {
    threshold,  // a dot where grey < kThresholdGrey
    diffusion,  // serpentine Floyd-Steinberg error diffusion
};

// Grey levels below this one print as a dot under the threshold.
inline constexpr uint8_t kThresholdGrey = 128;

// Bytes of a row of `width` dots at one bit per dot.
constexpr std::size_t toneRowBytes(uint32_t width) {
    return (static_cast<std::size_t>(width) + 7) / 8;
}

// Thresholds `width` grey values into toneRowBytes(width) bytes at `bits`;
// the bits past `width` in the last byte are 0.
void thresholdRow(const uint8_t* grey, uint32_t width, uint8_t* bits);

// The state of one page's conversion: rows go through it top to bottom.
struct toneConverter {
    toneMethod method = toneMethod::threshold;
    uint32_t width = 0;
    bool bLeftToRight = true;  // the direction of the next diffused row
    // Diffusion: the error carried into the current and the next row, in
    // sixteenths of a grey level, one slot of margin on either side.
    std::vector<int32_t> errorThisRow;
    std::vector<int32_t> errorNextRow;
};

// Prepares `converter` for a page `width` dots wide (at most 32000, the
// widest graphic a printer takes); false for a wider page or when the
// error rows cannot be had.
[[nodiscard]] bool startTone(toneConverter* converter, toneMethod method, uint32_t width);

// Converts the page's next row of `converter->width` grey values into
// toneRowBytes(width) bytes at `bits` (pad bits 0).
void toneRow(toneConverter* converter, const uint8_t* grey, uint8_t* bits);

#endif  // HALFTONE_HALFTONE_H
