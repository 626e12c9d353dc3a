// PDF pages rendered for a label: open a document from memory, a file or a
// descriptor within limits, and render one page at the printer's resolution
// onto a label of W x L dots as 8-bit gray (0 black .. 255 white): whole, as
// a picture the caller owns, or in bands of rows handed to the caller one
// after the other, so that a long label never needs its whole gray picture.
// Making it 1 bit per dot is the caller's business (the PDF renderer
// program, render_program.h).
//
// Placement on the label, the page always centred:
//   fit   the whole page, as large as fits, aspect kept (the default);
//   fill  as large as covers the whole label, aspect kept, the overhang cut;
//   none  the page at its own size at the printer's resolution, what does
//         not fit cut off evenly on both sides (as CUPS places a page with
//         print-scaling=none, so a page of the label's size lands exactly).
// Margins around a page smaller than the label are white. A page whose
// orientation differs from the label's (landscape on a portrait label) is
// turned 90 degrees counter-clockwise first, as CUPS does, unless the
// request asks for a rotation of its own.
//
// Antialiasing is off by default. Vector edges then come out pure black or
// white: a 50% threshold gives the same dots either way (measured on text,
// hairlines and bars at 203 dpi), but with it off an error-diffused page
// keeps its barcodes' edges clean instead of dithering their gray fringes;
// images keep their grays regardless. Bars whose edges lie on dot
// boundaries keep their exact widths.
//
// Limits: the document's size and page count are checked when it is
// opened, the page's size and the label's dots before anything is
// rendered; the picture is never larger than the label. What poppler spends
// inside a page (time, memory for its images) is its own: the printer
// application runs it in a process of its own, under limits.
//
// Bands: each band is drawn by poppler on its own (the whole page content
// is read again for each), at the same resolution and offset as the whole
// page, so the bands put together are the whole page dot for dot.
#ifndef PDF_PDF_RENDER_H
#define PDF_PDF_RENDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "label_sizes.h"

namespace poppler {
class document;
}

namespace pdfrender {

struct limits {
    std::size_t maxDocumentBytes = std::size_t{256} << 20;
    int maxPages = 10000;
    uint32_t maxLabelDots = zplmedia::kMaxLabelDots;  // label width and length each
    // 8.5 in wide at 600 dpi, the longest label.
    uint64_t maxLabelPixels = uint64_t{5100} * zplmedia::kMaxLabelDots;
    uint32_t minDpi = 72;
    uint32_t maxDpi = 2400;
    double minPagePoints = 1.0;      // a page side shorter than 1/72 in has no size
    double maxPagePoints = 14400.0;  // 200 in: the largest page a PDF can state
};

enum class status {
    ok,
    unreadableFile,       // the file cannot be opened or read
    documentTooLarge,     // more bytes than limits::maxDocumentBytes
    notPdf,               // not a PDF, or too damaged to open
    needsPassword,        // encrypted, and opening it needs a password
    printingNotAllowed,   // the document's permissions forbid printing
    noPages,              // the document has no page
    tooManyPages,         // more pages than limits::maxPages
    noSuchPage,           // the page number is outside 1 .. pageCount()
    emptyPage,            // a side shorter than limits::minPagePoints
    pageTooLarge,         // a side longer than limits::maxPagePoints
    badLabel,             // label dots or resolution outside the limits
    renderFailed,         // poppler gave no picture of the expected size
    stopped,              // the caller's band sink stopped the page
};

// The status in words, for a job message ("the document is encrypted and
// needs a password").
const char* statusText(status s);

class document {
   public:
    explicit document(std::unique_ptr<poppler::document> doc);
    ~document();
    document(const document&) = delete;
    document& operator=(const document&) = delete;

    int pageCount() const;
    // The page's size in points as it is shown (its own rotation applied);
    // false for a page number outside 1 .. pageCount().
    bool pageSize(int page, double& width, double& height) const;

    // The document's title (its information dictionary's), UTF-8; empty
    // when it has none.
    std::string title() const;

    const poppler::document& pdf() const { return *doc_; }

   private:
    std::unique_ptr<poppler::document> doc_;
};

struct openResult {
    status result = status::ok;
    std::string message;  // statusText() and what was found ("12000 pages, at most 10000")
    std::unique_ptr<document> doc;  // set when result is ok
};

openResult openDocument(std::span<const uint8_t> data, const limits& lim = {});
// Reads the file (at most limits::maxDocumentBytes of it) and opens that.
openResult openDocumentFile(const std::string& path, const limits& lim = {});
// Reads the descriptor to its end (at most limits::maxDocumentBytes) and
// opens that; the descriptor stays open.
openResult openDocumentDescriptor(int fd, const limits& lim = {});

enum class scaling { fit, fill, none };

// The turn applied to the page before it is placed. The printer
// application's orientation-requested maps portrait to none, landscape to
// ccw90, reverse-landscape to cw90, reverse-portrait to halfTurn, and
// none (no preference) to automatic.
enum class rotation { automatic, none, ccw90, halfTurn, cw90 };

struct renderRequest {
    int page = 1;  // 1 .. pageCount()
    uint32_t dpi = 203;
    uint32_t widthDots = 0;   // across the print head
    uint32_t lengthDots = 0;  // along the feed
    scaling mode = scaling::fit;
    rotation turn = rotation::automatic;
    bool antialias = false;
};

// Row-major, `width` bytes per row, 0 black .. 255 white.
struct grayImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

struct renderResult {
    status result = status::ok;
    std::string message;
    grayImage image;  // widthDots x lengthDots when result is ok
};

renderResult renderPage(const document& doc, const renderRequest& request,
                        const limits& lim = {});

// Rows `top` .. `top` + `rows` - 1 of the page, `width` gray bytes each,
// row r at pixels + r * stride. Valid only inside the sink's call.
struct grayBand {
    const uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    uint32_t width = 0;
    uint32_t top = 0;
    uint32_t rows = 0;
};

// Takes a band; false stops the page (status::stopped).
using bandSink = bool (*)(void* context, const grayBand& band);

struct bandResult {
    status result = status::ok;
    std::string message;
};

// Renders the page in bands of `bandRows` rows (the last one shorter), top
// to bottom, each handed to `sink` before the next is drawn.
bandResult renderPageBands(const document& doc, const renderRequest& request, uint32_t bandRows,
                           bandSink sink, void* context, const limits& lim = {});

// The rows of a band of a label `widthDots` wide whose gray takes at most
// `maxBandBytes` (at least one row, at most `lengthDots`).
uint32_t bandRowsFor(uint32_t widthDots, uint32_t lengthDots, std::size_t maxBandBytes);

}  // namespace pdfrender

#endif
