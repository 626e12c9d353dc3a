/*
 * Draws a label into a bitmap of one bit per dot, a set bit being black and the highest bit of a
 * byte its leftmost dot. renderLabel starts from a blank picture and draws the fields in their
 * order, so that white and reversed fields act on what earlier ones left. Boxes and graphics both
 * come down to changes within single rows, clipped to the label, and the bits past the width stay
 * zero. The finished picture is then mirrored, rotated and shifted as a whole.
 */
#include "label_render.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zplpreview {

namespace {

// Black sets dots, white clears them and flip inverts them. Flipping a dot twice restores it, so a
// field drawn with flip must touch no dot more than once.
enum class ink { black, white, flip };

void applyMask(uint8_t& b, uint8_t mask, ink mode) {
    switch (mode) {
        case ink::black:
            b |= mask;
            break;
        case ink::white:
            b &= static_cast<uint8_t>(~mask);
            break;
        case ink::flip:
            b ^= mask;
            break;
    }
}

// Applies `mode` to the dots x0 <= x < x1 of row y, clipped to the picture:
// the partly covered bytes at either end bit by bit, the whole bytes between
// them at once.
void span(bitmap& b, int64_t y, int64_t x0, int64_t x1, ink mode) {
    if (y < 0 || y >= b.height) {
        return;
    }
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, b.width);
    if (x0 >= x1) {
        return;
    }
    uint8_t* row = b.bits.data() + static_cast<std::size_t>(y) * b.stride;
    // For x0 = 3 and x1 = 13 the bytes are 0 and 1, with head 0x1F (dots 3 to 7) and tail 0xF8
    // (dots 8 to 12).
    const auto first = static_cast<std::size_t>(x0 / 8);
    const auto last = static_cast<std::size_t>((x1 - 1) / 8);
    // Bits from x0 % 8 of the first byte, up to and with (x1 - 1) % 8 of the last.
    const auto head = static_cast<uint8_t>(0xFFu >> (x0 % 8));
    const auto tail = static_cast<uint8_t>(0xFFu << (7 - (x1 - 1) % 8));
    // Within one byte both ends apply together: dots 2 to 4 give 0x3F & 0xF8 = 0x38. Two separate
    // calls would change dots outside the span.
    if (first == last) {
        applyMask(row[first], static_cast<uint8_t>(head & tail), mode);
        return;
    }
    applyMask(row[first], head, mode);
    applyMask(row[last], tail, mode);
    uint8_t* middle = row + first + 1;
    // Zero when the two end bytes are neighbours; the loop and memset then do nothing.
    const std::size_t count = last - first - 1;
    if (mode == ink::flip) {
        for (std::size_t i = 0; i < count; i++) {
            middle[i] = static_cast<uint8_t>(~middle[i]);
        }
    } else {
        std::memset(middle, mode == ink::black ? 0xFF : 0x00, count);
    }
}

void drawBox(bitmap& b, const field& f, ink mode) {
    const int64_t t = f.thickness;
    for (int64_t r = 0; r < f.height; r++) {
        const int64_t y = f.y + r;
        if (y < 0) {
            continue;
        }
        if (y >= b.height) {
            break;
        }
        // Rows of the top and bottom edges are filled, and so is the whole box when its sides
        // would meet. The two side spans below therefore never overlap, which would undo part of a
        // flipped box.
        if (r < t || r >= f.height - t || 2 * t >= f.width) {
            span(b, y, f.x, f.x + f.width, mode);
        } else {
            span(b, y, f.x, f.x + t, mode);
            span(b, y, f.x + f.width - t, f.x + f.width, mode);
        }
    }
}

// One source row of a graphic, at magnification mx, onto row y from x.
void drawGraphicRow(bitmap& b, const uint8_t* src, uint32_t nBytes, int64_t y, int64_t x,
                    uint32_t mx, ink mode) {
    uint8_t* row = b.bits.data() + static_cast<std::size_t>(y) * b.stride;
    // Only the source bytes that reach into the label: [first, last).
    const int64_t bytePitch = 8 * static_cast<int64_t>(mx);
    // Skips bytes wholly left of the label: with mx = 2 a byte covers 16 dots, so x = -40 starts
    // at byte 2, whose dots begin at -8. mx must not be zero, as bytePitch divides here.
    const int64_t first = x < 0 ? -x / bytePitch : 0;
    // May take in one byte too many at the right edge; the clipping in span drops its dots.
    const int64_t last = std::min<int64_t>(nBytes, (b.width - x) / bytePitch + 1);
    for (uint32_t i = static_cast<uint32_t>(std::min<int64_t>(first, nBytes));
         static_cast<int64_t>(i) < last; i++) {
        const uint8_t v = src[i];
        // Clear source bits leave the picture as it is, so an empty byte has nothing to draw.
        if (v == 0) {
            continue;
        }
        const int64_t px = x + static_cast<int64_t>(i) * 8 * mx;
        // An unmagnified byte wholly inside the label is merged at once, over two bytes unless
        // aligned: 0xC1 at shift 3 becomes 0x18 and 0x20. The branch without flip only sets dots,
        // so it serves black but not white.
        if (mx == 1 && px >= 0 && px + 8 <= b.width) {
            const std::size_t at = static_cast<std::size_t>(px / 8);
            const int shift = static_cast<int>(px % 8);
            const uint8_t hi = static_cast<uint8_t>(v >> shift);
            const uint8_t lo = static_cast<uint8_t>(v << (8 - shift));
            if (mode == ink::flip) {
                row[at] ^= hi;
                // An aligned byte has no second part, and row[at + 1] may then lie past the end of
                // the row.
                if (shift != 0) {
                    row[at + 1] ^= lo;
                }
            } else {
                row[at] |= hi;
                if (shift != 0) {
                    row[at + 1] |= lo;
                }
            }
            continue;
        }
        // Magnified bytes and those crossing a label edge go dot by dot, as spans of mx dots that
        // are clipped one by one.
        for (int bit = 0; bit < 8; bit++) {
            if ((v >> (7 - bit)) & 1) {
                const int64_t dx = px + static_cast<int64_t>(bit) * mx;
                span(b, y, dx, dx + mx, mode);
            }
        }
    }
}

