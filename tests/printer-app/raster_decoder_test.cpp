// The application's raster decoder against libcups's own reader: the same
// documents, compressed by libcups's writer (PWG raster and Apple raster,
// 1-, 8-, 16- and 24-bit pages, line repeats, runs, white fills), read once
// by libcups directly and once by libcups over the decoder's uncompressed
// stream, must give the same page headers and the same lines; also when
// the document stops anywhere inside, and when the source hands over a few
// bytes at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jobs/raster_decoder.h"

namespace {

struct bytesSource {
    const std::vector<unsigned char>* data;
    std::size_t end;    // bytes given at most (a cut document)
    std::size_t chunk;  // bytes a read gives at most
    std::size_t pos;
};

ssize_t readSource(void* context, unsigned char* buffer, std::size_t bytes) {
    auto* source = static_cast<bytesSource*>(context);
    const std::size_t n = std::min({bytes, source->chunk, source->end - source->pos});
    if (n > 0) {
        std::memcpy(buffer, source->data->data() + source->pos, n);
        source->pos += n;
    }
    return static_cast<ssize_t>(n);
}

ssize_t appendBytes(void* context, unsigned char* buffer, std::size_t bytes) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), buffer, buffer + bytes);
    return static_cast<ssize_t>(bytes);
}

struct pageKind {
    cups_cspace_t space;
    unsigned bitsPerColor;
    unsigned colours;
};

// Lines with long runs, line repeats and noise, so that every kind of run
// is written.
std::vector<unsigned char> pageLines(unsigned height, unsigned lineBytes,
                                     std::mt19937* random) {
    std::vector<unsigned char> lines(std::size_t{lineBytes} * height, 0xFF);
    for (unsigned y = 0; y < height; y++) {
        unsigned char* line = lines.data() + std::size_t{y} * lineBytes;
        switch (y % 6) {
            case 0:  // white
                break;
            case 1:  // the line before
            case 2:
                std::memcpy(line, line - lineBytes, lineBytes);
                break;
            case 3:  // noise
                for (unsigned i = 0; i < lineBytes; i++) {
                    line[i] = static_cast<unsigned char>((*random)());
                }
                break;
            default:  // runs of random lengths
                for (unsigned i = 0; i < lineBytes;) {
                    const unsigned n = std::min(lineBytes - i, 1 + static_cast<unsigned>((*random)() % 300U));
                    std::memset(line + i, static_cast<int>((*random)() % 4U * 85U), n);
                    i += n;
                }
                break;
        }
    }
    return lines;
}

std::vector<unsigned char> writeDocument(cups_mode_t mode, const std::vector<pageKind>& kinds) {
    std::vector<unsigned char> out;
    cups_raster_t* raster = cupsRasterOpenIO(appendBytes, &out, mode);
    std::mt19937 random(7);
    unsigned page = 0;
    for (const pageKind& kind : kinds) {
        cups_page_header2_t header{};
        const unsigned width = 203 + 50 * page;
        const unsigned height = 97 + 13 * page;
        const char* type = kind.colours == 3          ? "srgb_8"
                           : kind.bitsPerColor == 1   ? "black_1"
                           : kind.bitsPerColor == 16  ? "sgray_16"
                                                      : "sgray_8";
        pwg_media_t* size = pwgMediaForPWG("oe_2x1-label_2x1in");
        EXPECT_NE(cupsRasterInitPWGHeader(&header, size, type, 203, 203, "one-sided", nullptr), 0);
        header.cupsWidth = width;
        header.cupsHeight = height;
        header.cupsBytesPerLine = (width * header.cupsBitsPerPixel + 7) / 8;
        header.cupsInteger[0] = static_cast<unsigned>(kinds.size());
        EXPECT_EQ(header.cupsColorSpace, kind.space);
        EXPECT_NE(cupsRasterWriteHeader2(raster, &header), 0U);
        std::vector<unsigned char> lines = pageLines(height, header.cupsBytesPerLine, &random);
        EXPECT_EQ(cupsRasterWritePixels(raster, lines.data(), static_cast<unsigned>(lines.size())),
                  lines.size());
        page++;
    }
    cupsRasterClose(raster);
    return out;
}

// What a reader gives: each page's header bytes and its lines, up to the
// first line it cannot read.
std::vector<unsigned char> readAll(cups_raster_t* raster) {
    std::vector<unsigned char> seen;
    cups_page_header2_t header{};
    while (raster != nullptr && cupsRasterReadHeader2(raster, &header) != 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
        seen.insert(seen.end(), bytes, bytes + sizeof(header));
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        unsigned y = 0;
        for (; y < header.cupsHeight; y++) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                break;
            }
            seen.insert(seen.end(), line.begin(), line.end());
        }
        if (y < header.cupsHeight) {
            break;
        }
    }
    if (raster != nullptr) {
        cupsRasterClose(raster);
    }
    return seen;
}

std::vector<unsigned char> readByLibcups(const std::vector<unsigned char>& document, std::size_t end) {
    bytesSource source{&document, end, document.size(), 0};
    return readAll(cupsRasterOpenIO(readSource, &source, CUPS_RASTER_READ));
}

std::vector<unsigned char> readDecoded(const std::vector<unsigned char>& document, std::size_t end,
                                       std::size_t chunk) {
    bytesSource source{&document, end, chunk, 0};
    rasterDecoder decoder;
    startRasterDecoder(&decoder, readSource, &source);
    return readAll(cupsRasterOpenIO(readDecodedRaster, &decoder, CUPS_RASTER_READ));
}

