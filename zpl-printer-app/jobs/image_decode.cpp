/*
 * Decodes a PNG or JPEG file into 8-bit grey pixels, with its resolution when the file gives one.
 * decodePng and decodeJpeg own the file and the library's structures, while readPng and readJpeg
 * do the steps that may jump out on a library error. Size and memory are checked from the header
 * before any pixels are allocated. The readers return false only after such a jump; a picture
 * refused in an orderly way returns true with the reason in the result. On any failure the image
 * is handed back empty.
 */
#include "jobs/image_decode.h"

#include <jpeglib.h>
#include <png.h>

// libjpeg's message codes (after jpeglib.h, which they need).
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The file, closed on every way out.
struct openFile {
    // Null when the open failed; the decoders test it before anything else.
    std::FILE* file;
    explicit openFile(const char* path) : file(std::fopen(path, "rb")) {}
    ~openFile() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    openFile(const openFile&) = delete;
    openFile& operator=(const openFile&) = delete;
};

imageResult failure(imageStatus status, std::string message) {
    return imageResult{status, std::move(message)};
}

imageResult checkSize(uint64_t width, uint64_t height, const imageLimits& limits,
                      const char* format) {
    // Tested first, so that an empty picture is reported as corrupt and later code can rely on at
    // least one pixel.
    if (width == 0 || height == 0) {
        return failure(imageStatus::corrupt, std::string(format) + " image without pixels");
    }
    // The sides come from 32-bit header fields and are multiplied as 64-bit values, so the product
    // cannot wrap and slip under the limit.
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels) {
        return failure(imageStatus::tooLarge,
                       std::string(format) + " image of " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels is larger than a label can use (at most " +
                           std::to_string(limits.maxSide) + " pixels a side and " +
                           std::to_string(limits.maxPixels / 1000000) + " million pixels)");
    }
    return {};
}

// A picture whose decoding needs `bytes` (`what` says what takes them):
// refused when over the budget.
imageResult checkMemory(uint64_t width, uint64_t height, uint64_t bytes, const imageLimits& limits,
                        const char* format, const std::string& what) {
    if (bytes <= limits.maxBytes) {
        return {};
    }
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    return failure(imageStatus::tooLarge,
                   std::string(format) + " image of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels needs " +
                       std::to_string((bytes + kMiB - 1) / kMiB) + " MiB to decode (" + what +
                       "); a picture may take at most " + std::to_string(limits.maxBytes / kMiB) +
                       " MiB");
}

bool allocatePixels(greyImage* image, uint32_t width, uint32_t height) {
    try {
        // One byte for each pixel, white to begin with. The width is widened before the
        // multiplication so that the product is not computed in 32 bits.
        image->pixels.assign(static_cast<std::size_t>(width) * height, 255);
    } catch (const std::bad_alloc&) {
        return false;
    }
    image->width = width;
    image->height = height;
    return true;
}

// --- PNG ---------------------------------------------------------------------

constexpr png_alloc_size_t kPngChunkBytes = png_alloc_size_t{1} << 20;
constexpr png_uint_32 kPngChunks = 1000;

// What the decoder's callbacks and the jump back share; it lives in the
// caller's frame, so nothing in it is lost when libpng jumps back.
struct pngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[200] = {};
    imageResult result;
    std::vector<uint8_t> row;
};

// Takes the place of libpng's error handler, which must not return. The text is copied into the
// state first, since readPng only reports that it failed and decodePng builds the message
// afterwards.
[[noreturn]] void pngError(png_structp png, png_const_charp text) {
    auto* state = static_cast<pngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof(state->message), "%s", text);
    png_longjmp(png, 1);
}

void pngWarning(png_structp /*png*/, png_const_charp /*text*/) {}

