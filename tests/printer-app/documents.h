// Documents for the printer application's tests, written through libcups,
// libpng and libjpeg: PWG raster and URF, PNG and JPEG pictures, and the
// pictures' bits as a label prints them.
#ifndef TESTS_PRINTER_APP_DOCUMENTS_H
#define TESTS_PRINTER_APP_DOCUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace apptest {

// A picture of one bit per dot, 1 = printed, rows of (width + 7) / 8 bytes,
// most significant bit leftmost, pad bits 0.
struct bitPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;

    std::size_t rowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    bool dot(uint32_t x, uint32_t y) const {
        return ((bits[y * rowBytes() + x / 8] >> (7 - x % 8)) & 1) != 0;
    }
};

// A picture whose dots differ from row to row and with `seed`: bars, blocks
// and noise, the kinds of detail a label has.
bitPicture patternPicture(uint32_t width, uint32_t height, uint32_t seed);

// A picture of random dots, half of them printed: as large a printer stream
// as a label of its size can give.
bitPicture noisePicture(uint32_t width, uint32_t height, uint32_t seed);

// The picture as 8-bit grey: 0 where printed, 255 elsewhere.
std::vector<uint8_t> greyOf(const bitPicture& picture);

// The kinds the printer takes, and two it does not (16-bit grey, RGB).
enum class rasterKind { black1, sgray8, black8, sgray16, srgb8 };

// One raster page: the picture at `dpi`, in `kind`; `lines` rows written
// when not all.
struct rasterPage {
    bitPicture picture;
    rasterKind kind = rasterKind::black1;
    int dpi = 203;
    int lines = -1;
};

// Writes the pages as PWG raster (or URF, image/urf, with `bUrf`).
void writeRaster(const std::string& path, const std::vector<rasterPage>& pages,
                 bool bUrf = false);

// PNG pictures: grey (8 bits, or `bitDepth` 1), optionally with an alpha
// channel (`alpha` per pixel), interlaced, at `ppi` (0: no pHYs chunk).
struct pngOptions {
    int ppi = 203;
    int bitDepth = 8;
    bool bInterlaced = false;
    std::vector<uint8_t> alpha;
    bool bPalette = false;  // the grey as an 8-bit palette image
    bool bRgb16 = false;    // the grey as 16-bit RGB
};
void writePng(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& grey, const pngOptions& options = {});

// A JPEG picture of the grey (or, with `bCmyk`, of the grey as black ink
// only, in Adobe's inverted CMYK), at quality `quality`, progressive with
// `bProgressive`.
void writeJpeg(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& grey, int quality = 95, bool bCmyk = false,
               bool bProgressive = false);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A PNG picture read as 8-bit grey (libpng's simplified reader); 0 x 0 when
// it cannot be read.
struct greyPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> grey;
    bool operator==(const greyPicture&) const = default;
};
greyPicture readGreyPng(const void* png, std::size_t size);

}  // namespace apptest

#endif  // TESTS_PRINTER_APP_DOCUMENTS_H
