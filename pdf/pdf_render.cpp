#include "pdf_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <utility>

namespace pdfrender {

namespace {

constexpr double kPointsPerInch = 72.0;

openResult failure(status s, const std::string& detail = {}) {
    openResult r;
    r.result = s;
    r.message = statusText(s);
    if (!detail.empty()) {
        r.message += " (" + detail + ")";
    }
    return r;
}

std::string count(std::size_t value, const char* unit, std::size_t most) {
    return std::to_string(value) + " " + unit + ", at most " + std::to_string(most);
}

// Opens the bytes (which poppler takes over) and checks what the document
// allows and holds.
openResult openBytes(poppler::byte_array bytes, const limits& lim) {
    if (bytes.size() > lim.maxDocumentBytes || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return failure(status::documentTooLarge, count(bytes.size(), "bytes", lim.maxDocumentBytes));
    }
    if (bytes.empty()) {
        return failure(status::notPdf, "no data");
    }
    std::unique_ptr<poppler::document> pdf(poppler::document::load_from_data(&bytes));
    if (!pdf) {
        return failure(status::notPdf);
    }
    if (pdf->is_locked()) {
        return failure(status::needsPassword);
    }
    if (!pdf->has_permission(poppler::perm_print)) {
        return failure(status::printingNotAllowed);
    }
    const int pages = pdf->pages();
    if (pages <= 0) {
        return failure(status::noPages);
    }
    if (pages > lim.maxPages) {
        return failure(status::tooManyPages,
                       count(static_cast<std::size_t>(pages), "pages",
                             static_cast<std::size_t>(std::max(lim.maxPages, 0))));
    }
    openResult r;
    r.message = statusText(status::ok);
    r.doc = std::make_unique<document>(std::move(pdf));
    return r;
}

// Reads at most `most` + 1 bytes of the file, so that a larger one shows.
bool readBounded(int fd, std::size_t most, poppler::byte_array& out) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        out.reserve(std::min(static_cast<std::size_t>(st.st_size), most) + 1);
    }
    constexpr std::size_t kChunk = std::size_t{64} * 1024;
    while (out.size() <= most) {
        const std::size_t want = std::min(kChunk, most + 1 - out.size());
        const std::size_t had = out.size();
        out.resize(had + want);
        const ssize_t got = read(fd, out.data() + had, want);
        if (got < 0 && errno == EINTR) {
            out.resize(had);
            continue;
        }
        if (got < 0) {
            return false;
        }
        out.resize(had + static_cast<std::size_t>(got));
        if (got == 0) {
            break;
        }
    }
    return true;
}

bool turnsSideways(poppler::page::orientation_enum o) {
    return o == poppler::page::landscape || o == poppler::page::seascape;
}

bool sideways(rotation turn) {
    return turn == rotation::ccw90 || turn == rotation::cw90;
}

poppler::rotation_enum popplerRotation(rotation turn) {
    // poppler turns clockwise.
    switch (turn) {
        case rotation::ccw90:
            return poppler::rotate_270;
        case rotation::halfTurn:
            return poppler::rotate_180;
        case rotation::cw90:
            return poppler::rotate_90;
        default:
            return poppler::rotate_0;
    }
}

// A page of the other orientation than the label's is turned.
rotation chooseTurn(rotation asked, double width, double height, uint32_t labelWidth,
                    uint32_t labelLength) {
    if (asked != rotation::automatic) {
        return asked;
    }
    if (width == height || labelWidth == labelLength) {
        return rotation::none;
    }
    return (width > height) != (labelWidth > labelLength) ? rotation::ccw90 : rotation::none;
}

// Where the page lies: the resolution it is drawn at and the label's
// top-left corner in the drawn page's dots (negative: a white margin).
struct placement {
    double resolution = 0;
    long x = 0;
    long y = 0;
};

placement place(double width, double height, const renderRequest& req) {
    const double dpi = req.dpi;
    const double across = req.widthDots * kPointsPerInch / (width * dpi);
    const double along = req.lengthDots * kPointsPerInch / (height * dpi);
    double scale = 1.0;
    if (req.mode == scaling::fit) {
        scale = std::min(across, along);
    } else if (req.mode == scaling::fill) {
        scale = std::max(across, along);
    }
    placement p;
    p.resolution = dpi * scale;
    const double drawnWidth = width * p.resolution / kPointsPerInch;
    const double drawnHeight = height * p.resolution / kPointsPerInch;
    // To the nearest dot; an exact half dot rounds down (toward the page's
    // top-left corner), which is where CUPS puts it too.
    p.x = static_cast<long>(std::ceil((drawnWidth - req.widthDots) / 2 - 0.5));
    p.y = static_cast<long>(std::ceil((drawnHeight - req.lengthDots) / 2 - 0.5));
    return p;
}

