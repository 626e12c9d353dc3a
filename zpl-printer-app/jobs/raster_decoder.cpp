// Raster documents decoded ahead of libcups (see raster_decoder.h).
//
// Both formats compress a line the same way: a byte of line repeats (the
// line given that many more times), then runs up to the line's end: a byte
// n under 128 is a pixel given n + 1 times, over 128 257 - n pixels as
// they are, 128 the rest of the line white. A pixel is a whole number of
// bytes (1 for 1- and 8-bit raster).
#include "jobs/raster_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// The page header's byte count in PWG raster: libcups's structure, field by field.
constexpr std::size_t kPwgHeaderBytes = sizeof(cups_page_header2_t);
constexpr std::size_t kAppleHeaderBytes = 32;

// The source's next bytes into the input; false at its end.
bool fillInput(rasterDecoder* d) {
    if (d->bSourceEnded) {
        return false;
    }
    const ssize_t got = d->read(d->source, d->input.data(), d->input.size());
    if (got <= 0) {
        d->bSourceEnded = true;
        return false;
    }
    d->inputPos = 0;
    d->inputEnd = static_cast<std::size_t>(got);
    return true;
}

// The next byte, or -1 at the source's end.
int nextByte(rasterDecoder* d) {
    if (d->inputPos == d->inputEnd && !fillInput(d)) {
        return -1;
    }
    return d->input[d->inputPos++];
}

// Up to `bytes` bytes into `out`; how many came.
std::size_t takeBytes(rasterDecoder* d, unsigned char* out, std::size_t bytes) {
    if (bytes <= d->inputEnd - d->inputPos) {
        std::memcpy(out, d->input.data() + d->inputPos, bytes);
        d->inputPos += bytes;
        return bytes;
    }
    std::size_t taken = 0;
    while (taken < bytes) {
        if (d->inputPos == d->inputEnd && !fillInput(d)) {
            break;
        }
        const std::size_t n = std::min(bytes - taken, d->inputEnd - d->inputPos);
        std::memcpy(out + taken, d->input.data() + d->inputPos, n);
        d->inputPos += n;
        taken += n;
    }
    return taken;
}

uint32_t headerField(const unsigned char* header, std::size_t offset, bool bBigEndian) {
    const unsigned char* p = header + offset;
    if (bBigEndian) {
        return (uint32_t{p[0]} << 24U) | (uint32_t{p[1]} << 16U) | (uint32_t{p[2]} << 8U) | p[3];
    }
    return (uint32_t{p[3]} << 24U) | (uint32_t{p[2]} << 16U) | (uint32_t{p[1]} << 8U) | p[0];
}

// A run of 0x80 fills with white: 0xFF where a set value is light.
unsigned char whiteFill(uint32_t space) {
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_RGBW:
        case CUPS_CSPACE_ADOBERGB:
            return 0xFF;
        default:
            return 0x00;
    }
}

// Sets up the page's lines from its header's fields; false for a page that
// is not decoded (its stream ends after the header).
bool startLines(rasterDecoder* d, uint32_t bitsPerColor, uint32_t bitsPerPixel, uint32_t order,
                uint32_t lineBytes, uint32_t height, uint32_t space) {
    const uint32_t bits = order == CUPS_ORDER_CHUNKED ? bitsPerPixel : bitsPerColor;
    if (bits == 0 || bits > 240 || bitsPerPixel == 0 || bitsPerPixel > 240 || lineBytes == 0 ||
        lineBytes > kMaxDecodedLineBytes || height == 0) {
        return false;
    }
    d->unit = (bits + 7) / 8;
    if (lineBytes % d->unit != 0) {
        return false;
    }
    d->lineBytes = lineBytes;
    d->linesLeft = height;
    d->white = whiteFill(space);
    return true;
}

