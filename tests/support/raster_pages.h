// CUPS raster pages for the tests: 1-bit pages generated from a seed (a
// pattern of runs, repeats and noise; noise alone; blank; black; stripes;
// a label of frame, bars and blocks), their lines and padded bitmaps,
// raster streams written through libcups's writer or crafted byte by byte
// from headers taken as given, and raster files read back with libcups.
#ifndef TESTS_SUPPORT_RASTER_PAGES_H
#define TESTS_SUPPORT_RASTER_PAGES_H

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One raster page: `lines` holds the raster lines actually written, each of
// cupsBytesPerLine bytes (fewer lines than cupsHeight make a short page).
struct rasterPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerLine = 0;
    uint32_t bitsPerPixel = 1;
    std::vector<std::string> lines;
};

// The kinds' numbers name the golden test's recorded cases: new kinds go last.
enum class pageKind {
    label,    // a frame, bars and blocks: long runs and repeated rows
    noise,    // no structure at all: its compressed form is about twice its size
    blank,
    black,
    stripes,  // alternating nibbles in bands, some rows blank
    pattern,  // bands of runs, half-black rows, noise and fills, differing per row and seed
};

// A 1-bit page of width x height dots of `kind`, every line present; the
// same arguments give the same page on every run.
rasterPage generatedPage(uint32_t width, uint32_t height, pageKind kind, uint32_t seed = 0);
rasterPage patternPage(uint32_t width, uint32_t height, uint32_t seed);
rasterPage noisePage(uint32_t width, uint32_t height, uint32_t seed);
rasterPage blankPage(uint32_t width, uint32_t height);

// The page's lines back to back.
std::string linesOf(const rasterPage& page);

// The bitmap the filter sends for `page`: rows padded to a multiple of 32
// dots, the row count rounded up to a multiple of 32, the page's lines at
// the top left (each cut to the row), everything else `fill`.
std::vector<uint8_t> paddedBitmap(const rasterPage& page, uint8_t fill = 0x00);
uint32_t paddedBytesPerRow(uint32_t width);
uint32_t paddedRows(uint32_t height);

// A 1-bit (or `bitsPerPixel`) page header at 203 dpi, colour space K,
// chunked, one copy.
cups_page_header2_t header1Bit(uint32_t width, uint32_t height, uint32_t bytesPerLine,
                               uint32_t bitsPerPixel = 1);

// The pages as libcups's raster writer writes them in `mode`.
std::string writtenRaster(const std::vector<rasterPage>& pages,
                          cups_mode_t mode = CUPS_RASTER_WRITE);
// The same, written to `path`.
void writeRasterJob(const std::string& path, const std::vector<rasterPage>& pages,
                    cups_mode_t mode = CUPS_RASTER_WRITE);

// The bytes of an uncompressed raster stream whose headers are taken as given
// (for headers libcups's writer would not produce); each page's data is its
// lines back to back.
std::string craftedRaster(const std::vector<std::pair<cups_page_header2_t, std::string>>& pages);

// A raster file as libcups's reader reads it.
struct rasterFilePage {
    cups_page_header2_t header;
    std::vector<std::string> lines;  // the lines read, cupsBytesPerLine bytes each
};
struct rasterFile {
    bool opened = false;  // the file opened and libcups took it as a raster stream
    bool whole = false;   // and every line of every page was read
    uint32_t sync = 0;    // the stream's first four bytes, in native order
    std::vector<rasterFilePage> pages;
};
// Reads every page; a page whose lines end early is kept with the lines
// read, and ends the reading (whole is false then). Lines longer than
// `maxBytesPerLine` are not read at all.
rasterFile readRasterFile(const std::string& path, uint32_t maxBytesPerLine = 1u << 20);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RASTER_PAGES_H
