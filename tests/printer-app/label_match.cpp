// label_match: holds the labels of a printer stream against the raster pages
// they were printed from, dot for dot.
//
//   label_match [--copies N] [--rasterised] STREAM RASTER
//
// STREAM is what a printer received (ZPL II); RASTER is a raster job (PWG,
// Apple or CUPS raster, as libcups reads them) of one page per label: 8-bit
// grey (white 255), 8-bit black (ink 255) or 1 bit per dot. The printer
// application prints a grey dot where the grey is darker than the middle
// (below 128) unless a job asks for photo content; black levels the same
// way from the other end (128 and more), 1-bit dots as they are. Every label
// must have its page's size in dots and exactly its page's dots; there must
// be as many labels as pages (N times as many with --copies N, the pages in
// order each time; a label the printer prints several times, ^PQ, counts as
// that many), and the stream must read without faults. The stream is
// read by the preview's parser and drawn by its renderer.
//
// --rasterised is for labels the printer's side rasterised itself from the
// vector document the pages were rasterised from by another program: a dot
// may then also differ where the page changes colour within two dots of it
// (two rasterisers place the edges of glyphs and lines up to two dots
// apart), and where the page's grey is the middle grey itself, 127 or 128
// (half of 255, which rasterisers round either way); nowhere else. Such
// dots are counted and reported.
//
// Exit status 0 when every label matches, 1 otherwise (the first difference
// is named), 2 for a bad command line or unreadable files.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "label_render.h"
#include "zpl_stream.h"

namespace {

constexpr uint32_t kEdgeReach = 2;

// A raster page as dots, one byte per dot (1 = printed), and for grey pages
// the grey of each dot.
struct page {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> dots;
    std::vector<uint8_t> grey;  // empty for 1-bit and black pages

    bool dot(uint32_t x, uint32_t y) const { return dots[static_cast<std::size_t>(y) * width + x] != 0; }
};

// Whether grey or ink value `v` of a page in `space` prints a dot.
bool printed(cups_cspace_t space, unsigned bitsPerPixel, unsigned v) {
    if (bitsPerPixel == 1) {
        // 1 bit: a set bit is black for black spaces, white for white ones.
        const bool bWhiteSpace = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
        return bWhiteSpace ? v == 0 : v == 1;
    }
    if (space == CUPS_CSPACE_K) {
        return v >= 128;
    }
    return v < 128;
}

bool readPages(const char* path, std::vector<page>* pages) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::perror(path);
        return false;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    bool bOk = raster != nullptr;
    while (bOk && cupsRasterReadHeader2(raster, &header)) {
        const bool bGrey = header.cupsBitsPerPixel == 8 && header.cupsNumColors <= 1;
        const bool bBits = header.cupsBitsPerPixel == 1;
        if ((!bGrey && !bBits) || header.cupsWidth == 0 || header.cupsWidth > 32000 ||
            header.cupsHeight > 32000 ||
            header.cupsBytesPerLine * 8 < header.cupsWidth * header.cupsBitsPerPixel) {
            std::fprintf(stderr, "%s: page %zu: %u x %u, %u bits per pixel, is not a label page\n", path,
                         pages->size() + 1, header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel);
            bOk = false;
            break;
        }
        page p;
        p.width = header.cupsWidth;
        p.height = header.cupsHeight;
        const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
        p.dots.resize(n);
        const bool bKeepGrey = bGrey && header.cupsColorSpace != CUPS_CSPACE_K;
        if (bKeepGrey) {
            p.grey.resize(n);
        }
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (uint32_t y = 0; y < p.height && bOk; y++) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                std::fprintf(stderr, "%s: page %zu is cut short at line %u\n", path, pages->size() + 1, y);
                bOk = false;
            }
            for (uint32_t x = 0; x < p.width; x++) {
                const unsigned v = bBits ? (line[x / 8] >> (7 - x % 8)) & 1U : line[x];
                const std::size_t at = static_cast<std::size_t>(y) * p.width + x;
                p.dots[at] = printed(header.cupsColorSpace, header.cupsBitsPerPixel, v) ? 1 : 0;
                if (bKeepGrey) {
                    p.grey[at] = static_cast<uint8_t>(v);
                }
            }
        }
        pages->push_back(std::move(p));
    }
    cupsRasterClose(raster);
    close(fd);
    if (bOk && pages->empty()) {
        std::fprintf(stderr, "%s: no raster page\n", path);
        bOk = false;
    }
    return bOk;
}

