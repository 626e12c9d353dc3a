/*
 * Makes repeatable test pictures, stores them as raster, PNG or JPEG files, and reads PNG data
 * back as grey for comparison. Generated pictures hold one bit per dot. writeRaster takes them in
 * that form and derives its grey through greyOf, while writePng and writeJpeg expect the grey
 * itself, width * height bytes with 0 as black. No state is kept between calls. The writers check
 * their opens with fatal gtest assertions, which mark the test failed but only return from the
 * writer, so the caller runs on unless it checks.
 */
#include "documents.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace apptest {

// Layers a three-dot frame, vertical bars in the second quarter of the height and noise in the
// lower half. With height 40 the bars fill rows 11 to 19 and the noise starts at row 20. The same
// size and seed give the same picture.
bitPicture patternPicture(uint32_t width, uint32_t height, uint32_t seed) {
    bitPicture p;
    p.width = width;
    p.height = height;
    p.bits.assign(p.rowBytes() * height, 0);
    std::mt19937 random(seed);
    auto set = [&p](uint32_t x, uint32_t y) {
        // Dot 10 lands in byte 1 under mask 0x20. Since x stays below width, the pad bits keep the
        // 0 they were assigned.
        p.bits[y * p.rowBytes() + x / 8] = static_cast<uint8_t>(p.bits[y * p.rowBytes() + x / 8] | (0x80 >> (x % 8)));
    };
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // Adding 3 on the left, rather than subtracting it from width, keeps the unsigned
            // arithmetic from wrapping on pictures narrower than three dots.
            const bool bFrame = x < 3 || y < 3 || x + 3 >= width || y + 3 >= height;
            // Bars are three dots wide with gaps of three; each step of the seed moves them one
            // dot to the left.
            const bool bBars = y > height / 4 && y < height / 2 && ((x + seed) / 3) % 2 == 0;
            // The row test comes first, so the generator is drawn from only in the lower half,
            // once per dot even under the frame. Reordering the conditions would change the noise
            // a seed gives.
            const bool bNoise = y >= height / 2 && (random() & 3) == 0;
            if (bFrame || bBars || bNoise) {
                set(x, y);
            }
        }
    }
    return p;
}

bitPicture noisePicture(uint32_t width, uint32_t height, uint32_t seed) {
    bitPicture p;
    p.width = width;
    p.height = height;
    p.bits.assign(p.rowBytes() * height, 0);
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; y++) {
        for (std::size_t i = 0; i < p.rowBytes(); i++) {
            p.bits[y * p.rowBytes() + i] = static_cast<uint8_t>(random() & 0xFF);
        }
        // Clears the pad bits that the random byte filled. For width 13 the mask is 0xF8, keeping
        // five dots. A width that divides by 8 must skip this, as a shift by 8 would leave a mask
        // of 0 and wipe eight real dots.
        if ((width & 7U) != 0) {
            p.bits[y * p.rowBytes() + p.rowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7U)));
        }
    }
    return p;
}

std::vector<uint8_t> greyOf(const bitPicture& picture) {
    std::vector<uint8_t> grey(static_cast<std::size_t>(picture.width) * picture.height, 255);
    for (uint32_t y = 0; y < picture.height; y++) {
        for (uint32_t x = 0; x < picture.width; x++) {
            if (picture.dot(x, y)) {
                grey[static_cast<std::size_t>(y) * picture.width + x] = 0;
            }
        }
    }
    return grey;
}

void writeRaster(const std::string& path, const std::vector<rasterPage>& pages, bool bUrf) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    cups_raster_t* raster = cupsRasterOpen(fd, bUrf ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
    ASSERT_NE(raster, nullptr);
    for (const rasterPage& page : pages) {
        const bitPicture& p = page.picture;
        cups_page_header2_t header;
        // libcups looks media up in hundredths of a millimetre: 812 dots at 203 dpi give 10160, or
        // 101.6 mm. The dpi must not be 0.
        pwg_media_t* media = pwgMediaForSize(static_cast<int>(p.width * 2540 / static_cast<uint32_t>(page.dpi)),
                                             static_cast<int>(p.height * 2540 / static_cast<uint32_t>(page.dpi)));
        const char* type = page.kind == rasterKind::black1    ? "black_1"
                           : page.kind == rasterKind::sgray8  ? "sgray_8"
                           : page.kind == rasterKind::sgray16 ? "sgray_16"
                           : page.kind == rasterKind::srgb8   ? "srgb_8"
                                                              : "black_8";
        ASSERT_NE(cupsRasterInitPWGHeader(&header, media, type, page.dpi, page.dpi, "one-sided", nullptr), 0);
        // The picture's own size replaces the one derived from the media, because the conversion
        // rounds down: 100 dots at 203 dpi become 1251 hundredths, which is slightly less than 100
        // dots again.
        header.cupsWidth = p.width;
        header.cupsHeight = p.height;
        header.cupsBytesPerLine = page.kind == rasterKind::black1    ? static_cast<unsigned>(p.rowBytes())
                                  : page.kind == rasterKind::sgray16 ? 2 * p.width
                                  : page.kind == rasterKind::srgb8   ? 3 * p.width
                                                                     : p.width;
        if (bUrf) {
            header.cupsInteger[0] = static_cast<unsigned>(pages.size());
        }
        ASSERT_NE(cupsRasterWriteHeader2(raster, &header), 0U);
        const std::vector<uint8_t> grey = greyOf(p);
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        // A negative count writes the whole picture. A smaller count cuts the page short while its
        // header still announces the full height; a count above the height would read past the
        // picture.
        const uint32_t lines = page.lines < 0 ? p.height : static_cast<uint32_t>(page.lines);
        for (uint32_t y = 0; y < lines; y++) {
            for (uint32_t i = 0; i < header.cupsBytesPerLine; i++) {
                // Indexes the grey only for kinds with one byte per dot; for the others i counts
                // bytes, not dots.
                const std::size_t at = static_cast<std::size_t>(y) * p.width + i;
                switch (page.kind) {
                    case rasterKind::black1:
                        line[i] = p.bits[y * p.rowBytes() + i];
                        break;
                    case rasterKind::sgray8:
                        line[i] = grey[at];
                        break;
                    case rasterKind::sgray16:
                    case rasterKind::srgb8:
                        line[i] = 0x80;  // never printed: the bytes need not be the picture's
                        break;
                    case rasterKind::black8:
                        // This kind counts ink, not light, so grey 0 becomes 255.
                        line[i] = static_cast<uint8_t>(255 - grey[at]);
                        break;
                }
            }
            cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine);
        }
    }
    // Closing the stream leaves the descriptor open, so it is closed separately and afterwards.
    cupsRasterClose(raster);
    close(fd);
}

