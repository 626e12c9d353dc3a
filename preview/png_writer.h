// Writing a label picture as a PNG file, or into memory: 1-bit grey, black
// dots on white, with the printer's resolution in the file (pHYs).
#ifndef PREVIEW_PNG_WRITER_H
#define PREVIEW_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "label_render.h"

namespace zplpreview {

// Writes `picture` to `path` at `dpi` dots per inch. On failure returns false
// with the reason in `error`; a partly written file is removed.
bool writePng(const std::string& path, const bitmap& picture, unsigned dpi, std::string* error);

// The same PNG into `png` (replacing what it held).
bool encodePng(const bitmap& picture, unsigned dpi, std::vector<uint8_t>* png, std::string* error);

}  // namespace zplpreview

#endif  // PREVIEW_PNG_WRITER_H