// Whether the page has both colours within kEdgeReach dots of (x, y).
bool nearEdge(const page& p, uint32_t x, uint32_t y) {
    const uint32_t x0 = x > kEdgeReach ? x - kEdgeReach : 0;
    const uint32_t y0 = y > kEdgeReach ? y - kEdgeReach : 0;
    const uint32_t x1 = std::min(p.width - 1, x + kEdgeReach);
    const uint32_t y1 = std::min(p.height - 1, y + kEdgeReach);
    bool bInk = false;
    bool bPaper = false;
    for (uint32_t v = y0; v <= y1; v++) {
        for (uint32_t u = x0; u <= x1; u++) {
            bInk = bInk || p.dot(u, v);
            bPaper = bPaper || !p.dot(u, v);
        }
    }
    return bInk && bPaper;
}

bool middleGrey(const page& p, uint32_t x, uint32_t y) {
    if (p.grey.empty()) {
        return false;
    }
    const uint8_t g = p.grey[static_cast<std::size_t>(y) * p.width + x];
    return g == 127 || g == 128;
}

struct options {
    int copies = 1;
    bool bRasterised = false;
    const char* stream = nullptr;
    const char* raster = nullptr;
};

bool parseArguments(int argc, char* argv[], options* o) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (std::strcmp(argv[i], "--rasterised") == 0) {
            o->bRasterised = true;
        } else if (std::strcmp(argv[i], "--copies") == 0 && i + 1 < argc) {
            const long n = std::strtol(argv[++i], nullptr, 10);
            if (n < 1 || n > 1000) {
                return false;
            }
            o->copies = static_cast<int>(n);
        } else {
            return false;
        }
    }
    if (argc - i != 2) {
        return false;
    }
    o->stream = argv[i];
    o->raster = argv[i + 1];
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    options o;
    if (!parseArguments(argc, argv, &o)) {
        std::fprintf(stderr, "usage: label_match [--copies N] [--rasterised] STREAM RASTER\n");
        return 2;
    }
    std::ifstream in(o.stream, std::ios::binary);
    if (!in) {
        std::perror(o.stream);
        return 2;
    }
    const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<page> pages;
    if (!readPages(o.raster, &pages)) {
        return 2;
    }
    const std::size_t expected = pages.size() * static_cast<std::size_t>(o.copies);
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label label;
    std::size_t n = 0;
    int status = 0;
    while (parser.nextLabel(label)) {
        // A label the printer prints several times (^PQ) is that many
        // labels, each held against its own page.
        const zplpreview::bitmap picture = zplpreview::renderLabel(label);
        for (uint32_t copy = 0; copy < std::max<uint32_t>(label.quantity, 1); copy++) {
            n++;
            if (n > expected) {
                continue;
            }
            const page& p = pages[(n - 1) % pages.size()];
            if (picture.width != p.width || picture.height != p.height) {
                std::printf("label %zu: %u x %u dots, its page %u x %u\n", n, picture.width, picture.height,
                            p.width, p.height);
                status = 1;
                continue;
            }
            uint64_t differ = 0;
            uint64_t tolerated = 0;
            uint32_t firstX = 0;
            uint32_t firstY = 0;
            uint64_t inked = 0;
            for (uint32_t y = 0; y < p.height; y++) {
                for (uint32_t x = 0; x < p.width; x++) {
                    const bool bPage = p.dot(x, y);
                    inked += bPage ? 1 : 0;
                    if (picture.dot(x, y) == bPage) {
                        continue;
                    }
                    if (o.bRasterised && (nearEdge(p, x, y) || middleGrey(p, x, y))) {
                        tolerated++;
                    } else if (differ++ == 0) {
                        firstX = x;
                        firstY = y;
                    }
                }
            }
            if (differ > 0) {
                std::printf("label %zu: %llu dots differ from its page, the first at %u,%u\n", n,
                            static_cast<unsigned long long>(differ), firstX, firstY);
                status = 1;
            } else if (o.bRasterised) {
                std::printf("label %zu: %u x %u dots, %llu printed, as its page but for %llu dots at edges "
                            "or of the middle grey\n",
                            n, p.width, p.height, static_cast<unsigned long long>(inked),
                            static_cast<unsigned long long>(tolerated));
            } else {
                std::printf("label %zu: %u x %u dots, %llu printed, as its page\n", n, p.width, p.height,
                            static_cast<unsigned long long>(inked));
            }
        }
    }
    for (const zplpreview::diagnostic& d : parser.diagnostics()) {
        if (d.level == zplpreview::severity::error) {
            std::printf("stream fault at byte %zu (%s): %s\n", d.offset, d.command.c_str(), d.message.c_str());
            status = 1;
        }
    }
    if (n != expected) {
        std::printf("%zu labels printed, %zu expected (%zu pages, %d copies)\n", n, expected, pages.size(),
                    o.copies);
        status = 1;
    }
    return status;
}
