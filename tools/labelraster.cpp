// labelraster: writes a CUPS raster job of monochrome label pages (1 bit per
// dot, 1 = printed dot), as the raster stage of a print queue would hand it
// to the label filter.
//
//   labelraster [-r DPI] [-c] -o OUT (--sample N [-s WIDTHxHEIGHT] | PICTURE.pbm...)
//
//   -r DPI        resolution written in the page headers, 1 to 10000
//                 (default 203)
//   -c            write the compressed raster form instead of the plain one
//   -o OUT        output file ("-" for standard output)
//   --sample N    N generated label pictures, 0 to 1000: a frame, bars like
//                 a barcode and blocks, different on every page
//   -s WxH        size of the generated pages in dots, 1 to 65536 a side
//                 (default 812x1218, 4 x 6 in at 203 dpi)
//   PICTURE.pbm   one page per portable bitmap (P1 or P4)
//
// Exit status: 0 when the job was written, 1 when a picture or the output
// failed, 2 for a bad command line.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMaxSide = 65536;

struct picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;  // height rows of (width + 7) / 8 bytes, MSB leftmost

    uint32_t bytesPerLine() const { return (width + 7) / 8; }
    void set(uint32_t x, uint32_t y) {
        if (x < width && y < height) {
            rows[static_cast<std::size_t>(y) * bytesPerLine() + x / 8] |=
                static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    // The w x h dots from (x0, y0), clipped to the picture.
    void fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
        for (uint32_t y = y0; y < height && y - y0 < h; y++) {
            for (uint32_t x = x0; x < width && x - x0 < w; x++) {
                set(x, y);
            }
        }
    }
};

picture blankPicture(uint32_t width, uint32_t height) {
    picture p;
    p.width = width;
    p.height = height;
    p.rows.assign(static_cast<std::size_t>(p.bytesPerLine()) * height, 0);
    return p;
}

// `total` less `a` and `b`, or 0 when they take all of it: on narrow labels
// the margins are wider than the label.
uint32_t inside(uint32_t total, uint32_t a, uint32_t b) {
    return total > a + b ? total - a - b : 0;
}

// A label of its own for every page: a frame, a row of bars whose widths
// follow a simple pseudo-random sequence, and `pageNumber` blocks.
picture samplePicture(uint32_t width, uint32_t height, uint32_t pageNumber) {
    picture p = blankPicture(width, height);
    const uint32_t margin = width / 20 + 1;
    const uint32_t line = width / 100 + 2;
    p.fill(margin, margin, inside(width, margin, margin), line);
    p.fill(margin, inside(height, margin, line), inside(width, margin, margin), line);
    p.fill(margin, margin, line, inside(height, margin, margin));
    p.fill(inside(width, margin, line), margin, line, inside(height, margin, margin));

    uint32_t seed = 2166136261u ^ pageNumber;
    const uint32_t barTop = height / 8;
    const uint32_t barHeight = height / 4;
    const uint32_t module = width / 200 + 1;
    bool dark = true;
    for (uint32_t x = 2 * margin; x + 2 * margin < width;) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t w = module * (1 + (seed >> 16) % 4);
        if (dark) {
            p.fill(x, barTop, w, barHeight);
        }
        dark = !dark;
        x += w;
    }

    const uint32_t block = width / 8;
    for (uint32_t i = 0; i < pageNumber && i < 12; i++) {
        const uint32_t col = i % 4;
        const uint32_t rowIndex = i / 4;
        p.fill(2 * margin + col * (block + block / 2), height / 2 + rowIndex * (block + block / 2),
               block, block);
    }
    return p;
}

bool readPbm(const char* path, picture* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "labelraster: cannot open %s\n", path);
        return false;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    auto skipSpace = [&]() {
        while (pos < data.size()) {
            if (data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n') {
                    pos++;
                }
            } else if (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' ||
                       data[pos] == '\n') {
                pos++;
            } else {
                break;
            }
        }
    };
    auto readNumber = [&](uint32_t* value) {
        skipSpace();
        uint64_t v = 0;
        std::size_t start = pos;
        while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && v <= kMaxSide) {
            v = v * 10 + static_cast<uint64_t>(data[pos] - '0');
            pos++;
        }
        *value = static_cast<uint32_t>(v);
        return pos > start && v > 0 && v <= kMaxSide;
    };
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '1' && data[1] != '4')) {
        std::fprintf(stderr, "labelraster: %s is not a PBM picture (P1 or P4)\n", path);
        return false;
    }
    const bool plain = data[1] == '1';
    pos = 2;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!readNumber(&width) || !readNumber(&height)) {
        std::fprintf(stderr, "labelraster: %s: bad size (1 to %u dots a side)\n", path, kMaxSide);
        return false;
    }
    picture p = blankPicture(width, height);
    if (plain) {
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                skipSpace();
                if (pos >= data.size() || (data[pos] != '0' && data[pos] != '1')) {
                    std::fprintf(stderr, "labelraster: %s: picture data ends early\n", path);
                    return false;
                }
                if (data[pos++] == '1') {
                    p.set(x, y);
                }
            }
        }
    } else {
        pos++;  // the single white-space character before the bits
        if (data.size() < pos || data.size() - pos < p.rows.size()) {
            std::fprintf(stderr, "labelraster: %s: picture data ends early\n", path);
            return false;
        }
        std::memcpy(p.rows.data(), data.data() + pos, p.rows.size());
    }
    *out = std::move(p);
    return true;
}

