/*
 * Encodes a bitmap as a 1-bit grey PNG with libpng. Both entry points refuse an empty picture and
 * then share writeRows(), which knows its destination only as an opaque pointer and two callbacks:
 * a FILE for writePng(), a byte vector for encodePng(). Errors in libpng or in a callback jump
 * back into writeRows(), which frees libpng's structures and returns a message. The entry points
 * then remove the file or clear the vector, so no partial picture is left as a result.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zplpreview {

namespace {

void writeToFile(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    // png_error() does not return: a short write, as on a full disk, ends the encoding at once.
    if (std::fwrite(data, 1, length, file) != length) {
        png_error(png, "write failed");
    }
}

void flushFile(png_structp png) {
    std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png)));
}

void writeToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// Needed although it is empty: given a null flush function, libpng falls back on its own, which
// would treat the vector as a FILE.
void flushNothing(png_structp /*png*/) {}

// libpng reports fatal errors by longjmp: the part that can jump holds no
// object with a destructor.
bool writeRows(const bitmap& picture, unsigned dpi, void* io, png_rw_ptr write, png_flush_ptr flush,
               const char** message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        *message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *message = "out of memory";
        return false;
    }
    // Set once both structures exist, so that the jump can free them together.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *message = "the PNG library failed";
        return false;
    }
    png_set_write_fn(png, io, write, flush);
    png_set_IHDR(png, info, picture.width, picture.height, 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores dots per metre and an inch is 0.0254 m: 203 dpi gives 7992.13, stored as 7992.
    const auto perMetre = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // In a grey PNG of one bit 0 is black; in the picture 1 is a printed dot.
    png_set_invert_mono(png);
    for (uint32_t y = 0; y < picture.height; y++) {
        png_write_row(png, picture.bits.data() + static_cast<std::size_t>(y) * picture.stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool pictureWritable(const bitmap& picture, std::string* error) {
    if (picture.width == 0 || picture.height == 0) {
        *error = "an empty picture cannot be written";
        return false;
    }
    return true;
}

}  // namespace

bool writePng(const std::string& path, const bitmap& picture, unsigned dpi, std::string* error) {
    if (!pictureWritable(picture, error)) {
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    const char* message = nullptr;
    bool ok = writeRows(picture, dpi, file, writeToFile, flushFile, &message);
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        ok = false;
        message = std::strerror(errno);
    }
    // fclose() stands on the left so that it runs after an earlier failure too; `&& ok` then keeps
    // the first message.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        message = std::strerror(errno);
    }
    if (!ok) {
        std::remove(path.c_str());
        *error = message;
    }
    return ok;
}

bool encodePng(const bitmap& picture, unsigned dpi, std::vector<uint8_t>* png, std::string* error) {
    png->clear();
    if (!pictureWritable(picture, error)) {
        return false;
    }
    const char* message = nullptr;
    if (!writeRows(picture, dpi, png, writeToMemory, flushNothing, &message)) {
        png->clear();
        *error = message;
        return false;
    }
    return true;
}

}  // namespace zplpreview
