// The PDF renderer on pages whose dots follow from their geometry: a page of
// the label's size lands dot for dot, other pages are fitted, filled or
// placed at their own size, centred, turned when their orientation differs
// from the label's; bars on dot boundaries keep their widths; and every kind
// of bad document, page or label gives its own error.
#include "pdf_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "pdf_test_support.h"

namespace {

using pdfrender::grayImage;
using pdfrender::limits;
using pdfrender::openDocument;
using pdfrender::openDocumentFile;
using pdfrender::openResult;
using pdfrender::renderPage;
using pdfrender::renderRequest;
using pdfrender::renderResult;
using pdfrender::rotation;
using pdfrender::scaling;
using pdfrender::status;
using pdftest::box;
using pdftest::makePdf;
using pdftest::pdfPage;

// Set by the build. The tests read bars.pdf, label.pdf, encrypted.pdf and no-printing.pdf from
// this folder; the other pages are built in memory by makePdf.
const std::string kDocs = ZPL_PDF_TEST_DOCS;

// 4 x 6 in at 203 dpi: 812 x 1218 dots exactly.
renderRequest label4x6(scaling mode = scaling::fit) {
    // The dpi, page, turn and antialias fields keep their defaults. The dot counts worked out in
    // the tests below hold only while the default dpi is 203.
    renderRequest r;
    r.widthDots = 812;
    r.lengthDots = 1218;
    r.mode = mode;
    return r;
}

// Uses EXPECT because gtest's ASSERT macros cannot return a value. On failure the result can be
// null, so callers test it before use. The explicit move is needed since o.doc is a member of a
// local, not a local itself, and a unique_ptr cannot be copied.
std::unique_ptr<pdfrender::document> open(const std::string& pdf) {
    openResult o = openDocument(pdftest::bytesOf(pdf));
    EXPECT_EQ(o.result, status::ok) << o.message;
    return std::move(o.doc);
}

// Also checks that the image has the label's size whatever the page's size. If the document did
// not open, it returns empty dots, whose blackBox is all zero, so the caller's comparison fails
// instead of dereferencing null.
pdftest::dots renderDots(const std::string& pdf, const renderRequest& req) {
    const auto doc = open(pdf);
    if (!doc) return {};
    const renderResult r = renderPage(*doc, req);
    EXPECT_EQ(r.result, status::ok) << r.message;
    EXPECT_EQ(r.image.width, req.widthDots);
    EXPECT_EQ(r.image.height, req.lengthDots);
    // The width is widened before multiplying, so the product is computed in size_t and not in 32
    // bits.
    EXPECT_EQ(r.image.pixels.size(), std::size_t{req.widthDots} * req.lengthDots);
    return pdftest::threshold(r.image);
}

// For edges that fall on whole dots, with no tolerance. The right and bottom edges are exclusive,
// as in blackBox.
void expectBox(const box& b, long left, long top, long right, long bottom) {
    EXPECT_EQ(b.left, left);
    EXPECT_EQ(b.top, top);
    EXPECT_EQ(b.right, right);
    EXPECT_EQ(b.bottom, bottom);
}

// An edge at a fraction of a dot may round either way.
void expectNear(const box& b, double left, double top, double right, double bottom) {
    // With a tolerance of 1.0, an edge expected at 83.6 is accepted at 83 or 84 and at no other
    // whole dot.
    EXPECT_NEAR(static_cast<double>(b.left), left, 1.0);
    EXPECT_NEAR(static_cast<double>(b.top), top, 1.0);
    EXPECT_NEAR(static_cast<double>(b.right), right, 1.0);
    EXPECT_NEAR(static_cast<double>(b.bottom), bottom, 1.0);
}

// A black rectangle in points from the page's bottom-left corner.
std::string rect(double x, double y, double w, double h) {
    char text[128];
    // The operators set the fill gray to 0, add the rectangle to the path and fill it. PDF's y
    // axis points up while the image's rows run down, so a rectangle at y = 0 shows up at the
    // label's last rows.
    std::snprintf(text, sizeof text, "0 g %g %g %g %g re f", x, y, w, h);
    return text;
}

// Page and label agree, so the scale is 203/72 dots per point on both axes in every mode: 144 pt
// gives 406 dots and 216 pt gives 609. The block stands on the page's bottom edge, so its rows are
// 609 to 1218.
TEST(PdfRender, APageOfTheLabelsSizeLandsDotForDotInEveryMode) {
    // The bottom-left quarter of a 4 x 6 in page: 406 x 609 dots.
    const std::string pdf = makePdf({{"0 0 288 432", 0, rect(0, 0, 144, 216)}});
    for (scaling mode : {scaling::fit, scaling::fill, scaling::none}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const pdftest::dots d = renderDots(pdf, label4x6(mode));
        expectBox(pdftest::blackBox(d), 0, 609, 406, 1218);
        // The box alone would also match a block with holes; the count shows that it is solid.
        EXPECT_EQ(pdftest::blackCount(d), 406u * 609u);
    }
}

TEST(PdfRender, ThreeHundredAndSixHundredDpi) {
    const std::string pdf = makePdf({{"0 0 288 432", 0, rect(0, 0, 144, 216)}});
    for (uint32_t dpi : {300u, 600u}) {
        renderRequest req;
        req.dpi = dpi;
        req.widthDots = 4 * dpi;
        req.lengthDots = 6 * dpi;
        const pdftest::dots d = renderDots(pdf, req);
        expectBox(pdftest::blackBox(d), 0, 3L * dpi, 2L * dpi, 6L * dpi);
    }
}

TEST(PdfRender, FitShrinksALetterPageCentredWithItsAspect) {
    // All black: the fitted page is 812 x 1050.8 dots, 83.6 above and below.
    const std::string pdf = makePdf({{"0 0 612 792", 0, rect(0, 0, 612, 792)}});
    const pdftest::dots d = renderDots(pdf, label4x6());
    // Fit takes the smaller of the two ratios: 812/612 = 1.327 dots per point across against
    // 1218/792 = 1.538 along. The width therefore decides, and the spare length is split into two
    // equal margins.
    const double height = 792.0 * 812 / 612;
    const double margin = (1218 - height) / 2;
    expectNear(pdftest::blackBox(d), 0, margin, 812, margin + height);
}

TEST(PdfRender, FitEnlargesASmallPage) {
    // A 1 x 1 in page, all black, becomes 812 x 812 dots in the middle.
    const pdftest::dots d = renderDots(makePdf({{"0 0 72 72", 0, rect(0, 0, 72, 72)}}), label4x6());
    // The width decides again, and the margin is (1218 - 812) / 2 = 203, a whole number, so the
    // edges can be compared exactly.
    expectBox(pdftest::blackBox(d), 0, 203, 812, 1015);
    EXPECT_EQ(pdftest::blackCount(d), 812u * 812u);
}

TEST(PdfRender, FillCoversTheLabelAndCutsTheSidesEvenly) {
    // The left half of a letter page: at the fill scale the page is 941.3
    // dots wide, 64.6 cut off each side, so black ends at the middle.
    const pdftest::dots d =
        renderDots(makePdf({{"0 0 612 792", 0, rect(0, 0, 306, 792)}}), label4x6(scaling::fill));
    // Fill takes the larger ratio, 1218/792 = 1.538. The black half is 306 pt, about 470.6 dots,
    // and loses the 64.6 cut off at the left, which leaves 406.
    expectNear(pdftest::blackBox(d), 0, 0, 406, 1218);
}

TEST(PdfRender, NoneKeepsThePageSizeCentred) {
    // A 2 x 2 in page: 406 x 406 dots in the middle.
    const pdftest::dots small =
        renderDots(makePdf({{"0 0 144 144", 0, rect(0, 0, 144, 144)}}), label4x6(scaling::none));
    // The scale stays 203/72 whatever the label's size: 144 pt is 406 dots, with margins of (812 -
    // 406) / 2 = 203 and (1218 - 406) / 2 = 406.
    expectBox(pdftest::blackBox(small), 203, 406, 609, 812);
    // A 1 in square at the middle of a letter page stays 203 dots wide, at
    // the middle of the label.
    const pdftest::dots big = renderDots(makePdf({{"0 0 612 792", 0, rect(270, 360, 72, 72)}}),
                                         label4x6(scaling::none));
    // At this scale the page is about 1725 x 2233 dots, larger than the label, so its outer parts
    // are cut off. The square's edges fall on half dots, such as 406 - 101.5 = 304.5, hence the
    // tolerance.
    expectNear(pdftest::blackBox(big), 406 - 101.5, 609 - 101.5, 406 + 101.5, 609 + 101.5);
}

TEST(PdfRender, AnExactHalfDotGoesToThePagesTopLeft) {
    // At 72 dpi a point is a dot, so a page an odd number of points larger
    // or smaller than the label overhangs it, or falls short of it, by an
    // exact half dot on either side. The rule: the label's corner lies at
    // the nearest dot of the page, an exact half rounding toward the page's
    // top-left corner, as CUPS places it. The boxes below follow from that
    // by hand, with no tolerance.
    struct halfCase {
        const char* name;
        std::string mediaBox;
        std::string content;
        long left, top, right, bottom;  // the black dots on the 100 x 100 label
    };
    const halfCase cases[] = {
        // 1 dot wider: the corner at 0.5 -> 0, the page's left column
        // kept and its right one cut. 3 dots taller: the corner at 1.5 ->
        // 1, the page's top row cut, its second row the label's first.
        {"overhang, the left column", "0 0 101 103", "0 g 0 0 1 103 re f", 0, 0, 1, 100},
        {"overhang, the second row", "0 0 101 103", "0 g 0 101 101 1 re f", 0, 0, 100, 1},
        // 1 dot narrower: the corner at -0.5 -> -1, one white column on
        // the left. 3 dots shorter: -1.5 -> -2, two white rows on top.
        {"margins", "0 0 99 97", "0 g 0 0 99 97 re f", 1, 2, 100, 99},
    };
    for (const halfCase& c : cases) {
        SCOPED_TRACE(c.name);
        renderRequest req;
        req.dpi = 72;
        req.widthDots = 100;
        req.lengthDots = 100;
        req.mode = scaling::none;
        req.turn = rotation::none;
        const pdftest::dots d = renderDots(makePdf({{c.mediaBox, 0, c.content}}), req);
        expectBox(pdftest::blackBox(d), c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(pdftest::blackCount(d),
                  static_cast<std::size_t>((c.right - c.left) * (c.bottom - c.top)));
    }
}

TEST(PdfRender, NothingIsDrawnOutsideThePage) {
    // Content reaching past a 100 x 100 pt page stays within its 812 x 812 dots.
    const pdftest::dots d =
        renderDots(makePdf({{"0 0 100 100", 0, rect(-50, -50, 200, 200)}}), label4x6());
    // The scale is 8.12 dots per point, so the 50 pt of overhang is 406 dots, more than the 203
    // dot margin. Without clipping to the page, the black would fill the label from row 0 to 1218.
    expectBox(pdftest::blackBox(d), 0, 203, 812, 1015);
}

// Each case follows one corner block, which is longer than it is wide and lies off centre, so a
// turn in the wrong direction puts it in another corner or gives it the wrong shape.
TEST(PdfRender, TurnsFollowThePagesOwnRotationAndTheLabel) {
    // A 100 x 50 pt block in the bottom-left corner of a 6 x 4 in box:
    // 282 x 141 dots, 141 x 282 when turned.
    const std::string landscape = makePdf({{"0 0 432 288", 0, rect(0, 0, 100, 50)}});
    struct turnCase {
        const char* name;
        int pageRotate;
        rotation turn;
        double left, top, right, bottom;
    };
    // A turned page has exactly the label's size, so the plain 203/72 scale applies: w is about
    // 281.9 and h about 141.0.
    const double w = 100 * 203 / 72.0;
    const double h = 50 * 203 / 72.0;
    // Unturned, the 1218 dots of page width must fit into 812, a factor of 2/3. The block becomes
    // about 188 x 94 dots.
    const double shrunk = 812.0 / 1218;  // the unturned page fitted across the label
    // The fitted page is 541.3 dots high, so it begins at row 338.3 and ends at 879.7, where the
    // block's bottom edge lies.
    const double pageTop = (1218 - 812 * 288.0 / 432) / 2;
    // The automatic and counter-clockwise rows expect the same box, which fixes the direction that
    // the automatic turn takes for a landscape page on a portrait label.
    const turnCase cases[] = {
        // Turned counter-clockwise: the corner goes to the bottom right.
        {"automatic", 0, rotation::automatic, 812 - h, 1218 - w, 812, 1218},
        {"counter-clockwise", 0, rotation::ccw90, 812 - h, 1218 - w, 812, 1218},
        {"clockwise", 0, rotation::cw90, 0, 0, h, w},
        // Not turned: fitted across the label, centred along it.
        {"none", 0, rotation::none, 0, pageTop + 812 * 288.0 / 432 - h * shrunk, w * shrunk,
         pageTop + 812 * 288.0 / 432},
        // The page turns itself clockwise to portrait: nothing more to turn.
        {"page rotated 90", 90, rotation::automatic, 0, 0, h, w},
        {"page rotated 90, half turn", 90, rotation::halfTurn, 812 - h, 1218 - w, 812, 1218},
    };
    for (const turnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf =
            c.pageRotate == 0 ? landscape
                              : makePdf({{"0 0 432 288", c.pageRotate, rect(0, 0, 100, 50)}});
        renderRequest req = label4x6();
        req.turn = c.turn;
        expectNear(pdftest::blackBox(renderDots(pdf, req)), c.left, c.top, c.right, c.bottom);
    }
}

// The size is in points after /Rotate: 432 x 288 turned by 90 reads 288 x 432. Pages count from 1,
// so 0 and 3 are refused in a document of two.
TEST(PdfRender, PageSizeIsAsShown) {
    const auto doc = open(makePdf({{"0 0 432 288", 90, ""}, {"0 0 100 200", 0, ""}}));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount(), 2);
    double w = 0;
    double h = 0;
    ASSERT_TRUE(doc->pageSize(1, w, h));
    EXPECT_DOUBLE_EQ(w, 288);
    EXPECT_DOUBLE_EQ(h, 432);
    ASSERT_TRUE(doc->pageSize(2, w, h));
    EXPECT_DOUBLE_EQ(w, 100);
    EXPECT_DOUBLE_EQ(h, 200);
    EXPECT_FALSE(doc->pageSize(0, w, h));
    EXPECT_FALSE(doc->pageSize(3, w, h));
}

TEST(PdfRender, EachPageItsOwn) {
    const std::string pdf = makePdf({{"0 0 288 432", 0, rect(0, 0, 144, 216)},
                                     {"0 0 288 432", 0, rect(144, 216, 144, 216)}});
    renderRequest req = label4x6();
    req.page = 2;
    // Page 2 has its block in the top right quarter. Drawing page 1 by mistake would give columns
    // 0 to 406 and rows 609 to 1218.
    expectBox(pdftest::blackBox(renderDots(pdf, req)), 406, 0, 812, 609);
}

// The bars of bars.ps: in each band, bars and spaces alternate from x = 100.
struct band {
    long top;
    std::vector<long> widths;  // bar, space, bar, ...
};

// Must match the geometry of bars.pdf. The first three bands start at rows 100, 300 and 500 and
// hold bars of one width each: 60 bars of 2 dots with equal spaces span 60 * 4 - 2 = 238 dots.
std::vector<band> barBands() {
    std::vector<band> bands;
    const long equal[] = {2, 3, 4};
    const int counts[] = {60, 40, 30};
    for (int i = 0; i < 3; ++i) {
        band b{100 + 200 * i, {}};
        for (int n = 0; n < counts[i]; ++n) {
            b.widths.push_back(equal[i]);
            b.widths.push_back(equal[i]);
        }
        // Drops the space after the last bar, so that the band ends with a bar.
        b.widths.pop_back();
        bands.push_back(b);
    }
    // Mixed widths, so neighbouring bars and spaces differ. There are 24 entries, so the last one
    // is a space and draws nothing.
    bands.push_back({700, {2, 3, 4, 2, 2, 4, 3, 3, 4, 4, 2, 3, 3, 2, 4, 2, 2, 2, 3, 4, 4, 3, 2, 4}});
    return bands;
}

TEST(PdfRender, BarsOnDotBoundariesKeepTheirWidthsExactly) {
    const std::string pdf = testsupport::readFile(kDocs + "/bars.pdf");
    ASSERT_FALSE(pdf.empty());
    // The expected dots, from the bands' table.
    pdftest::dots expected;
    expected.width = 812;
    expected.height = 1218;
    expected.black.assign(std::size_t{812} * 1218, 0);
    for (const band& b : barBands()) {
        long x = 100;
        for (std::size_t i = 0; i < b.widths.size(); ++i) {
            for (long dx = 0; dx < b.widths[i] && i % 2 == 0; ++dx) {
                for (long y = b.top; y < b.top + 150; ++y) {
                    expected.black[static_cast<std::size_t>(y * 812 + x + dx)] = 1;
                }
            }
            x += b.widths[i];
        }
    }
    for (bool antialias : {false, true}) {
        SCOPED_TRACE(antialias ? "antialiased" : "not antialiased");
        renderRequest req = label4x6();
        req.antialias = antialias;
        const pdftest::dots d = renderDots(pdf, req);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < d.black.size(); ++i) {
            wrong += d.black[i] != expected.black[i] ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PdfRender, WithoutAntialiasingVectorPagesArePureBlackAndWhite) {
    const std::string pdf = testsupport::readFile(kDocs + "/label.pdf");
    ASSERT_FALSE(pdf.empty());
    const auto doc = open(pdf);
    ASSERT_TRUE(doc);
    for (bool antialias : {false, true}) {
        renderRequest req = label4x6();
        req.antialias = antialias;
        // Looks at the raw gray values, because renderDots would threshold the grays away before
        // they could be counted.
        const renderResult r = renderPage(*doc, req);
        ASSERT_EQ(r.result, status::ok);
        std::size_t grays = 0;
        for (uint8_t v : r.image.pixels) {
            grays += (v != 0 && v != 255) ? 1 : 0;
        }
        if (antialias) {
            // Shows that the setting takes effect: a renderer that ignored it could not pass both
            // halves of this test.
            EXPECT_GT(grays, 1000u);
        } else {
            EXPECT_EQ(grays, 0u);
        }
    }
}

// ---- errors -------------------------------------------------------------

TEST(PdfOpen, BadDocumentsAreRefusedWithTheirReason) {
    const std::string good = makePdf({{"0 0 288 432", 0, rect(0, 0, 10, 10)}});
    std::vector<pdfPage> five(5, pdfPage{"0 0 288 432", 0, ""});
    struct badCase {
        const char* name;
        std::string bytes;
        status expected;
    };
    const std::vector<badCase> cases = {
        {"empty", "", status::notPdf},
        {"text", "hello, this is not a PDF at all", status::notPdf},
        {"a header and garbage", "%PDF-1.4\n\x01\x02\x03garbage\n", status::notPdf},
        {"cut after its header", good.substr(0, 20), status::notPdf},
        {"cut in half", good.substr(0, good.size() / 2), status::notPdf},
        {"no pages", makePdf({}), status::noPages},
        {"encrypted", testsupport::readFile(kDocs + "/encrypted.pdf"), status::needsPassword},
        {"printing not allowed", testsupport::readFile(kDocs + "/no-printing.pdf"),
         status::printingNotAllowed},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(c.name);
        const openResult o = openDocument(pdftest::bytesOf(c.bytes));
        EXPECT_EQ(o.result, c.expected);
        EXPECT_FALSE(o.doc);
        EXPECT_EQ(o.message.rfind(pdfrender::statusText(c.expected), 0), 0u) << o.message;
    }

    limits three;
    three.maxPages = 3;
    const openResult many = openDocument(pdftest::bytesOf(makePdf(five)), three);
    EXPECT_EQ(many.result, status::tooManyPages);
    EXPECT_EQ(many.message, "the document has too many pages (5 pages, at most 3)");
    EXPECT_EQ(openDocument(pdftest::bytesOf(makePdf(five))).result, status::ok);
}

TEST(PdfOpen, SizeLimitInMemoryAndInAFile) {
    const std::string pdf = makePdf({{"0 0 288 432", 0, rect(0, 0, 10, 10)}});
    limits lim;
    lim.maxDocumentBytes = pdf.size();
    EXPECT_EQ(openDocument(pdftest::bytesOf(pdf), lim).result, status::ok);
    // The limit is inclusive: a document of exactly that many bytes opens, and one byte less of
    // allowance refuses it.
    lim.maxDocumentBytes = pdf.size() - 1;
    EXPECT_EQ(openDocument(pdftest::bytesOf(pdf), lim).result, status::documentTooLarge);

    const std::filesystem::path dir =
        std::filesystem::path(ZPL_PDF_TEST_WORK) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "page.pdf").string();
    testsupport::writeFile(file, pdf);
    // The limit is still one byte short here, so the file must be refused before the limit is
    // raised for the next check.
    EXPECT_EQ(openDocumentFile(file, lim).result, status::documentTooLarge);
    lim.maxDocumentBytes = pdf.size();
    const openResult o = openDocumentFile(file, lim);
    ASSERT_EQ(o.result, status::ok);
    EXPECT_EQ(o.doc->pageCount(), 1);

    const openResult missing = openDocumentFile((dir / "missing.pdf").string());
    EXPECT_EQ(missing.result, status::unreadableFile);
    EXPECT_EQ(missing.message, "the document cannot be read (No such file or directory)");
    EXPECT_EQ(openDocumentFile(dir.string()).result, status::unreadableFile);
    std::filesystem::remove_all(dir);
}

TEST(PdfRender, BadPagesAreRefused) {
    struct pageCase {
        const char* name;
        std::string mediaBox;
        status expected;
    };
    const pageCase cases[] = {
        {"no width", "0 0 0 400", status::emptyPage},
        {"no size", "10 10 10 10", status::emptyPage},
        {"half a point wide", "0 0 0.5 400", status::emptyPage},
        {"200 in and a point", "0 0 14401 400", status::pageTooLarge},
        {"absurd", "0 0 9999999 9999999", status::pageTooLarge},
    };
    for (const pageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // These documents open without error; the page size is judged only when the page is
        // rendered.
        const auto doc = open(makePdf({{c.mediaBox, 0, rect(0, 0, 10, 10)}}));
        ASSERT_TRUE(doc);
        const renderResult r = renderPage(*doc, label4x6());
        EXPECT_EQ(r.result, c.expected);
        EXPECT_TRUE(r.image.pixels.empty());
        EXPECT_EQ(r.message, pdfrender::statusText(c.expected));
    }
    // The largest page there can be still renders.
    const auto largest = open(makePdf({{"0 0 14400 14400", 0, rect(0, 0, 7200, 7200)}}));
    // The limit is inclusive: 14400 pt is 200 in and renders, while 14401 above is refused.
    ASSERT_TRUE(largest);
    EXPECT_EQ(renderPage(*largest, label4x6()).result, status::ok);
}

TEST(PdfRender, BadPageNumbersAndLabelsAreRefused) {
    const auto doc = open(makePdf({{"0 0 288 432", 0, rect(0, 0, 10, 10)}}));
    ASSERT_TRUE(doc);
    for (int page : {0, 2, -1}) {
        renderRequest req = label4x6();
        req.page = page;
        const renderResult r = renderPage(*doc, req);
        EXPECT_EQ(r.result, status::noSuchPage) << page;
    }
    renderRequest two = label4x6();
    two.page = 2;
    EXPECT_EQ(renderPage(*doc, two).message, "the document has no such page (page 2 of 1)");

    limits small;
    // One less than the 989,016 dots of the label, so a label that is otherwise valid is refused
    // by this limit alone.
    small.maxLabelPixels = 812u * 1218u - 1;
    EXPECT_EQ(renderPage(*doc, label4x6(), small).result, status::badLabel);
    struct labelCase {
        uint32_t dpi, width, length;
    };
    // The first seven rows each push one value out of range: a side of 0 or 32001, or a dpi of 0,
    // 71 or 2401. The last has neither side above 32000, but multiplies to 163,232,000 dots.
    for (const labelCase& c : {labelCase{203, 0, 1218}, labelCase{203, 812, 0},
                               labelCase{203, 32001, 100}, labelCase{203, 100, 32001},
                               labelCase{0, 812, 1218}, labelCase{71, 812, 1218},
                               labelCase{2401, 812, 1218}, labelCase{600, 5101, 32000}}) {
        renderRequest req;
        req.dpi = c.dpi;
        req.widthDots = c.width;
        req.lengthDots = c.length;
        const renderResult r = renderPage(*doc, req);
        EXPECT_EQ(r.result, status::badLabel) << c.dpi << " " << c.width << " " << c.length;
        EXPECT_TRUE(r.image.pixels.empty());
    }
}

}  // namespace
