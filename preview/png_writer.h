// Writing a label picture as a PNG file: 1-bit grey, black dots on white,
// with the printer's resolution in the file (pHYs).
#ifndef PREVIEW_PNG_WRITER_H
#define PREVIEW_PNG_WRITER_H

#include <string>

#include "label_render.h"

namespace zplpreview {

// Writes `picture` to `path` at `dpi` dots per inch. On failure returns false
// with the reason in `error`; a partly written file is removed.
bool writePng(const std::string& path, const bitmap& picture, unsigned dpi, std::string* error);

}  // namespace zplpreview

#endif  // PREVIEW_PNG_WRITER_H
