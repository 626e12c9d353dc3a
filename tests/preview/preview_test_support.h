// Helpers for the preview tests: running the built zplpreview (through the
// support library's process.h), reading the PNG pictures it writes (with
// libpng, independently of the tool's writer), and monochrome pictures built
// from raster lines.
#ifndef TESTS_PREVIEW_PREVIEW_TEST_SUPPORT_H
#define TESTS_PREVIEW_PREVIEW_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace previewtest {

// A picture with one byte per dot: 1 printed (black), 0 blank.
struct dots {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> v;

    uint8_t at(uint32_t x, uint32_t y) const { return v[static_cast<std::size_t>(y) * width + x]; }
    uint8_t& at(uint32_t x, uint32_t y) { return v[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const dots&) const = default;
};

dots blank(uint32_t width, uint32_t height);
// `lines` of packed bits (most significant bit leftmost, 1 = printed),
// cropped to width x height.
dots fromLines(const std::vector<std::string>& lines, uint32_t width, uint32_t height);
// Rows as text: '#' printed, '.' blank.
dots fromText(const std::vector<std::string>& rows);

// What the printer does to a whole label.
dots inverted(const dots& d);
dots mirrored(const dots& d);
dots rotated180(const dots& d);
dots movedDown(const dots& d, int rows);

// A readable account of where two pictures differ (empty when equal).
std::string difference(const dots& expected, const dots& actual);

struct png {
    bool ok = false;
    std::string error;
    dots picture;
    int bitDepth = 0;
    int colorType = -1;
    uint32_t pixelsPerMetreX = 0;
    uint32_t pixelsPerMetreY = 0;
};
png readPng(const std::string& path);

// The built zplpreview.
extern const char* const kPreviewPath;
// Runs the built zplpreview with `args`, standard input from `stdinPath`
// (/dev/null when empty), and collects its output.
testsupport::programResult preview(const std::vector<std::string>& args,
                                   const std::string& stdinPath = "");

// The files of `dir` whose names start with "label-", sorted by name.
std::vector<std::string> labelFiles(const std::string& dir);

}  // namespace previewtest

#endif  // TESTS_PREVIEW_PREVIEW_TEST_SUPPORT_H