const char* checkLabel(const renderRequest& req, const limits& lim) {
    if (req.dpi < lim.minDpi || req.dpi > lim.maxDpi) {
        return "resolution";
    }
    if (req.widthDots == 0 || req.lengthDots == 0 || req.widthDots > lim.maxLabelDots ||
        req.lengthDots > lim.maxLabelDots || req.widthDots > INT_MAX || req.lengthDots > INT_MAX) {
        return "label size";
    }
    if (uint64_t{req.widthDots} * req.lengthDots > lim.maxLabelPixels) {
        return "label area";
    }
    return nullptr;
}

std::string dotsText(const renderRequest& req) {
    return std::to_string(req.widthDots) + " x " + std::to_string(req.lengthDots) + " dots at " +
           std::to_string(req.dpi) + " dpi";
}

// A page checked and placed: what poppler is asked for.
struct preparedPage {
    std::unique_ptr<poppler::page> page;
    rotation turn = rotation::none;
    placement at;
};

// Checks the request and the page and places the page on the label.
bandResult preparePage(const document& doc, const renderRequest& request, const limits& lim,
                       preparedPage& out) {
    bandResult r;
    if (const char* what = checkLabel(request, lim)) {
        r.result = status::badLabel;
        r.message = std::string(statusText(r.result)) + " (" + what + ": " + dotsText(request) + ")";
        return r;
    }
    double width = 0;
    double height = 0;
    if (!doc.pageSize(request.page, width, height)) {
        r.result = status::noSuchPage;
        r.message = std::string(statusText(r.result)) + " (page " + std::to_string(request.page) +
                    " of " + std::to_string(doc.pageCount()) + ")";
        return r;
    }
    // NaN fails the first test too.
    if (!(width >= lim.minPagePoints && height >= lim.minPagePoints)) {
        r.result = status::emptyPage;
    } else if (width > lim.maxPagePoints || height > lim.maxPagePoints) {
        r.result = status::pageTooLarge;
    }
    if (r.result != status::ok) {
        r.message = statusText(r.result);
        return r;
    }
    out.turn = chooseTurn(request.turn, width, height, request.widthDots, request.lengthDots);
    if (sideways(out.turn)) {
        std::swap(width, height);
    }
    out.at = place(width, height, request);
    if (!std::isfinite(out.at.resolution) || out.at.resolution <= 0 ||
        std::labs(out.at.x) > INT_MAX / 2 || std::labs(out.at.y) > INT_MAX / 2) {
        r.result = status::renderFailed;
        r.message = std::string(statusText(r.result)) + " (placement)";
        return r;
    }
    out.page.reset(doc.pdf().create_page(request.page - 1));
    if (!out.page) {
        r.result = status::renderFailed;
        r.message = statusText(r.result);
    }
    return r;
}

// Whether poppler's picture is the band asked for.
bool isBand(const poppler::image& img, uint32_t width, uint32_t rows) {
    return img.is_valid() && img.format() == poppler::image::format_gray8 &&
           img.width() == static_cast<int>(width) && img.height() == static_cast<int>(rows) &&
           img.bytes_per_row() >= static_cast<int>(width);
}

// Copies each band into the whole picture.
bool copyBand(void* context, const grayBand& band) {
    auto* image = static_cast<grayImage*>(context);
    for (uint32_t row = 0; row < band.rows; ++row) {
        std::memcpy(image->pixels.data() + (std::size_t{band.top} + row) * image->width,
                    band.pixels + row * band.stride, band.width);
    }
    return true;
}

}  // namespace

const char* statusText(status s) {
    switch (s) {
        case status::ok:
            return "ok";
        case status::unreadableFile:
            return "the document cannot be read";
        case status::documentTooLarge:
            return "the document is too large";
        case status::notPdf:
            return "the document is not a PDF or is damaged";
        case status::needsPassword:
            return "the document is encrypted and needs a password";
        case status::printingNotAllowed:
            return "the document does not allow printing";
        case status::noPages:
            return "the document has no pages";
        case status::tooManyPages:
            return "the document has too many pages";
        case status::noSuchPage:
            return "the document has no such page";
        case status::emptyPage:
            return "the page has no size";
        case status::pageTooLarge:
            return "the page is larger than any page can be";
        case status::badLabel:
            return "the label size or resolution is out of range";
        case status::renderFailed:
            return "the page could not be rendered";
        case status::stopped:
            return "the page was stopped";
    }
    return "unknown status";
}

