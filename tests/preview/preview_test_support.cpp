/*
 * Builds, transforms and compares pictures held as one byte per dot, and turns PNG files into the
 * same form so that expected and actual output can be compared directly. Expected pictures come
 * from packed raster lines or text rows, then pass through transforms that return new pictures and
 * leave their input alone. Actual ones come from running the preview program, listing the label
 * files in a directory and decoding each through libpng. Both sides meet in a comparison that
 * returns an empty string on a match.
 */
#include "preview_test_support.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace previewtest {

dots blank(uint32_t width, uint32_t height) {
    dots d;
    d.width = width;
    d.height = height;
    // Widening before the multiplication keeps the product from wrapping at 32 bits.
    d.v.assign(static_cast<std::size_t>(width) * height, 0);
    return d;
}

// Lines that are missing or too short leave their dots blank, and surplus bytes or lines are
// dropped. Dot x = 10 is read from byte 1, shifted right by 7 - 2 = 5.
dots fromLines(const std::vector<std::string>& lines, uint32_t width, uint32_t height) {
    dots d = blank(width, height);
    for (uint32_t y = 0; y < height && y < lines.size(); y++) {
        for (uint32_t x = 0; x < width && x / 8 < lines[y].size(); x++) {
            d.at(x, y) = (static_cast<uint8_t>(lines[y][x / 8]) >> (7 - x % 8)) & 1;
        }
    }
    return d;
}

// The first row sets the width, so every later row must be at least as long. Any character other
// than '#' counts as blank.
dots fromText(const std::vector<std::string>& rows) {
    dots d = blank(rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size()),
                   static_cast<uint32_t>(rows.size()));
    for (uint32_t y = 0; y < d.height; y++) {
        for (uint32_t x = 0; x < d.width; x++) {
            d.at(x, y) = rows[y][x] == '#' ? 1 : 0;
        }
    }
    return d;
}

dots inverted(const dots& d) {
    dots out = d;
    for (uint8_t& v : out.v) {
        // Flipping the low bit swaps printed and blank only because dots hold just 0 or 1.
        v ^= 1;
    }
    return out;
}

dots mirrored(const dots& d) {
    dots out = blank(d.width, d.height);
    for (uint32_t y = 0; y < d.height; y++) {
        for (uint32_t x = 0; x < d.width; x++) {
            out.at(d.width - 1 - x, y) = d.at(x, y);
        }
    }
    return out;
}

dots rotated180(const dots& d) {
    dots out = blank(d.width, d.height);
    for (uint32_t y = 0; y < d.height; y++) {
        for (uint32_t x = 0; x < d.width; x++) {
            out.at(d.width - 1 - x, d.height - 1 - y) = d.at(x, y);
        }
    }
    return out;
}

// A negative count moves the picture up. With height 5 and rows = 2, output rows 0 and 1 stay
// blank, row 2 takes source row 0, and source rows 3 and 4 are lost.
dots movedDown(const dots& d, int rows) {
    dots out = blank(d.width, d.height);
    for (uint32_t y = 0; y < d.height; y++) {
        // Signed arithmetic lets a source row above the picture show up as negative instead of
        // wrapping.
        const long from = static_cast<long>(y) - rows;
        if (from < 0 || from >= static_cast<long>(d.height)) {
            continue;
        }
        for (uint32_t x = 0; x < d.width; x++) {
            out.at(x, y) = d.at(x, static_cast<uint32_t>(from));
        }
    }
    return out;
}

std::string difference(const dots& expected, const dots& actual) {
    std::ostringstream out;
    // Sizes must agree first, since the loops below index both pictures with the expected bounds.
    if (expected.width != actual.width || expected.height != actual.height) {
        out << "size " << actual.width << " x " << actual.height << ", expected " << expected.width
            << " x " << expected.height;
        return out.str();
    }
    std::size_t count = 0;
    for (uint32_t y = 0; y < expected.height; y++) {
        for (uint32_t x = 0; x < expected.width; x++) {
            if (expected.at(x, y) != actual.at(x, y)) {
                if (count++ == 0) {
                    out << "first difference at x " << x << ", y " << y << "; ";
                }
            }
        }
    }
    if (count == 0) {
        return "";
    }
    out << count << " dots differ";
    return out.str();
}