bool writePage(cups_raster_t* ras, const picture& p, unsigned dpi) {
    cups_page_header2_t header;
    std::memset(&header, 0, sizeof header);
    header.HWResolution[0] = dpi;
    header.HWResolution[1] = dpi;
    header.PageSize[0] = static_cast<unsigned>(p.width * 72ull / dpi);
    header.PageSize[1] = static_cast<unsigned>(p.height * 72ull / dpi);
    header.cupsPageSize[0] = static_cast<float>(p.width) * 72.0f / static_cast<float>(dpi);
    header.cupsPageSize[1] = static_cast<float>(p.height) * 72.0f / static_cast<float>(dpi);
    header.NumCopies = 1;
    header.cupsWidth = p.width;
    header.cupsHeight = p.height;
    header.cupsBitsPerColor = 1;
    header.cupsBitsPerPixel = 1;
    header.cupsBytesPerLine = p.bytesPerLine();
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsNumColors = 1;
    if (cupsRasterWriteHeader2(ras, &header) == 0) {
        return false;
    }
    std::vector<uint8_t> line(p.bytesPerLine());
    for (uint32_t y = 0; y < p.height; y++) {
        std::memcpy(line.data(), p.rows.data() + static_cast<std::size_t>(y) * line.size(),
                    line.size());
        if (cupsRasterWritePixels(ras, line.data(), static_cast<unsigned>(line.size())) == 0) {
            return false;
        }
    }
    return true;
}

int badValue(const char* option, const char* value, const char* range) {
    std::fprintf(stderr, "labelraster: bad %s value \"%s\" (%s)\n", option, value, range);
    return 2;
}

int usage() {
    std::fputs(
        "usage: labelraster [-r DPI] [-c] -o OUT (--sample N [-s WIDTHxHEIGHT] | "
        "PICTURE.pbm...)\n",
        stderr);
    return 2;
}

// A decimal number from `low` to `high` that is all of `text`.
bool parseNumber(const char* text, unsigned long low, unsigned long high, unsigned long* value) {
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    *value = v;
    return true;
}

bool parseSize(const char* text, uint32_t* width, uint32_t* height) {
    const char* x = std::strchr(text, 'x');
    if (x == nullptr) {
        return false;
    }
    const std::string wText(text, x);
    unsigned long w = 0;
    unsigned long h = 0;
    if (!parseNumber(wText.c_str(), 1, kMaxSide, &w) || !parseNumber(x + 1, 1, kMaxSide, &h)) {
        return false;
    }
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    unsigned long dpi = 203;
    bool compressed = false;
    const char* outPath = nullptr;
    bool sampleJob = false;
    unsigned long samples = 0;
    uint32_t width = 812;
    uint32_t height = 1218;
    std::vector<const char*> pictures;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-r" && hasValue) {
            if (!parseNumber(argv[++i], 1, 10000, &dpi)) {
                return badValue("-r", argv[i], "1 to 10000 dots per inch");
            }
        } else if (arg == "-c") {
            compressed = true;
        } else if (arg == "-o" && hasValue) {
            outPath = argv[++i];
        } else if (arg == "--sample" && hasValue) {
            sampleJob = true;
            if (!parseNumber(argv[++i], 0, 1000, &samples)) {
                return badValue("--sample", argv[i], "0 to 1000 pages");
            }
        } else if (arg == "-s" && hasValue) {
            if (!parseSize(argv[++i], &width, &height)) {
                return badValue("-s", argv[i], "WIDTHxHEIGHT, 1 to 65536 dots a side");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            pictures.push_back(argv[i]);
        }
    }
    if (outPath == nullptr || sampleJob == !pictures.empty()) {
        return usage();
    }

    const bool toStdout = std::strcmp(outPath, "-") == 0;
    const int fd = toStdout ? 1 : open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror("labelraster: cannot create output");
        return 1;
    }
    cups_raster_t* ras =
        cupsRasterOpen(fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
    bool ok = ras != nullptr;
    const auto resolution = static_cast<unsigned>(dpi);
    if (sampleJob) {
        for (unsigned long n = 1; ok && n <= samples; n++) {
            ok = writePage(ras, samplePicture(width, height, static_cast<uint32_t>(n)), resolution);
        }
    } else {
        for (const char* path : pictures) {
            picture p;
            ok = ok && readPbm(path, &p) && writePage(ras, p, resolution);
        }
    }
    if (ras != nullptr) {
        cupsRasterClose(ras);
    }
    if (!toStdout && close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fputs("labelraster: the raster job could not be written\n", stderr);
        return 1;
    }
    return 0;
}
