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
// error rows, sized once per page width. The threshold runs on the
// processor's vector instructions where it has them (a label's grey raster
// passes through it at every page).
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

// What a row of 8-bit values means: grey (0 black, 255 white) or ink (255
// black, as device black raster carries it).
enum class toneValues : uint8_t { grey, ink };

// The threshold's implementations: a portable one, and SSE2 and AVX2
// versions built for x86 and chosen at run time. All write the same bits.
enum class thresholdCode : uint8_t { portable, sse2, avx2 };

// True when `code` is built in and this processor runs it (portable:
// always).
[[nodiscard]] bool thresholdAvailable(thresholdCode code);

// The implementation thresholdRow() runs here: the widest one available.
[[nodiscard]] thresholdCode thresholdChosen();

// A dot where the grey (for ink: 255 less the value) is below `threshold`,
// with the implementation `code` (the portable one when `code` is not
// available here); toneRowBytes(width) bytes at `bits`, pad bits 0.
void thresholdRowWith(thresholdCode code, const uint8_t* values, toneValues kind, uint32_t width,
                      uint8_t threshold, uint8_t* bits);

// The state of one page's conversion: rows go through it top to bottom.
struct toneConverter {
    toneMethod method = toneMethod::threshold;
    uint32_t width = 0;
    thresholdCode code = thresholdCode::portable;
    bool bLeftToRight = true;  // the direction of the next diffused row
    // Diffusion: the error carried into the current and the next row, in
    // sixteenths of a grey level, one slot of margin on either side.
    std::vector<int32_t> errorThisRow;
    std::vector<int32_t> errorNextRow;
    std::vector<uint8_t> greyRow;  // diffusion of ink: the row as grey
};

// Prepares `converter` for a page `width` dots wide (at most 32000, the
// widest graphic a printer takes); false for a wider page or when the
// error rows cannot be had.
[[nodiscard]] bool startTone(toneConverter* converter, toneMethod method, uint32_t width);

// Converts the page's next row of `converter->width` grey values into
// toneRowBytes(width) bytes at `bits` (pad bits 0).
void toneRow(toneConverter* converter, const uint8_t* grey, uint8_t* bits);

// The same for a row of ink values (255 black).
void toneInkRow(toneConverter* converter, const uint8_t* ink, uint8_t* bits);

#endif  // HALFTONE_HALFTONE_H
