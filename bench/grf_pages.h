// Page bitmaps for the codec's benchmarks and tests, laid out as the filter
// lays out a page: rows padded to a multiple of 32 dots, the row count
// rounded up to a multiple of 32.
#ifndef BENCH_GRF_PAGES_H
#define BENCH_GRF_PAGES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace grfpages {

struct Page {
    std::string name;
    uint32_t nBytesPerRow;
    uint32_t nRows;
    std::vector<uint8_t> bitmap;  // nBytesPerRow * nRows bytes
};

// An empty page of nWidthDots x nHeightDots in the filter's padded layout.
inline Page blankPage(std::string name, uint32_t nWidthDots, uint32_t nHeightDots) {
    const uint32_t nBytesPerRow = ((nWidthDots + 31) >> 5) * 4;
    const uint32_t nRows = (nHeightDots + 31) / 32 * 32;
    return {std::move(name), nBytesPerRow, nRows,
            std::vector<uint8_t>(static_cast<size_t>(nBytesPerRow) * nRows, 0)};
}

// Sets the dots [x0, x1) of rows [y0, y1); clipped to the page.
inline void fillBox(Page& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    const uint32_t nWidthDots = page.nBytesPerRow * 8;
    for (uint32_t y = y0; y < y1 && y < page.nRows; ++y) {
        uint8_t* pbRow = page.bitmap.data() + static_cast<size_t>(y) * page.nBytesPerRow;
        for (uint32_t x = x0; x < x1 && x < nWidthDots; ++x) {
            pbRow[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
}

// A 4 x 6 in shipping label at `nDpi` dots per inch: a frame and two rules,
// twelve lines of text in a bitmap font of 8 x 12 cells (random strokes)
// scaled to the resolution, and a 1D barcode over 1.5 in of the height. The
// same seed draws the same label at every resolution.
inline Page labelPage(uint32_t nDpi) {
    Page page = blankPage("label-" + std::to_string(nDpi) + "dpi", 4 * nDpi, 6 * nDpi);
    // Lengths are given at 203 dpi and scaled.
    const auto at = [nDpi](uint32_t nDots203) { return nDots203 * nDpi / 203; };
    std::mt19937 rng(203);
    const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

    const uint32_t nRight = at(812) - at(16);
    const uint32_t nBottom = at(1218) - at(16);
    fillBox(page, at(16), at(16), nRight, at(20));
    fillBox(page, at(16), nBottom - at(4), nRight, nBottom);
    fillBox(page, at(16), at(16), at(24), nBottom);
    fillBox(page, nRight - at(8), at(16), nRight, nBottom);
    fillBox(page, at(16), at(600), nRight, at(602));

    // Text: 12 lines of 40 glyphs; a font pixel is 2 dots at 203 dpi.
    for (uint32_t nLine = 0; nLine < 12; ++nLine) {
        for (uint32_t nGlyph = 0; nGlyph < 40; ++nGlyph) {
            const uint32_t x0 = 40 + nGlyph * 19;
            const uint32_t y0 = 40 + nLine * 46;
            for (uint32_t gy = 0; gy < 12; ++gy) {
                const uint32_t nStrokes = below(3);
                for (uint32_t k = 0; k < nStrokes; ++k) {
                    const uint32_t a = below(7);
                    const uint32_t w = 1 + below(3);
                    fillBox(page, at(x0 + 2 * a), at(y0 + 2 * gy), at(x0 + 2 * (a + w)),
                            at(y0 + 2 * gy + 2));
                }
            }
        }
    }
    // Barcode: bars and spaces of 1 to 4 modules of 2 dots.
    for (uint32_t x = 60; x < 770;) {
        const uint32_t w = 2 * (1 + below(4));
        fillBox(page, at(x), at(640), at(x + w), at(945));
        x += w + 2 * (1 + below(4));
    }
    return page;
}

// A 4 x 6 in page at 203 dpi with every byte `bt`.
inline Page solidPage(std::string name, uint8_t bt) {
    Page page = blankPage(std::move(name), 812, 1218);
    page.bitmap.assign(page.bitmap.size(), bt);
    return page;
}

// Random dots: every row different, runs of one or two nibbles.
inline Page noisePage() {
    Page page = blankPage("noise", 812, 1218);
    std::mt19937 rng(832);
    for (uint8_t& bt : page.bitmap) {
        bt = static_cast<uint8_t>(rng());
    }
    return page;
}

// The encoder's worst case: no two neighbouring nibbles equal and no row
// equal to the one before, so every row takes 2 x bytes + 2 characters.
inline Page worstPage() {
    Page page = blankPage("worst-case", 812, 1218);
    for (uint32_t y = 0; y < page.nRows; ++y) {
        for (uint32_t i = 0; i < page.nBytesPerRow; ++i) {
            page.bitmap[static_cast<size_t>(y) * page.nBytesPerRow + i] = y % 2 ? 0x21 : 0x12;
        }
    }
    return page;
}

// Every page kind the benchmarks measure.
inline std::vector<Page> allPages() {
    std::vector<Page> pages;
    pages.push_back(labelPage(203));
    pages.push_back(labelPage(300));
    pages.push_back(labelPage(600));
    pages.push_back(solidPage("blank", 0x00));
    pages.push_back(solidPage("black", 0xFF));
    pages.push_back(noisePage());
    pages.push_back(worstPage());
    return pages;
}

}  // namespace grfpages

#endif  // BENCH_GRF_PAGES_H