// White behind a pixel of `grey` with `alpha`.
uint8_t overWhite(uint32_t grey, uint32_t alpha) {
    // Adding 127, half the divisor, rounds to the nearest value: black at alpha 128 gives (0 +
    // 32385 + 127) / 255 = 127, and at alpha 255 it stays 0.
    return static_cast<uint8_t>((grey * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Reads the open PNG into `image`; on a libpng error it returns through the
// jump with state->message set. Only plain values live in this frame.
bool readPng(pngState* state, std::FILE* file, const imageLimits& limits, greyImage* image) {
    png_structp png = state->png;
    png_infop info = state->info;
    // An error in any libpng call below comes back here with a nonzero value. The jump is only
    // valid while this frame is live, so the reading has to stay inside this function.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    state->result = checkSize(width, height, limits, "PNG");
    // True means that libpng did not jump; the caller finds the refusal in state->result.
    if (state->result.status != imageStatus::ok) {
        return true;
    }
    // The transformations below bring every colour type down to 8-bit grey, with or without alpha.
    // They must be requested before png_read_update_info, which applies them to the row layout.
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // Transparency given as a single colour or in the palette becomes a real alpha channel, so
    // that the pixel loop has one case to handle for it.
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    png_set_strip_16(png);
    // Palette images have the colour bit set too, so they also pass through here after their
    // expansion to RGB. The 1 converts without a warning or error for coloured pixels, and the -1
    // values select libpng's default weights.
    if ((colourType & PNG_COLOR_MASK_COLOR) != 0) {
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    }
    // Gives 7 for an interlaced file and 1 otherwise; the buffer size and both reading paths below
    // depend on it.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_byte channels = png_get_channels(png, info);
    // One channel is grey, two are grey with alpha. The pixel loop knows only these strides.
    if (channels != 1 && channels != 2) {
        state->result = failure(imageStatus::corrupt, "PNG image in an unexpected pixel layout");
        return true;
    }
    // The grey pixels, the rows read (all of them when interlaced) and
    // libpng's own two rows of the file's pixels (at most 8 bytes each).
    const uint64_t pixels = uint64_t{width} * height;
    // An interlaced picture needs its rows all at once: 1000 x 1000 with alpha takes 2000000 bytes
    // here, against 2000 when read row by row.
    const uint64_t rows = uint64_t{width} * channels * (passes > 1 ? height : 1);
    state->result = checkMemory(width, height, pixels + rows + uint64_t{width} * 16, limits, "PNG",
                                passes > 1 ? "interlaced, read whole" : "its grey pixels");
    if (state->result.status != imageStatus::ok) {
        return true;
    }
    png_uint_32 ppmX = 0;
    png_uint_32 ppmY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &ppmX, &ppmY, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        ppmX > 0 && ppmX < 4000000) {
        // Pixels per metre to pixels per inch, rounded: 11811 * 254 + 5000 = 3004994, which gives
        // 300. The upper bound above keeps the result near 101600 at most, well within int32_t.
        image->ppi = static_cast<int32_t>((ppmX * 254ULL + 5000) / 10000);
    }
    if (!allocatePixels(image, width, height)) {
        state->result = failure(imageStatus::noMemory, "no memory for the PNG image's pixels");
        return true;
    }
    try {
        // The buffer belongs to the state in decodePng's frame, so it is freed as usual even when
        // libpng jumps out of the loops below.
        state->row.assign(static_cast<std::size_t>(width) * channels * (passes > 1 ? height : 1), 0);
    } catch (const std::bad_alloc&) {
        state->result = failure(imageStatus::noMemory, "no memory for the PNG image's rows");
        return true;
    }
    if (passes > 1) {
        // Interlaced: every pass goes over all rows, so read them whole.
        for (int pass = 0; pass < passes; pass++) {
            // Each pass fills in only its own pixels of a row, so the buffer has to keep its
            // contents from one pass to the next.
            for (png_uint_32 y = 0; y < height; y++) {
                png_read_row(png, state->row.data() + static_cast<std::size_t>(y) * width * channels,
                             nullptr);
            }
        }
    }
    for (png_uint_32 y = 0; y < height; y++) {
        const uint8_t* source = state->row.data();
        if (passes > 1) {
            source += static_cast<std::size_t>(y) * width * channels;
        } else {
            png_read_row(png, state->row.data(), nullptr);
        }
        uint8_t* target = image->pixels.data() + static_cast<std::size_t>(y) * width;
        for (png_uint_32 x = 0; x < width; x++) {
            // With alpha, a pixel is two bytes, grey and then alpha, and is laid on white, the
            // colour of an unprinted label.
            target[x] = channels == 1 ? source[x]
                                      : overWhite(source[std::size_t{2} * x], source[std::size_t{2} * x + 1]);
        }
    }
    // Reads on to the end of the file's chunks; an error there jumps back and refuses the picture
    // although its pixels are all read.
    png_read_end(png, nullptr);
    return true;
}

// --- JPEG --------------------------------------------------------------------

struct jpegState {
    // Must stay the first member: info->err points to it, and the two callbacks below cast that
    // pointer back to the whole jpegState.
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    long warnings = 0;
};

[[noreturn]] void jpegError(j_common_ptr info) {
    auto* state = reinterpret_cast<jpegState*>(info->err);
    (*info->err->format_message)(info, state->message);
    // libjpeg's error_exit must not return, so control goes back to the setjmp in readJpeg.
    std::longjmp(state->jump, 1);
}

void jpegMessage(j_common_ptr info, int level) {
    auto* state = reinterpret_cast<jpegState*>(info->err);
    // Negative levels are warnings; trace messages, at 0 and above, are dropped. decodeJpeg
    // refuses a picture for which any warning was counted.
    if (level < 0) {
        // Corrupt data, or data that ends early: libjpeg would go on with
        // made-up pixels. Keep the first such message.
        if (state->warnings++ == 0) {
            (*info->err->format_message)(info, state->message);
        }
    }
}

// Grey from the four inks of an inverted (Adobe) CMYK pixel.
uint8_t greyFromCmyk(const uint8_t* cmyk, bool bInverted) {
    uint32_t c = cmyk[0];
    uint32_t m = cmyk[1];
    uint32_t y = cmyk[2];
    uint32_t k = cmyk[3];
    // Inverted files store 255 for no ink, so the values are turned round before they are weighed.
    if (bInverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    // The coloured inks are weighed by brightness and black is added in full: 100, 100, 100 and 50
    // give 100 + 50 = 150, so grey 105. The sum can pass 255, which the next line turns into plain
    // black.
    const uint32_t ink = (c * 299 + m * 587 + y * 114 + 500) / 1000 + k;
    return static_cast<uint8_t>(ink >= 255 ? 0 : 255 - ink);
}

// The bytes libjpeg keeps to decode the picture whose header was read. A
// progressive or multi-scan file keeps every DCT coefficient of the
// picture until its last scan: 64 coefficients of 2 bytes for each block
// of 8 x 8 samples of each component, rounded up to whole rows of blocks.
// Beside them a few rows of every component, and the output row.
uint64_t jpegDecodeBytes(jpeg_decompress_struct* info) {
    uint64_t bytes = 0;
    const bool bWholeImage = info->progressive_mode != 0 || jpeg_has_multiple_scans(info) != 0;
    for (int c = 0; c < info->num_components; c++) {
        const jpeg_component_info& component = info->comp_info[c];
        // Adding the sampling factor covers the rounding up to whole MCUs. A progressive grey
        // picture of 1000 x 1000 has 125 blocks a side, counted as 126, so its coefficients come
        // to 126 * 126 * 64 * 2 = 2032128 bytes.
        const uint64_t blocksWide = uint64_t{component.width_in_blocks} +
                                    static_cast<uint64_t>(component.h_samp_factor);
        const uint64_t blocksHigh = uint64_t{component.height_in_blocks} +
                                    static_cast<uint64_t>(component.v_samp_factor);
        if (bWholeImage) {
            bytes += blocksWide * blocksHigh * DCTSIZE2 * sizeof(JCOEF);
        }
        // Sample rows: up to four iMCU rows of the component.
        bytes += blocksWide * DCTSIZE * 4 * DCTSIZE * static_cast<uint64_t>(component.v_samp_factor);
    }
    // Four bytes a pixel cover the widest output row, CMYK.
    return bytes + uint64_t{info->image_width} * 4;
}

bool readJpeg(jpeg_decompress_struct* info, jpegState* state, std::FILE* file,
              const imageLimits& limits, greyImage* image, imageResult* result,
              std::vector<uint8_t>* row) {
    // Errors raised by the libjpeg calls below land here; decodeJpeg then tells from the message
    // code what happened.
    if (setjmp(state->jump) != 0) {
        return false;
    }
    jpeg_stdio_src(info, file);
    jpeg_read_header(info, TRUE);
    *result = checkSize(info->image_width, info->image_height, limits, "JPEG");
    if (result->status != imageStatus::ok) {
        return true;
    }
    // libjpeg does not convert CMYK or YCCK to grey. Such files are decoded to CMYK and
    // greyFromCmyk does the rest; the others come out of libjpeg as grey.
    const bool bCmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = bCmyk ? JCS_CMYK : JCS_GRAYSCALE;
    // Fills in the output size without starting the decoder, so that the memory can be checked
    // before libjpeg allocates for the picture.
    jpeg_calc_output_dimensions(info);
    const uint64_t pixels = uint64_t{info->output_width} * info->output_height;
    const std::string what = std::to_string(info->num_components) +
                             (info->num_components == 1 ? " component" : " components") +
                             (info->progressive_mode != 0 ? ", progressive" : "");
    *result = checkMemory(info->image_width, info->image_height, pixels + jpegDecodeBytes(info),
                          limits, "JPEG", what);
    if (result->status != imageStatus::ok) {
        return true;
    }
    // And libjpeg itself keeps to the budget.
    info->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(limits.maxBytes, LONG_MAX));
    // Unit 1 is dots per inch and is taken as it is; other units than 1 and 2 give only an aspect
    // ratio, so the resolution stays unset.
    if (info->density_unit == 1 && info->X_density > 0) {
        image->ppi = info->X_density;
    } else if (info->density_unit == 2 && info->X_density > 0) {
        // Dots per centimetre, rounded: 118 * 254 + 50 = 30022, which gives 300.
        image->ppi = static_cast<int32_t>((info->X_density * 254 + 50) / 100);
    }
    jpeg_start_decompress(info);
    const uint32_t width = info->output_width;
    const uint32_t height = info->output_height;
    const auto components = static_cast<uint32_t>(info->output_components);
    if (!allocatePixels(image, width, height)) {
        *result = failure(imageStatus::noMemory, "no memory for the JPEG image's pixels");
        jpeg_abort_decompress(info);
        return true;
    }
    try {
        row->assign(static_cast<std::size_t>(width) * components, 0);
    } catch (const std::bad_alloc&) {
        *result = failure(imageStatus::noMemory, "no memory for the JPEG image's rows");
        jpeg_abort_decompress(info);
        return true;
    }
    while (info->output_scanline < height) {
        // Read before the call below, which advances output_scanline; afterwards it would name the
        // next row.
        const uint32_t y = info->output_scanline;
        JSAMPROW rows[1] = {row->data()};
        if (jpeg_read_scanlines(info, rows, 1) != 1) {
            break;
        }
        uint8_t* target = image->pixels.data() + static_cast<std::size_t>(y) * width;
        for (uint32_t x = 0; x < width; x++) {
            // The Adobe marker is what tells that the inks are stored inverted.
            target[x] = components == 1 ? (*row)[x]
                                        : greyFromCmyk(row->data() + 4 * static_cast<std::size_t>(x),
                                                       info->saw_Adobe_marker != 0);
        }
    }
    // The loop may have been left early. The rows not reached are still white from allocatePixels
    // and must not pass for a complete picture.
    if (info->output_scanline < height) {
        *result = failure(imageStatus::corrupt, "JPEG image ends before its last row");
        jpeg_abort_decompress(info);
        return true;
    }
    jpeg_finish_decompress(info);
    return true;
}

}  // namespace

imageResult decodePng(const char* path, const imageLimits& limits, greyImage* image) {
    *image = greyImage{};
    openFile in(path);
    if (in.file == nullptr) {
        return failure(imageStatus::unreadable, std::string("cannot open the PNG document: ") +
                                                     std::strerror(errno));
    }
    png_byte signature[8] = {};
    // Tested by hand so that a file of another kind gets a plain message before any decoder is set
    // up.
    if (std::fread(signature, 1, sizeof(signature), in.file) != sizeof(signature) ||
        png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
        return failure(imageStatus::corrupt, "not a PNG image (no PNG signature)");
    }
    pngState state;
    // The address of `state` is what png_get_error_ptr hands to pngError, so the state must
    // outlive the decoder.
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (state.png == nullptr) {
        return failure(imageStatus::noMemory, "no memory for the PNG decoder");
    }
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr) {
        png_destroy_read_struct(&state.png, nullptr, nullptr);
        return failure(imageStatus::noMemory, "no memory for the PNG decoder");
    }
    // These bytes were already read from the file; without this call libpng would look for the
    // signature in what follows it.
    png_set_sig_bytes(state.png, sizeof(signature));
    // Text and profile chunks are never used: none may take more than a
    // little memory, however they inflate.
    png_set_chunk_malloc_max(state.png, kPngChunkBytes);
    png_set_chunk_cache_max(state.png, kPngChunks);
    const bool bRead = readPng(&state, in.file, limits, image);
    // Reached after a jump as well as after a normal return, so the decoder is released on both
    // ways.
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (!bRead) {
        *image = greyImage{};
        return failure(imageStatus::corrupt, std::string("corrupt PNG image: ") + state.message);
    }
    // A refusal may come after the resolution or the pixels were set, so whatever was filled in is
    // dropped.
    if (state.result.status != imageStatus::ok) {
        *image = greyImage{};
    }
    return state.result;
}