document::document(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {}

document::~document() = default;

std::string document::title() const {
    const poppler::byte_array utf8 = doc_->info_key("Title").to_utf8();
    return {utf8.begin(), utf8.end()};
}

int document::pageCount() const {
    return doc_->pages();
}

bool document::pageSize(int page, double& width, double& height) const {
    if (page < 1 || page > pageCount()) {
        return false;
    }
    const std::unique_ptr<poppler::page> p(doc_->create_page(page - 1));
    if (!p) {
        return false;
    }
    const poppler::rectf box = p->page_rect(poppler::crop_box);
    width = box.width();
    height = box.height();
    if (turnsSideways(p->orientation())) {
        std::swap(width, height);
    }
    return true;
}

openResult openDocument(std::span<const uint8_t> data, const limits& lim) {
    if (data.size() > lim.maxDocumentBytes) {
        return failure(status::documentTooLarge, count(data.size(), "bytes", lim.maxDocumentBytes));
    }
    return openBytes(poppler::byte_array(data.begin(), data.end()), lim);
}

openResult openDocumentFile(const std::string& path, const limits& lim) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failure(status::unreadableFile, std::strerror(errno));
    }
    openResult r = openDocumentDescriptor(fd, lim);
    close(fd);
    return r;
}

openResult openDocumentDescriptor(int fd, const limits& lim) {
    poppler::byte_array bytes;
    if (!readBounded(fd, lim.maxDocumentBytes, bytes)) {
        return failure(status::unreadableFile, std::strerror(errno));
    }
    return openBytes(std::move(bytes), lim);
}

bandResult renderPageBands(const document& doc, const renderRequest& request, uint32_t bandRows,
                           bandSink sink, void* context, const limits& lim) {
    preparedPage prepared;
    bandResult result = preparePage(doc, request, lim, prepared);
    if (result.result != status::ok) {
        return result;
    }
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hints(request.antialias ? poppler::page_renderer::antialiasing |
                                                      poppler::page_renderer::text_antialiasing
                                                : 0u);
    const uint32_t step = std::clamp<uint32_t>(bandRows, 1, request.lengthDots);
    for (uint32_t top = 0; top < request.lengthDots; top += step) {
        const uint32_t rows = std::min(step, request.lengthDots - top);
        const poppler::image img = renderer.render_page(
            prepared.page.get(), prepared.at.resolution, prepared.at.resolution,
            static_cast<int>(prepared.at.x), static_cast<int>(prepared.at.y + top),
            static_cast<int>(request.widthDots), static_cast<int>(rows),
            popplerRotation(prepared.turn));
        if (!isBand(img, request.widthDots, rows)) {
            result.result = status::renderFailed;
            result.message = std::string(statusText(result.result)) + " (" + dotsText(request) + ")";
            return result;
        }
        grayBand band;
        band.pixels = reinterpret_cast<const uint8_t*>(img.const_data());
        band.stride = static_cast<std::size_t>(img.bytes_per_row());
        band.width = request.widthDots;
        band.top = top;
        band.rows = rows;
        if (!sink(context, band)) {
            result.result = status::stopped;
            result.message = statusText(result.result);
            return result;
        }
    }
    result.message = statusText(status::ok);
    return result;
}

renderResult renderPage(const document& doc, const renderRequest& request, const limits& lim) {
    renderResult result;
    if (checkLabel(request, lim) == nullptr) {
        result.image.width = request.widthDots;
        result.image.height = request.lengthDots;
        result.image.pixels.resize(std::size_t{request.widthDots} * request.lengthDots);
    }
    // One band: the whole page in one picture, as poppler draws it.
    const bandResult drawn =
        renderPageBands(doc, request, request.lengthDots, copyBand, &result.image, lim);
    result.result = drawn.result;
    result.message = drawn.message;
    if (drawn.result != status::ok) {
        result.image = grayImage{};
    }
    return result;
}

uint32_t bandRowsFor(uint32_t widthDots, uint32_t lengthDots, std::size_t maxBandBytes) {
    const std::size_t rows = maxBandBytes / std::max<std::size_t>(widthDots, 1);
    return static_cast<uint32_t>(std::clamp<std::size_t>(rows, 1, std::max<uint32_t>(lengthDots, 1)));
}

}  // namespace pdfrender
