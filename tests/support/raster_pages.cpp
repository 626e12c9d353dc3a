/*
 * Builds 1-bit page images from a size, a kind and a seed, and moves them in and out of CUPS
 * raster streams. generatedPage() starts from zeroed rows and lets the kind draw into them, so
 * equal arguments give equal bytes. The pages then go through libcups's writer into a string, or
 * into a padded bitmap to compare against. craftedRaster() bypasses the writer and joins raw
 * headers and data, while readRasterFile() takes a file apart again through libcups and records
 * how far it got.
 */
#include "raster_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "files.h"

namespace testsupport {

namespace {

// A small, fixed pseudo-random sequence (xorshift32).
struct sequence {
    // Must not be 0, since shifts and xors of 0 give 0 for ever. From state 1 the first value is
    // 270369.
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Runs of equal bytes, repeated rows and noise, so that the encoder uses
// its repeat letters, row repeats and fills.
void drawPattern(std::vector<std::string>& rows, uint32_t seed) {
    // Bands are four rows high and come round every 20 rows. With seed 0, rows 0-3 are blank, 4-7
    // half black, 8-11 change from byte to byte and row to row, 12-15 are 0x0F and 16-19 are blank
    // again. x counts bytes here, not dots.
    for (uint32_t y = 0; y < rows.size(); y++) {
        std::string& line = rows[y];
        const auto bytes = static_cast<uint32_t>(line.size());
        for (uint32_t x = 0; x < bytes; x++) {
            const uint32_t band = (y / 4 + seed) % 5;
            uint8_t b = 0;
            if (band == 1) {
                b = static_cast<uint8_t>(x < bytes / 2 ? 0xFF : 0x00);
            } else if (band == 2) {
                // In row 8 with seed 0, the first bytes are 88 and 125: 37 is added per byte and
                // 11 per row, modulo 256.
                b = static_cast<uint8_t>((x * 37 + y * 11 + seed) & 0xFF);
            } else if (band == 3) {
                b = 0x0F;
            }
            line[x] = static_cast<char>(b);
        }
    }
}

void drawLabel(std::vector<std::string>& rows, uint32_t width, uint32_t height,
               sequence& random) {
    // The leftmost dot is the highest bit: dot 10 lies in byte 1 under the mask 0x80 >> 2 = 0x20.
    // The old byte is or-ed in, so overlapping boxes add up.
    auto set = [&](uint32_t x, uint32_t y) {
        if (x < width && y < height) {
            rows[y][x / 8] =
                static_cast<char>(static_cast<uint8_t>(rows[y][x / 8]) | (0x80u >> (x % 8)));
        }
    };
    auto box = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
        for (uint32_t y = y0; y < y0 + h && y < height; y++) {
            for (uint32_t x = x0; x < x0 + w && x < width; x++) {
                set(x, y);
            }
        }
    };
    const uint32_t line = width / 100 + 1;
    box(0, 0, width, line);
    box(0, height - line, width, line);
    box(0, 0, line, height);
    box(width - line, 0, line, height);
    // Walks the middle of the page, dots 80 to 719 at width 800, in steps of 1 to 4 dots and fills
    // about half of the steps. The step is at least 1, so the loop ends. Both draws happen on
    // every round, filled or not, so changing either one shifts everything drawn after it.
    for (uint32_t x = width / 10; x < width - width / 10;) {
        const uint32_t w = 1 + random.below(4);
        if (random.below(2) == 0) {
            box(x, height / 6, w, height / 4);
        }
        x += w;
    }
    // The blocks start in the lower half and may run over the edge, where box() cuts them. At
    // width 800 a block is 1 to 201 dots wide. The + 1 inside below() keeps its divisor above 0 on
    // tiny pages, but `width` itself must not be 0.
    for (int i = 0; i < 6; i++) {
        // One draw per statement: the order of arguments is not fixed.
        const uint32_t x = random.below(width);
        const uint32_t y = height / 2 + random.below(height / 2 + 1);
        const uint32_t w = 1 + random.below(width / 4 + 1);
        const uint32_t h = 1 + random.below(height / 8 + 1);
        box(x, y, w, h);
    }
}

void fillHeader(cups_page_header2_t* h, uint32_t width, uint32_t height, uint32_t bytesPerLine,
                uint32_t bitsPerPixel) {
    // Fields not set below are then 0 rather than stack contents, which matters because
    // craftedRaster() copies headers out byte for byte.
    std::memset(h, 0, sizeof *h);
    h->HWResolution[0] = 203;
    h->HWResolution[1] = 203;
    h->NumCopies = 1;
    h->cupsWidth = width;
    h->cupsHeight = height;
    h->cupsBitsPerColor = bitsPerPixel;
    h->cupsBitsPerPixel = bitsPerPixel;
    // Taken as given, not derived from the width, so a caller can build a header whose fields
    // disagree.
    h->cupsBytesPerLine = bytesPerLine;
    h->cupsColorOrder = CUPS_ORDER_CHUNKED;
    h->cupsColorSpace = CUPS_CSPACE_K;
    h->cupsNumColors = 1;
}

// libcups's writer writes through this into a string.
ssize_t appendTo(void* context, unsigned char* buffer, size_t bytes) {
    // `context` is the string given to cupsRasterOpenIO. Returning the full count tells libcups
    // that the whole buffer was written.
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
}

}  // namespace

rasterPage generatedPage(uint32_t width, uint32_t height, pageKind kind, uint32_t seed) {
    rasterPage page;
    page.width = width;
    page.height = height;
    // Rounded up to whole bytes: 812 dots need 102 bytes, which leaves 4 spare bits at the end of
    // each row. The noise and black kinds fill those bits too.
    page.bytesPerLine = (width + 7) / 8;
    std::vector<std::string> rows(height, std::string(page.bytesPerLine, '\0'));
    // The multiplication spreads neighbouring seeds apart, and the + 1 gives seed 0 the state 1
    // instead of the stuck 0.
    sequence random{seed * 2654435761u + 1};
    switch (kind) {
        case pageKind::pattern:
            drawPattern(rows, seed);
            break;
        case pageKind::label:
            drawLabel(rows, width, height, random);
            break;
        case pageKind::noise:
            for (std::string& row : rows) {
                for (char& b : row) {
                    b = static_cast<char>(random.next() >> 24);
                }
            }
            break;
        case pageKind::blank:
            break;
        case pageKind::black:
            for (std::string& row : rows) {
                row.assign(row.size(), '\xFF');
            }
            break;
        case pageKind::stripes:
            for (uint32_t y = 0; y < height; y++) {
                // The nibble swaps every 3 rows, and 7 of every 21 rows are blank: rows 0-6 are
                // blank, 7-8 are 0xF0, 9-11 are 0x0F, and 21-27 are blank again.
                const char b = static_cast<char>((y / 3) % 2 == 0 ? 0xF0 : 0x0F);
                rows[y].assign(rows[y].size(), (y / 7) % 3 == 0 ? '\0' : b);
            }
            break;
    }
    page.lines = std::move(rows);
    return page;
}

rasterPage patternPage(uint32_t width, uint32_t height, uint32_t seed) {
    return generatedPage(width, height, pageKind::pattern, seed);
}

rasterPage noisePage(uint32_t width, uint32_t height, uint32_t seed) {
    return generatedPage(width, height, pageKind::noise, seed);
}

rasterPage blankPage(uint32_t width, uint32_t height) {
    return generatedPage(width, height, pageKind::blank);
}

std::string linesOf(const rasterPage& page) {
    std::string all;
    for (const std::string& line : page.lines) {
        all += line;
    }
    return all;
}

uint32_t paddedBytesPerRow(uint32_t width) {
    // Whole 32-dot groups of 4 bytes: 812 dots make 26 groups, so 104 bytes, while 800 dots fit
    // exactly in 100.
    return ((width + 31) >> 5) * 4;
}

uint32_t paddedRows(uint32_t height) {
    // Clearing the low five bits after adding 31 rounds up: 1200 becomes 1216, and 1216 stays as
    // it is.
    return (height + 31) & ~31u;
}

std::vector<uint8_t> paddedBitmap(const rasterPage& page, uint8_t fill) {
    const std::size_t lWidth = paddedBytesPerRow(page.width);
    std::vector<uint8_t> bits(lWidth * paddedRows(page.height), fill);
    // Both bounds are needed: a short page has fewer lines than its height, and surplus lines
    // would run past the buffer. For a width of 812, 102 of the 104 bytes in a row come from the
    // line and the last 2 keep `fill`.
    for (std::size_t y = 0; y < page.lines.size() && y < page.height; y++) {
        std::memcpy(bits.data() + y * lWidth, page.lines[y].data(),
                    std::min(page.lines[y].size(), lWidth));
    }
    return bits;
}

cups_page_header2_t header1Bit(uint32_t width, uint32_t height, uint32_t bytesPerLine,
                               uint32_t bitsPerPixel) {
    cups_page_header2_t h;
    fillHeader(&h, width, height, bytesPerLine, bitsPerPixel);
    return h;
}

std::string writtenRaster(const std::vector<rasterPage>& pages, cups_mode_t mode) {
    std::string out;
    // libcups keeps the address of `out` and appends through it, so the stream is closed before
    // the string is returned.
    cups_raster_t* ras = cupsRasterOpenIO(appendTo, &out, mode);
    EXPECT_NE(ras, nullptr);
    if (ras == nullptr) {
        return out;
    }
    for (const rasterPage& page : pages) {
        cups_page_header2_t h;
        fillHeader(&h, page.width, page.height, page.bytesPerLine, page.bitsPerPixel);
        EXPECT_NE(cupsRasterWriteHeader2(ras, &h), 0u);
        for (const std::string& line : page.lines) {
            EXPECT_EQ(line.size(), page.bytesPerLine);
            // The writer takes a non-const pointer, so it gets a copy and the caller's page cannot
            // change.
            std::string copy = line;
            EXPECT_EQ(cupsRasterWritePixels(ras, reinterpret_cast<unsigned char*>(copy.data()),
                                            static_cast<unsigned>(copy.size())),
                      copy.size());
        }
    }
    cupsRasterClose(ras);
    return out;
}

void writeRasterJob(const std::string& path, const std::vector<rasterPage>& pages,
                    cups_mode_t mode) {
    writeFile(path, writtenRaster(pages, mode));
}

std::string craftedRaster(const std::vector<std::pair<cups_page_header2_t, std::string>>& pages) {
    const uint32_t sync = CUPS_RASTER_SYNC;  // "RaS3": uncompressed, native byte order
    std::string out(reinterpret_cast<const char*>(&sync), sizeof sync);
    // Nothing checks the data against its header: 10 lines of 102 bytes call for 1020 bytes, and
    // giving fewer makes a truncated stream.
    for (const auto& [header, data] : pages) {
        out.append(reinterpret_cast<const char*>(&header), sizeof header);
        out += data;
    }
    return out;
}

rasterFile readRasterFile(const std::string& path, uint32_t maxBytesPerLine) {
    rasterFile file;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return file;
    }
    // The first four bytes are read directly and the file is rewound, because libcups expects to
    // read them itself. A file shorter than that returns with opened false.
    if (read(fd, &file.sync, sizeof file.sync) != sizeof file.sync || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return file;
    }
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    file.opened = ras != nullptr;
    file.whole = file.opened;
    rasterFilePage page{};
    // A zero return ends the loop and leaves `whole` true, so a stream with no pages at all still
    // counts as whole.
    while (file.whole && cupsRasterReadHeader2(ras, &page.header) != 0) {
        page.lines.clear();
        const uint32_t bytes = page.header.cupsBytesPerLine;
        std::string line(std::min(bytes, maxBytesPerLine), '\0');
        for (uint32_t y = 0; y < page.header.cupsHeight && file.whole; y++) {
            // The size test must come first: `line` holds at most maxBytesPerLine bytes, and
            // reading a longer line into it would overrun the buffer.
            file.whole = bytes <= maxBytesPerLine &&
                         cupsRasterReadPixels(ras, reinterpret_cast<unsigned char*>(line.data()),
                                              bytes) == bytes;
            if (file.whole) {
                page.lines.push_back(line);
            }
        }
        // Reached after a failed line too, so a broken page is kept with the lines read before the
        // failure.
        file.pages.push_back(page);
    }
    if (ras != nullptr) {
        cupsRasterClose(ras);
    }
    // cupsRasterClose frees the stream but leaves the descriptor open, so it is closed separately.
    close(fd);
    return file;
}

}  // namespace testsupport