// The caller must have checked that f.image is set. Source row r fills magnifyY rows: with f.y =
// 10 and magnifyY = 3, row 2 covers 16 to 18.
void drawGraphic(bitmap& b, const field& f, ink mode) {
    const graphic& g = *f.image;
    for (uint32_t r = 0; r < g.rows; r++) {
        for (uint32_t k = 0; k < f.magnifyY; k++) {
            const int64_t y = f.y + static_cast<int64_t>(r) * f.magnifyY + k;
            if (y < 0) {
                continue;
            }
            // y only grows, so nothing further down can reach the label.
            if (y >= b.height) {
                return;
            }
            drawGraphicRow(b, g.bits.data() + static_cast<std::size_t>(r) * g.bytesPerRow,
                           g.bytesPerRow, y, f.x, f.magnifyX, mode);
        }
    }
}

// The byte with its bits in the opposite order.
constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; v++) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; bit++) {
            r |= ((v >> bit) & 1u) << (7 - bit);
        }
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}();

// Each row right to left: its bytes in reverse order, each byte reversed,
// which puts the unused bits past the width at the left; the row then moves
// left by their number.
void mirror(bitmap& b) {
    if (b.stride == 0) {
        return;
    }
    // For a width of 12 dots, stride is 2 and pad 4: the row AB C0 reverses to 03 D5 and moves
    // left to 3D 50.
    const auto pad = static_cast<unsigned>(b.stride * 8 - b.width);
    // The extra byte stays zero, so the last byte can take its low bits from row[i + 1] like the
    // others.
    std::vector<uint8_t> row(b.stride + 1, 0);
    for (uint32_t y = 0; y < b.height; y++) {
        uint8_t* line = b.bits.data() + static_cast<std::size_t>(y) * b.stride;
        for (std::size_t i = 0; i < b.stride; i++) {
            row[i] = kReversed[line[b.stride - 1 - i]];
        }
        if (pad == 0) {
            std::memcpy(line, row.data(), b.stride);
            continue;
        }
        for (std::size_t i = 0; i < b.stride; i++) {
            line[i] = static_cast<uint8_t>((row[i] << pad) | (row[i + 1] >> (8 - pad)));
        }
    }
}

void flipRows(bitmap& b) {
    // `bottom` is one past the lower row, so a height of 0 ends the loop without wrapping. An odd
    // height leaves the middle row in place.
    for (uint32_t top = 0, bottom = b.height; top + 1 < bottom; top++, bottom--) {
        std::swap_ranges(b.bits.begin() + static_cast<std::ptrdiff_t>(top * b.stride),
                         b.bits.begin() + static_cast<std::ptrdiff_t>((top + 1) * b.stride),
                         b.bits.begin() + static_cast<std::ptrdiff_t>((bottom - 1) * b.stride));
    }
}

// Moves the whole picture down by `rows` (up when negative); what moves off
// the label is lost, what moves in is blank.
void shiftRows(bitmap& b, int64_t rows) {
    if (rows == 0) {
        return;
    }
    const int64_t h = b.height;
    // A shift of the full height or more leaves nothing to move and blanks the whole picture.
    const int64_t n = std::clamp<int64_t>(rows, -h, h);
    const std::size_t moved = static_cast<std::size_t>(h - (n < 0 ? -n : n)) * b.stride;
    const std::size_t gap = static_cast<std::size_t>(n < 0 ? -n : n) * b.stride;
    uint8_t* base = b.bits.data();
    // Old and new places overlap, hence memmove, and the gap is cleared only after the rows have
    // left it.
    if (n > 0) {
        std::memmove(base + gap, base, moved);
        std::memset(base, 0, gap);
    } else {
        std::memmove(base, base + gap, moved);
        std::memset(base + moved, 0, gap);
    }
}

}  // namespace

bitmap blankBitmap(uint32_t width, uint32_t height) {
    bitmap b;
    b.width = width;
    b.height = height;
    // Rounds up to whole bytes, 203 dots taking 26; widening first keeps the sum from wrapping at
    // 32 bits.
    b.stride = (static_cast<std::size_t>(width) + 7) / 8;
    b.bits.assign(b.stride * height, 0);
    return b;
}

bitmap renderLabel(const label& lbl) {
    bitmap b = blankBitmap(lbl.width, lbl.height);
    for (const field& f : lbl.fields) {
        if (f.kind == fieldKind::graphic) {
            // A graphic field without an image draws nothing.
            if (f.image) {
                drawGraphic(b, f, f.reverse ? ink::flip : ink::black);
            }
        } else {
            // `reverse` wins over `white` when both are set.
            drawBox(b, f, f.reverse ? ink::flip : (f.white ? ink::white : ink::black));
        }
    }
    if (lbl.mirrored) {
        mirror(b);
    }
    // Left-right and top-bottom together make a half turn. If the label is mirrored as well, the
    // two mirrorings cancel and only the row flip remains.
    if (lbl.rotated) {
        mirror(b);
        flipRows(b);
    }
    // Comes last, so labelTop moves the picture as already turned; before the rotation the same
    // value would shift it the other way.
    shiftRows(b, lbl.labelTop);
    return b;
}

}  // namespace zplpreview