// The header of a page, as an Apple raster reader of libcups reads it from
// the document's file header and the page's 32 bytes; false when it does
// not.
struct memorySource {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

ssize_t readMemory(void* context, unsigned char* buffer, std::size_t bytes) {
    auto* source = static_cast<memorySource*>(context);
    const std::size_t n = std::min(bytes, source->size - source->pos);
    std::memcpy(buffer, source->data + source->pos, n);
    source->pos += n;
    return static_cast<ssize_t>(n);
}

bool appleHeader(const rasterDecoder& d, const unsigned char* page, cups_page_header2_t* header) {
    std::array<unsigned char, 4 + sizeof(d.appleFile) + kAppleHeaderBytes> bytes{};
    std::memcpy(bytes.data(), "UNIR", 4);
    std::memcpy(bytes.data() + 4, d.appleFile, sizeof(d.appleFile));
    std::memcpy(bytes.data() + 4 + sizeof(d.appleFile), page, kAppleHeaderBytes);
    memorySource source{bytes.data(), bytes.size(), 0};
    cups_raster_t* raster = cupsRasterOpenIO(readMemory, &source, CUPS_RASTER_READ);
    if (raster == nullptr) {
        return false;
    }
    const bool bRead = cupsRasterReadHeader2(raster, header) != 0;
    cupsRasterClose(raster);
    return bRead;
}

void giveBytes(rasterDecoder* d, const void* bytes, std::size_t size) {
    d->output.resize(size);
    if (size > 0) {
        std::memcpy(d->output.data(), bytes, size);
    }
    d->outputPos = 0;
}

// The stream's first bytes: which format, and the uncompressed stream's
// own first bytes.
void readSync(rasterDecoder* d) {
    std::array<unsigned char, 4> sync{};
    const std::size_t got = takeBytes(d, sync.data(), sync.size());
    d->stage = rasterStage::passThrough;
    if (got == sync.size() && std::memcmp(sync.data(), "RaS2", 4) == 0) {
        giveBytes(d, "RaS3", 4);
        d->bBigEndian = true;
        d->stage = rasterStage::pageHeader;
    } else if (got == sync.size() && std::memcmp(sync.data(), "2SaR", 4) == 0) {
        giveBytes(d, "3SaR", 4);
        d->bBigEndian = false;
        d->stage = rasterStage::pageHeader;
    } else if (got == sync.size() && std::memcmp(sync.data(), "UNIR", 4) == 0) {
        const std::size_t file = takeBytes(d, d->appleFile, sizeof(d->appleFile));
        if (file == sizeof(d->appleFile) && std::memcmp(d->appleFile, "AST", 4) == 0) {
            // The pages' headers given as libcups reads them, in this
            // computer's byte order.
            const uint32_t native = CUPS_RASTER_SYNC;  // "RaS3": uncompressed
            giveBytes(d, &native, sizeof(native));
            d->bApple = true;
            d->stage = rasterStage::pageHeader;
        } else {
            // Not Apple raster after all: what came.
            giveBytes(d, sync.data(), got);
            d->output.insert(d->output.end(), d->appleFile, d->appleFile + file);
        }
    } else {
        giveBytes(d, sync.data(), got);
    }
}

void readPageHeader(rasterDecoder* d) {
    if (d->bApple) {
        std::array<unsigned char, kAppleHeaderBytes> page{};
        cups_page_header2_t header{};
        if (takeBytes(d, page.data(), page.size()) != page.size() ||
            !appleHeader(*d, page.data(), &header)) {
            d->stage = rasterStage::ended;
            return;
        }
        giveBytes(d, &header, sizeof(header));
        d->stage = startLines(d, header.cupsBitsPerColor, header.cupsBitsPerPixel,
                              header.cupsColorOrder, header.cupsBytesPerLine, header.cupsHeight,
                              header.cupsColorSpace)
                       ? rasterStage::lines
                       : rasterStage::ended;
        return;
    }
    std::array<unsigned char, kPwgHeaderBytes> header{};
    const std::size_t got = takeBytes(d, header.data(), header.size());
    giveBytes(d, header.data(), got);
    if (got != header.size()) {
        d->stage = rasterStage::ended;
        return;
    }
    const auto field = [&](std::size_t offset) {
        return headerField(header.data(), offset, d->bBigEndian);
    };
    d->stage = startLines(d, field(offsetof(cups_page_header2_t, cupsBitsPerColor)),
                          field(offsetof(cups_page_header2_t, cupsBitsPerPixel)),
                          field(offsetof(cups_page_header2_t, cupsColorOrder)),
                          field(offsetof(cups_page_header2_t, cupsBytesPerLine)),
                          field(offsetof(cups_page_header2_t, cupsHeight)),
                          field(offsetof(cups_page_header2_t, cupsColorSpace)))
                   ? rasterStage::lines
                   : rasterStage::ended;
}

// One line of the page into the output, with its repeats; false when its
// data stops before its end (the stream ends there).
bool decodeLine(rasterDecoder* d) {
    const int repeat = nextByte(d);
    if (repeat < 0) {
        return false;
    }
    d->output.resize(d->lineBytes);
    unsigned char* line = d->output.data();
    const std::size_t end = d->lineBytes;
    const std::size_t unit = d->unit;
    std::size_t pos = 0;
    while (pos < end) {
        const int run = nextByte(d);
        if (run < 0) {
            return false;
        }
        if (run == 128) {
            std::memset(line + pos, d->white, end - pos);
            pos = end;
        } else if (run > 128) {
            const std::size_t n = std::min(static_cast<std::size_t>(257 - run) * unit, end - pos);
            if (takeBytes(d, line + pos, n) != n) {
                return false;
            }
            pos += n;
        } else {
            // end - pos is a whole number of pixels, so n holds one at least.
            const std::size_t n = std::min(static_cast<std::size_t>(run + 1) * unit, end - pos);
            if (unit == 1) {
                const int pixel = nextByte(d);
                if (pixel < 0) {
                    return false;
                }
                std::memset(line + pos, pixel, n);
            } else {
                if (takeBytes(d, line + pos, unit) != unit) {
                    return false;
                }
                for (std::size_t i = unit; i < n; i += unit) {
                    std::memcpy(line + pos + i, line + pos, unit);
                }
            }
            pos += n;
        }
    }
    d->outputPos = 0;
    d->repeats = std::min(static_cast<uint32_t>(repeat), d->linesLeft - 1);
    d->linesLeft -= d->repeats + 1;
    if (d->linesLeft == 0) {
        d->stage = rasterStage::pageHeader;
    }
    return true;
}

// More output; false at the stream's end.
bool produce(rasterDecoder* d) {
    if (d->repeats > 0) {
        d->repeats--;
        d->outputPos = 0;
        return true;
    }
    switch (d->stage) {
        case rasterStage::sync:
            readSync(d);
            return true;
        case rasterStage::pageHeader:
            if (d->inputPos == d->inputEnd && !fillInput(d)) {
                d->stage = rasterStage::ended;
                return false;
            }
            readPageHeader(d);
            return true;
        case rasterStage::lines:
            if (!decodeLine(d)) {
                d->stage = rasterStage::ended;
                return false;
            }
            return true;
        case rasterStage::passThrough:
            if (d->inputPos == d->inputEnd && !fillInput(d)) {
                d->stage = rasterStage::ended;
                return false;
            }
            giveBytes(d, d->input.data() + d->inputPos, d->inputEnd - d->inputPos);
            d->inputPos = d->inputEnd;
            return true;
        case rasterStage::ended:
            break;
    }
    return false;
}

}  // namespace

void startRasterDecoder(rasterDecoder* decoder, cups_raster_iocb_t read, void* source) {
    decoder->read = read;
    decoder->source = source;
}

ssize_t readDecodedRaster(void* decoder, unsigned char* buffer, std::size_t bytes) {
    auto* d = static_cast<rasterDecoder*>(decoder);
    std::size_t given = 0;
    try {
        if (d->input.empty()) {
            d->input.resize(kRasterReadBytes);
        }
        while (given < bytes) {
            if (d->outputPos == d->output.size()) {
                if (!produce(d)) {
                    break;
                }
                continue;
            }
            const std::size_t n = std::min(bytes - given, d->output.size() - d->outputPos);
            std::memcpy(buffer + given, d->output.data() + d->outputPos, n);
            d->outputPos += n;
            given += n;
        }
    } catch (const std::bad_alloc&) {
        // No memory for a line: the stream ends here.
        d->stage = rasterStage::ended;
        d->output.clear();
        d->outputPos = 0;
        d->repeats = 0;
    }
    return static_cast<ssize_t>(given);
}