void writePng(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& grey, const pngOptions& options) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    const bool bAlpha = !options.alpha.empty();
    int colour = bAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    int depth = options.bitDepth;
    if (options.bPalette) {
        colour = PNG_COLOR_TYPE_PALETTE;
        depth = 8;
    } else if (options.bRgb16) {
        colour = PNG_COLOR_TYPE_RGB;
        depth = 16;
    }
    png_set_IHDR(png, info, width, height, depth, colour,
                 options.bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options.bPalette) {
        std::vector<png_color> palette(256);
        // Entry i is grey i, so the grey values can be written unchanged as palette indices.
        for (int i = 0; i < 256; i++) {
            palette[static_cast<std::size_t>(i)] = png_color{static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
        }
        png_set_PLTE(png, info, palette.data(), 256);
    }
    if (options.ppi > 0) {
        // pHYs counts pixels per metre: 203 ppi gives 2030000 / 254 = 7992, rounded down.
        const auto ppm = static_cast<png_uint_32>(options.ppi * 10000 / 254);
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // The rows below hold one byte per pixel even at depth 1; libpng packs them into bits.
    if (depth < 8) {
        png_set_packing(png);
    }
    // Adam7 takes seven passes. Every pass is handed all the full rows, and libpng picks the
    // pixels that belong to it.
    const int passes = options.bInterlaced ? png_set_interlace_handling(png) : 1;
    const std::size_t channels = options.bRgb16 ? 6 : bAlpha ? 2 : 1;
    std::vector<uint8_t> row(width * channels);
    for (int pass = 0; pass < passes; pass++) {
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const uint8_t g = grey[static_cast<std::size_t>(y) * width + x];
                if (options.bRgb16) {
                    for (std::size_t c = 0; c < 6; c++) {
                        // Both bytes of a 16-bit sample get the same value, so 255 becomes 65535
                        // and full white stays full white.
                        row[x * 6 + c] = g;
                    }
                } else if (bAlpha) {
                    row[x * 2] = g;
                    row[x * 2 + 1] = options.alpha[static_cast<std::size_t>(y) * width + x];
                } else {
                    row[x] = depth == 1 ? static_cast<uint8_t>(g >= 128 ? 1 : 0) : g;
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void writeJpeg(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& grey, int quality, bool bCmyk, bool bProgressive) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = bCmyk ? 4 : 1;
    info.in_color_space = bCmyk ? JCS_CMYK : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set before; quality, density and
    // progression come after, or they would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Unit 1 is dots per inch. The density travels in the JFIF header, which libjpeg's defaults
    // write for grey but not for CMYK.
    info.density_unit = 1;
    info.X_density = 203;
    info.Y_density = 203;
    if (bCmyk) {
        info.write_Adobe_marker = TRUE;
    }
    if (bProgressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(width * (bCmyk ? 4U : 1U));
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t g = grey[static_cast<std::size_t>(y) * width + x];
            if (bCmyk) {
                // Inverted, as Adobe's files carry CMYK: 255 is no ink.
                row[x * 4] = 255;
                row[x * 4 + 1] = 255;
                row[x * 4 + 2] = 255;
                // Grey 0 is thus full black ink and 255 bare paper.
                row[x * 4 + 3] = g;
            } else {
                row[x] = g;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing writes out the last buffered bytes, so it must precede fclose.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Gives an empty string for a file that cannot be opened, the same as for an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

greyPicture readGreyPng(const void* png, std::size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    greyPicture picture;
    if (png_image_begin_read_from_memory(&image, png, size) == 0) {
        return picture;
    }
    // The format must be chosen before the size is taken, since PNG_IMAGE_SIZE depends on it: one
    // byte per pixel here.
    image.format = PNG_FORMAT_GRAY;
    picture.grey.resize(PNG_IMAGE_SIZE(image));
    // With no background given, transparent pixels are blended onto the buffer, whose zeros make
    // them black. The size is set only on success, so judge a failed read by width and height, not
    // by grey, which is already sized.
    if (png_image_finish_read(&image, nullptr, picture.grey.data(), 0, nullptr) != 0) {
        picture.width = image.width;
        picture.height = image.height;
    }
    return picture;
}

}  // namespace apptest
