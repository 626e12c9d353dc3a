// Helpers for the PDF rendering tests: small PDFs written from the file
// format's rules (objects, a page tree, a cross-reference table with each
// object's byte offset), and pictures thresholded to dots (files and
// programs through the support library: files.h, process.h).
#ifndef TESTS_PDF_PDF_TEST_SUPPORT_H
#define TESTS_PDF_PDF_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_render.h"

namespace pdftest {

// One page: its media box ("0 0 288 432"), /Rotate, and its content stream
// in PDF operators ("0 g 0 0 144 216 re f").
struct pdfPage {
    std::string mediaBox = "0 0 288 432";
    int rotate = 0;
    std::string content;
};

// With a title, the document has an information dictionary that gives it.
std::string makePdf(const std::vector<pdfPage>& pages, const std::string& title = {});

std::vector<uint8_t> bytesOf(const std::string& text);

// Dots after a plain threshold at 50%: 1 where the gray is below 128.
struct dots {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> black;
    bool at(long x, long y) const {
        return x >= 0 && y >= 0 && x < static_cast<long>(width) && y < static_cast<long>(height) &&
               black[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] != 0;
    }
};

dots threshold(const pdfrender::grayImage& img);

// The smallest box holding every black dot: [left, right) x [top, bottom);
// all zero when there is none.
struct box {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
};
box blackBox(const dots& d);
std::size_t blackCount(const dots& d);

}  // namespace pdftest

#endif