const std::vector<pageKind> kPages{
    {CUPS_CSPACE_SW, 8, 1},  {CUPS_CSPACE_K, 1, 1}, {CUPS_CSPACE_SRGB, 8, 3},
    {CUPS_CSPACE_SW, 16, 1}, {CUPS_CSPACE_SW, 8, 1},
};

struct documentCase {
    const char* name;
    cups_mode_t mode;
    std::vector<pageKind> pages;
};

std::vector<documentCase> documentCases() {
    // Apple raster has no 1-bit black pages: its 1-bit pages are grey.
    return {{"pwg", CUPS_RASTER_WRITE_PWG, kPages},
            {"apple", CUPS_RASTER_WRITE_APPLE,
             {{CUPS_CSPACE_SW, 8, 1}, {CUPS_CSPACE_SRGB, 8, 3}, {CUPS_CSPACE_SW, 8, 1}}}};
}

TEST(RasterDecoder, WholeDocumentsReadAsLibcupsReadsThem) {
    for (const documentCase& c : documentCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> document = writeDocument(c.mode, c.pages);
        const std::vector<unsigned char> expected = readByLibcups(document, document.size());
        ASSERT_GT(expected.size(), document.size()) << "the pages are compressed";
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                        kRasterReadBytes * 2}) {
            SCOPED_TRACE(chunk);
            EXPECT_TRUE(readDecoded(document, document.size(), chunk) == expected);
        }
    }
}

TEST(RasterDecoder, CutDocumentsGiveTheLinesLibcupsGives) {
    for (const documentCase& c : documentCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> document = writeDocument(c.mode, c.pages);
        // Every cut in the headers and the first lines, then cuts through
        // the rest of the document.
        for (std::size_t end = 0; end < document.size();
             end += end < 4096 ? 1 : 1 + document.size() / 997) {
            const std::vector<unsigned char> expected = readByLibcups(document, end);
            if (readDecoded(document, end, 1000) != expected) {
                ADD_FAILURE() << "cut after " << end << " of " << document.size() << " bytes";
                break;
            }
        }
    }
}

// Lines libcups's writer never writes: the rest of a line white (in a
// colour space where white is 0xFF and in one where it is 0), runs past
// the line's end, and line repeats past the page's end.
std::vector<unsigned char> handWrittenDocument(cups_mode_t mode) {
    std::vector<unsigned char> out;
    cups_raster_t* raster = cupsRasterOpenIO(appendBytes, &out, mode);
    const auto page = [&](const char* type, const std::vector<unsigned char>& lines) {
        cups_page_header2_t header{};
        EXPECT_NE(cupsRasterInitPWGHeader(&header, pwgMediaForPWG("oe_2x1-label_2x1in"), type, 203,
                                          203, "one-sided", nullptr),
                  0);
        header.cupsWidth = 10;
        header.cupsHeight = 4;
        header.cupsBytesPerLine = 10 * header.cupsBitsPerPixel / 8;
        EXPECT_NE(cupsRasterWriteHeader2(raster, &header), 0U);
        // The header is written as it is given; the lines go after it.
        out.insert(out.end(), lines.begin(), lines.end());
    };
    page("sgray_8", {0x00, 0x80,                                      // white
                     0x00, 0x02, 0x33, 0x80,                          // 3 dots, then white
                     0x00, 0xFE, 0x01, 0x02, 0x03, 0x7F, 0x44,        // a run past the end
                     0x09, 0x09, 0x77});                              // repeated past the page
    page("black_8", {0x01, 0x01, 0x20, 0x80,                          // 2 lines: 2 dots, then 0
                     0x00, 0x80,                                      // all 0
                     0x00, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});  // a literal past the end
    cupsRasterClose(raster);
    return out;
}

TEST(RasterDecoder, LinesTheWriterNeverWritesReadAsLibcupsReadsThem) {
    for (const cups_mode_t mode : {CUPS_RASTER_WRITE_PWG, CUPS_RASTER_WRITE_APPLE}) {
        SCOPED_TRACE(mode);
        const std::vector<unsigned char> document = handWrittenDocument(mode);
        const std::vector<unsigned char> expected = readByLibcups(document, document.size());
        ASSERT_GT(expected.size(), sizeof(cups_page_header2_t));
        EXPECT_TRUE(readDecoded(document, document.size(), 3) == expected);
    }
}

TEST(RasterDecoder, OtherStreamsGoThroughAsTheyCame) {
    const std::vector<std::string> streams{"", "Ra", "RaSt and more", "UNIRAST",
                                           std::string("UNIRASX") + std::string(4, '\0') + "\x01",
                                           std::string(70000, 'x')};
    for (const std::string& text : streams) {
        const std::vector<unsigned char> document(text.begin(), text.end());
        bytesSource source{&document, document.size(), 5, 0};
        rasterDecoder decoder;
        startRasterDecoder(&decoder, readSource, &source);
        std::vector<unsigned char> out(document.size() + 16);
        std::size_t got = 0;
        for (ssize_t n = 1; n > 0; got += static_cast<std::size_t>(n)) {
            n = readDecodedRaster(&decoder, out.data() + got, std::min<std::size_t>(3, out.size() - got));
        }
        out.resize(got);
        EXPECT_TRUE(out == document) << text.substr(0, 16);
    }
}

}  // namespace