namespace {

// libpng reports fatal errors by longjmp: nothing here has a destructor.
bool readRows(std::FILE* file, png* result, const char** message) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p != nullptr ? png_create_info_struct(p) : nullptr;
    if (info == nullptr) {
        // Reached when either allocation failed; libpng accepts a null read struct here.
        png_destroy_read_struct(&p, nullptr, nullptr);
        *message = "out of memory";
        return false;
    }
    // A libpng error in any later call returns here with a nonzero value. Both pointers were set
    // before this point and do not change afterwards, so they are still valid to free.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        *message = "not a readable PNG";
        return false;
    }
    png_init_io(p, file);
    // With no transformations the rows keep their packed bits, which the unpacking below relies
    // on.
    png_read_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
    result->bitDepth = png_get_bit_depth(p, info);
    result->colorType = png_get_color_type(p, info);
    png_uint_32 resX = 0;
    png_uint_32 resY = 0;
    int unit = 0;
    // Without a pHYs chunk in metres, both resolutions stay 0.
    if (png_get_pHYs(p, info, &resX, &resY, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        result->pixelsPerMetreX = resX;
        result->pixelsPerMetreY = resY;
    }
    const png_uint_32 w = png_get_image_width(p, info);
    const png_uint_32 h = png_get_image_height(p, info);
    png_bytepp rows = png_get_rows(p, info);
    if (result->bitDepth == 1 && result->colorType == PNG_COLOR_TYPE_GRAY && rows != nullptr) {
        result->picture.width = w;
        result->picture.height = h;
        result->picture.v.assign(static_cast<std::size_t>(w) * h, 0);
        for (png_uint_32 y = 0; y < h; y++) {
            for (png_uint_32 x = 0; x < w; x++) {
                // In a 1-bit grey PNG, 0 is black: a printed dot.
                const int bit = (rows[y][x / 8] >> (7 - x % 8)) & 1;
                result->picture.v[static_cast<std::size_t>(y) * w + x] = bit == 0 ? 1 : 0;
            }
        }
    }
    // The rows belong to the info struct, so they are freed only after the dots have been copied
    // out.
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

}  // namespace

png readPng(const std::string& path) {
    png result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        result.error = "cannot open " + path;
        return result;
    }
    const char* message = nullptr;
    result.ok = readRows(file, &result, &message);
    // Errors inside libpng end within readRows, so the file is closed on success and failure
    // alike.
    std::fclose(file);
    if (!result.ok) {
        result.error = message;
    } else if (result.bitDepth != 1 || result.colorType != PNG_COLOR_TYPE_GRAY) {
        // A PNG that decodes but has another format is rejected with an empty picture, while its
        // depth and colour type stay filled in.
        result.ok = false;
        result.error = "not a 1-bit grey PNG";
    }
    return result;
}

const char* const kPreviewPath = ZPLPREVIEW_PATH;

testsupport::programResult preview(const std::vector<std::string>& args,
                                   const std::string& stdinPath) {
    // The program's own path goes first, as argument zero.
    std::vector<std::string> argv{kPreviewPath};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::programOptions o;
    if (!stdinPath.empty()) {
        o.input = testsupport::inputFrom::file;
        o.inputPath = stdinPath;
    }
    return testsupport::run(argv, o);
}

std::vector<std::string> labelFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("label-", 0) == 0) {
            names.push_back(name);
        }
    }
    // In print order: by the number of the first label a picture shows.
    auto first = [](const std::string& name) {
        // Skips the six characters of "label-" and stops at the first non-digit, so
        // "label-10-12.png" gives 10 and sorts after "label-9.png", which plain name order would
        // reverse.
        return std::strtoul(name.c_str() + 6, nullptr, 10);
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return first(a) < first(b); });
    return names;
}

}  // namespace previewtest
