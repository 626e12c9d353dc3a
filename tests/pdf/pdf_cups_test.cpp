// The renderer against CUPS's own rendering of the same PDFs: cupsfilter
// with the project's 203 dpi PPD renders each page to the raster our filter
// reads (1 bit, ghostscript inside), and our 8-bit page after a plain 50%
// threshold must give the same label, save for dots at the edges of glyphs
// and lines, where the two rasterisers round differently (ghostscript
// paints every dot a shape touches, poppler those whose centre it covers):
// every dot that differs lies within 2 dots of an edge of CUPS's label,
// nearly all within 1, and they are well under half of the edge dots. A
// page placed a whole dot off, or scaled a little wrong, fails the first
// two.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "pdf_render.h"
#include "cups_chain.h"
#include "files.h"
#include "pdf_test_support.h"
#include "process.h"
#include "raster_pages.h"

namespace {

const std::string kDocs = ZPL_PDF_TEST_DOCS;

// Runs cupsfilter to `raster`, its messages to `log`; false when it does not
// finish within two minutes (it is killed) or fails.
bool runCupsfilter(const std::vector<std::string>& options, const std::string& conf,
                   const std::string& pdf, const std::string& raster, const std::string& log) {
    testsupport::programOptions o;
    o.outPath = raster;
    o.errPath = log;
    const testsupport::programResult r = testsupport::run(
        testsupport::cupsfilterCommand(ZPL_CUPSFILTER, conf, std::string(ZPL_PPD_DIR) + "/zpl203.ppd",
                                       "application/vnd.cups-raster", options, pdf),
        o, std::chrono::minutes(2));
    return r.status == 0;
}

// The first page of a 1-bit raster file, 1 = black.
pdftest::dots readRaster(const std::string& path) {
    pdftest::dots d;
    const testsupport::rasterFile file = testsupport::readRasterFile(path);
    if (file.pages.empty()) return d;
    const testsupport::rasterFilePage& page = file.pages[0];
    const cups_page_header2_t& h = page.header;
    if (h.cupsBitsPerPixel != 1 || h.cupsColorSpace != CUPS_CSPACE_K ||
        page.lines.size() != h.cupsHeight) {
        return d;
    }
    d.width = h.cupsWidth;
    d.height = h.cupsHeight;
    d.black.assign(std::size_t{d.width} * d.height, 0);
    for (uint32_t y = 0; y < d.height; ++y) {
        const std::string& line = page.lines[y];
        for (uint32_t x = 0; x < d.width && x / 8 < line.size(); ++x) {
            d.black[std::size_t{y} * d.width + x] = (static_cast<uint8_t>(line[x / 8]) >> (7 - x % 8)) & 1;
        }
    }
    return d;
}

// How far (0, 1, 2 or more: 3) from dot (x, y) the nearest dot of colour
// `black` lies in `d`.
int distanceTo(const pdftest::dots& d, long x, long y, bool black) {
    for (int r = 0; r <= 2; ++r) {
        for (long dy = -r; dy <= r; ++dy) {
            for (long dx = -r; dx <= r; ++dx) {
                if (d.at(x + dx, y + dy) == black) return r;
            }
        }
    }
    return 3;
}

// Within this many dots of the label's border, what the border cuts off
// moves with the page's placement, which CUPS makes to a fraction of a dot
// and the renderer to a whole dot: a stroke there may show in one label and
// not in the other.
constexpr long kBorder = 3;

bool nearBorder(const pdftest::dots& d, long x, long y) {
    return x < kBorder || y < kBorder || x >= static_cast<long>(d.width) - kBorder ||
           y >= static_cast<long>(d.height) - kBorder;
}

struct comparison {
    std::size_t differing = 0;
    // Differing dots (away from the border) more than 1 dot from an edge of
    // CUPS's label, and more than 2.
    std::size_t beyondOne = 0;
    std::size_t beyondTwo = 0;
    std::size_t edges = 0;      // dots of CUPS's label next to the other colour
};

comparison compare(const pdftest::dots& ours, const pdftest::dots& cups) {
    comparison c;
    for (long y = 0; y < static_cast<long>(cups.height); ++y) {
        for (long x = 0; x < static_cast<long>(cups.width); ++x) {
            const bool v = cups.at(x, y);
            if (cups.at(x - 1, y) != v || cups.at(x + 1, y) != v || cups.at(x, y - 1) != v ||
                cups.at(x, y + 1) != v) {
                ++c.edges;
            }
            if (ours.at(x, y) == v) continue;
            ++c.differing;
            if (nearBorder(cups, x, y)) continue;
            const int distance = distanceTo(cups, x, y, ours.at(x, y));
            c.beyondOne += distance > 1 ? 1 : 0;
            c.beyondTwo += distance > 2 ? 1 : 0;
        }
    }
    return c;
}

struct cupsCase {
    const char* name;
    const char* pdf;
    std::vector<std::string> options;  // besides the page size
    pdfrender::scaling mode;
};

void PrintTo(const cupsCase& c, std::ostream* os) {
    *os << c.name;
}

class PdfAgainstCups : public ::testing::TestWithParam<cupsCase> {};

TEST_P(PdfAgainstCups, SameLabelSaveForEdgeDots) {
    const cupsCase& c = GetParam();
    const std::filesystem::path dir = std::filesystem::path(ZPL_PDF_TEST_WORK) / c.name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string conf = (dir / "cups-files.conf").string();
    testsupport::writeFile(conf,
                           testsupport::cupsFilesConf(ZPL_CUPS_SERVERBIN, dir.string(), ZPL_CUPS_DATADIR));
    const std::string pdf = kDocs + "/" + c.pdf;
    const std::string raster = (dir / "page.ras").string();
    const std::string log = (dir / "cupsfilter.log").string();
    std::vector<std::string> options = c.options;
    options.emplace_back("PageSize=w288h432");
    ASSERT_TRUE(runCupsfilter(options, conf, pdf, raster, log)) << "see " << log;
    const pdftest::dots cups = readRaster(raster);
    ASSERT_EQ(cups.width, 812u);
    ASSERT_EQ(cups.height, 1218u);

    const pdfrender::openResult o = pdfrender::openDocumentFile(pdf);
    ASSERT_EQ(o.result, pdfrender::status::ok) << o.message;
    pdfrender::renderRequest req;
    req.widthDots = 812;
    req.lengthDots = 1218;
    req.mode = c.mode;
    const pdfrender::renderResult r = pdfrender::renderPage(*o.doc, req);
    ASSERT_EQ(r.result, pdfrender::status::ok) << r.message;
    const pdftest::dots ours = pdftest::threshold(r.image);

    const comparison cmp = compare(ours, cups);
    const double edges = static_cast<double>(cmp.edges);
    EXPECT_GT(pdftest::blackCount(cups), 10000u);
    EXPECT_EQ(cmp.beyondTwo, 0u);
    EXPECT_LE(static_cast<double>(cmp.beyondOne), 0.005 * edges);
    EXPECT_LE(static_cast<double>(cmp.differing), 0.4 * edges);
    std::printf("%s: %zu dots differ, %zu of them beyond 1 dot of an edge; %zu edge dots\n", c.name,
                cmp.differing, cmp.beyondOne, cmp.edges);
    if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfAgainstCups,
    ::testing::Values(cupsCase{"label_size", "label.pdf", {}, pdfrender::scaling::fit},
                      cupsCase{"letter_fitted", "letter.pdf", {"fit-to-page"},
                               pdfrender::scaling::fit},
                      cupsCase{"letter_filled", "letter.pdf", {"print-scaling=fill"},
                               pdfrender::scaling::fill},
                      cupsCase{"letter_unscaled", "letter.pdf", {"print-scaling=none"},
                               pdfrender::scaling::none},
                      cupsCase{"landscape_turned", "landscape.pdf", {"fit-to-page"},
                               pdfrender::scaling::fit}),
    [](const ::testing::TestParamInfo<cupsCase>& p) { return std::string(p.param.name); });

}  // namespace
