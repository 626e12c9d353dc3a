/*
 * Writes complete small PDF files as strings and measures the pictures that come back from
 * rendering such files. makePdf builds all object bodies first and lays them out afterwards,
 * because the cross-reference table needs the byte offset at which each one lands. For pictures,
 * threshold turns gray into one byte per dot, and blackBox and blackCount work on that result.
 * Nothing is shared between calls.
 */
#include "pdf_test_support.h"

#include <algorithm>
#include <cstdio>

namespace pdftest {

std::string makePdf(const std::vector<pdfPage>& pages, const std::string& title) {
    // Objects: 1 catalog, 2 page tree, then a page and its content for each page.
    std::vector<std::string> objects;
    objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 3 + 2i and its content 4 + 2i, so the second page is 5 and 6. The loop that
    // adds the objects must keep this order.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const pdfPage& p = pages[i];
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + p.mediaBox + "] /Rotate " +
                          std::to_string(p.rotate) + " /Resources << >> /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" +
                          p.content + "\nendstream");
    }
    const std::size_t info = objects.size() + 1;
    if (!title.empty()) {
        objects.push_back("<< /Title (" + title + ") >>");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is added, so the offset points at the object's number.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        // An entry must be exactly 20 bytes long, which is why a blank stands before the line end.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R" + (title.empty() ? std::string() : " /Info " + std::to_string(info) + " 0 R") +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

dots threshold(const pdfrender::grayImage& img) {
    dots d;
    d.width = img.width;
    d.height = img.height;
    d.black.resize(img.pixels.size());
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        d.black[i] = img.pixels[i] < 128 ? 1 : 0;
    }
    return d;
}

box blackBox(const dots& d) {
    // Starts inside out, so the first black dot sets all four edges: a lone dot at (3, 5) gives 3,
    // 5, 4, 6.
    box b{static_cast<long>(d.width), static_cast<long>(d.height), 0, 0};
    bool any = false;
    for (long y = 0; y < static_cast<long>(d.height); ++y) {
        for (long x = 0; x < static_cast<long>(d.width); ++x) {
            if (d.at(x, y)) {
                any = true;
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
        }
    }
    return any ? b : box{};
}

std::size_t blackCount(const dots& d) {
    std::size_t n = 0;
    for (uint8_t v : d.black) {
        // Adding the values counts the dots because threshold stores only 0 and 1.
        n += v;
    }
    return n;
}

}  // namespace pdftest