imageResult decodeJpeg(const char* path, const imageLimits& limits, greyImage* image) {
    *image = greyImage{};
    openFile in(path);
    if (in.file == nullptr) {
        return failure(imageStatus::unreadable, std::string("cannot open the JPEG document: ") +
                                                     std::strerror(errno));
    }
    jpeg_decompress_struct info{};
    jpegState state;
    info.err = jpeg_std_error(&state.errors);
    // jpeg_std_error fills in the whole table, so the two replacements have to be set after it.
    state.errors.error_exit = jpegError;
    state.errors.emit_message = jpegMessage;
    imageResult result;
    // Kept in this frame, outside the function that is jumped back into, so that the row buffer is
    // freed normally after an error.
    std::vector<uint8_t> row;
    jpeg_create_decompress(&info);
    const bool bRead = readJpeg(&info, &state, in.file, limits, image, &result, &row);
    jpeg_destroy_decompress(&info);
    if (!bRead) {
        *image = greyImage{};
        // Running out of memory says nothing about the file's condition, so it is reported as too
        // large and not as corrupt.
        if (state.errors.msg_code == JERR_NO_BACKING_STORE || state.errors.msg_code == JERR_OUT_OF_MEMORY) {
            // libjpeg's own budget (max_memory_to_use) stopped it.
            return failure(imageStatus::tooLarge,
                           "JPEG image needs more than " + std::to_string(limits.maxBytes >> 20) +
                               " MiB to decode, the most a picture may take");
        }
        return failure(imageStatus::corrupt, std::string("corrupt JPEG image: ") + state.message);
    }
    // Decoding went to the end, but a warning means that some pixels may be made up by libjpeg;
    // the first warning's text becomes the reason.
    if (result.status == imageStatus::ok && state.warnings > 0) {
        result = failure(imageStatus::corrupt, std::string("corrupt JPEG image: ") + state.message);
    }
    if (result.status != imageStatus::ok) {
        *image = greyImage{};
    }
    return result;
}
