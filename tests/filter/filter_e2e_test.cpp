// The built filter run as CUPS runs it: six or seven arguments, PPD in the
// environment, the raster job from a file or standard input; exact standard
// output, standard error and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "files.h"
#include "filter_run.h"
#include "text_edit.h"

namespace {

using namespace testsupport;

// The whole standard error of a job that succeeds without a warning. PAGE lines are compared apart
// from it, through the result's pageLines, so they never have to be added here.
const std::string kReady = "INFO: Ready to print.\n";
const std::string kNoPages = "ERROR: No pages found!\n";
// The literal is split after \x10 because C is a hexadecimal digit: written as one string, the
// escape would swallow it and read as \x10C. The values are those of the default options, sent
// once per job ahead of the first label, so expected output is kSetup followed by one pageOf() for
// each page.
const std::string kSetup = std::string("\x10") + "CT~~CD,~CC^~CT~" +
                           "^XA~TA000~JSN^LT0^MNN^MTD^PON^PMN^LH0,0^JMA^PR4,4~SD15^JUS^LRN^CI0^XZ";

// Each test gets a fresh fixture, and with it its own directory, a PPD holding the standard
// options and a job counter. A test writes its input with job() or crafted(), runs the filter on
// it, and compares the result with kSetup plus pageOf() of the pages. Tests that need standard
// input, another PPD or special output call runFilter() directly.
class Filter : public testing::Test {
   protected:
    Filter() { writeFile(ppd_, ppdText(standardOptions())); }

    std::string job(const std::vector<rasterPage>& pages, cups_mode_t mode = CUPS_RASTER_WRITE) {
        const std::string path = dir_.path("job" + std::to_string(jobs_++) + ".ras");
        writeRasterJob(path, pages, mode);
        return path;
    }
    // Pairs each header with raw line bytes that need not agree with it, which is how tests build
    // streams whose header claims more data than follows, or none at all.
    std::string crafted(const std::vector<std::pair<cups_page_header2_t, std::string>>& pages) {
        const std::string path = dir_.path("crafted" + std::to_string(jobs_++) + ".ras");
        writeFile(path, craftedRaster(pages));
        return path;
    }
    // The plain case: the raster file as the last argument and the fixture's PPD. The options text
    // is empty when the PPD's defaults should apply.
    filterResult run(const std::string& options, const std::string& file) {
        return runFilter(filterArgs(options, file), ppd_);
    }
    // Gives one label without kSetup, so callers add the setup themselves. The settings are a copy
    // and must match the options given to the filter, or the comparison fails.
    std::string pageOf(const rasterPage& page, settings_ s = standardSettings()) {
        return expectedPage(page, s);
    }

    // Must stay declared before ppd_, whose initialiser calls dir_.path(). Members are initialised
    // in declaration order, and the constructor's body then writes the PPD to that path.
    tempDir dir_;
    std::string ppd_ = dir_.path("printer.ppd");
    // Shared by job() and crafted(), so every raster file in a test has its own name and an
    // earlier path stays valid while later files are written.
    int jobs_ = 0;
};

TEST_F(Filter, WrongArgumentCountsWriteOnlyTheUsage) {
    const std::string file = job({blankPage(32, 32)});
    // argc includes the program name, so 6 and 7 are the accepted counts; 5 and 8 are the nearest
    // ones on either side.
    for (int argc : {1, 4, 5, 8}) {
        std::vector<std::string> args = filterArgs("", file);
        // The argument list leaves out the program name, hence argc - 1. The resize cuts the list
        // for the small counts, down to empty for 1, and pads it with "x" for 8.
        args.resize(static_cast<std::size_t>(argc - 1), "x");
        const filterResult r = runFilter(args, ppd_);
        EXPECT_EQ(r.status, 1) << argc;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("Usage: ") + kFilterPath + " job-id user title copies options [file]\n");
    }
}

TEST_F(Filter, ARasterFileThatCannotBeOpenedIsReportedBeforeThePpdIsRead) {
    // With no PPD set either, the run has two faults, and the message shows which is found first.
    // A PPD check moved ahead of opening the file would change it.
    const filterResult r = runFilter(filterArgs("", dir_.path("missing.ras")), std::nullopt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Unable to open raster file - : No such file or directory\n");
}

TEST_F(Filter, WithoutAUsablePpdItStopsBeforeWritingAnything) {
    const std::string file = job({blankPage(32, 32)});
    writeFile(dir_.path("garbage.ppd"), "garbage\n");
    // An unset variable (nullopt) and an empty one are separate cases that must give the same
    // message. The others name a path that is absent, unparsable or not a regular file.
    const struct {
        std::optional<std::string> ppd;
        std::string err;
    } cases[] = {
        {std::nullopt, "ERROR: No PPD file: the PPD environment variable is not set\n"},
        {"", "ERROR: No PPD file: the PPD environment variable is not set\n"},
        {dir_.path("none.ppd"), "ERROR: Unable to open PPD file \"" + dir_.path("none.ppd") +
                                    "\" - No such file or directory\n"},
        {dir_.path("garbage.ppd"), "ERROR: Unable to read PPD file \"" + dir_.path("garbage.ppd") +
                                       "\" - Missing asterisk in column 1 on line 1\n"},
        // A FIFO would block the filter until somebody wrote to it.
        {dir_.path("fifo.ppd"),
         "ERROR: Unable to open PPD file \"" + dir_.path("fifo.ppd") + "\" - not a regular file\n"},
    };
    // The table above only holds the path; the FIFO itself has to exist before the loop, or that
    // case would report a file that does not exist. The assertion stops the test if it cannot be
    // made.
    ASSERT_EQ(mkfifo(dir_.path("fifo.ppd").c_str(), 0600), 0);
    for (const auto& c : cases) {
        for (bool fromStdin : {false, true}) {
            // Without a file argument the filter gets six arguments and reads the job from
            // standard input, which is the third argument of runFilter(). The PPD message must not
            // depend on which way the job comes in.
            const filterResult r = fromStdin ? runFilter(filterArgs(""), c.ppd, file)
                                          : runFilter(filterArgs("", file), c.ppd);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// A raster file that opens but cannot be read is reported with the reason.
TEST_F(Filter, ARasterFileThatCannotBeReadIsReported) {
    // The path is the temporary directory itself. A directory can be opened for reading, so the
    // open check passes and the failure appears at the first read.
    const filterResult r = run("", dir_.path(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Unable to read the raster stream - Is a directory\n");
}

TEST_F(Filter, AJobWithoutPagesWritesNothing) {
    writeFile(dir_.path("empty.ras"), "");
    writeFile(dir_.path("text.ras"), "this is not a raster stream\n");
    for (bool fromStdin : {false, true}) {
        // Input that is not raster at all has its own message, distinct from the one below for a
        // stream that merely holds no pages.
        const filterResult r = fromStdin ? runFilter(filterArgs(""), ppd_, dir_.path("text.ras"))
                                      : run("", dir_.path("text.ras"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: The job's input is not a CUPS raster stream\n");
    }
    // Headers with no lines or no bytes per line end the stream.
    const std::string noLines = crafted({{header1Bit(32, 0, 4), ""}});
    // The header's arguments are width, height and bytes per line: here the lines exist but are
    // empty, while noLines has 4 bytes per line and a height of 0.
    const std::string noBytes = crafted({{header1Bit(32, 32, 0), ""}});
    // Four ways to have no page: a file of zero bytes, a raster file written with no pages, and
    // the two empty headers. An empty file counts here and not as a foreign format.
    for (const std::string& file : {dir_.path("empty.ras"), job({}), noLines, noBytes}) {
        SCOPED_TRACE(file);
        for (bool fromStdin : {false, true}) {
            const filterResult r = fromStdin ? runFilter(filterArgs(""), ppd_, file) : run("", file);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, kNoPages);
        }
    }
}

TEST_F(Filter, OneBlankLabelOf32By32Dots) {
    // Spelled out in full instead of built by pageOf(), so it checks the format independently of
    // that helper. 32 dots are 4 bytes per row, and 32 rows make 128 bytes. The comma fills the
    // first row with zeros and each of the 31 colons repeats the row before it.
    const std::string expected = kSetup + "~DG000.GRF,128,4," + ",\r\n" + std::string(31, ':') +
                                 "^XA^MMT^PW32^LL32^LS0^FT0,32^XG000.GRF,1,1^FS^PQ1,0,1,Y^XZ"
                                 "^XA^ID000.GRF^FS^XZ";
    // Compression concerns only how the raster file is stored, so both modes must give the same
    // printer stream.
    for (cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
        const std::string file = job({blankPage(32, 32)}, mode);
        for (bool fromStdin : {false, true}) {
            SCOPED_TRACE(fromStdin ? "standard input" : "file");
            const filterResult r = fromStdin ? runFilter(filterArgs(""), ppd_, file) : run("", file);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.err, kReady);
        }
    }
}

TEST_F(Filter, A100By50DotPage) {
    const rasterPage page = patternPage(100, 50, 1);
    const filterResult r = run("", job({page}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kReady);
    // 100 dots need 13 bytes, but rows are padded to a multiple of 32 dots, giving 16 bytes; 50
    // rows are padded to 64, and 16 * 64 = 1024. The 19 is the length of the literal that follows
    // kSetup. Checking it against a literal keeps a mistake in pageOf() from passing unnoticed.
    ASSERT_EQ(r.out.compare(0, kSetup.size() + 19, kSetup + "~DG000.GRF,1024,16,"), 0);
    EXPECT_EQ(r.out, kSetup + pageOf(page));
    // The label keeps its true size of 100 by 50 dots, while the graphic is placed at its padded
    // height, 64.
    EXPECT_NE(r.out.find("^PW100^LL50^LS0^FT0,64^XG000.GRF"), std::string::npos);
}

TEST_F(Filter, PagesOfDifferingSizesEachCarryTheirOwnGeometry) {
    // The second page is larger than the first, so the page bitmap must grow;
    // the third is smaller again.
    const std::vector<rasterPage> pages = {patternPage(100, 50, 1), patternPage(812, 1218, 2),
                                           patternPage(33, 33, 3), patternPage(100, 50, 4)};
    // The pages go through one run, so bits left over from a larger page would show up in the
    // smaller ones after it.
    for (cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
        const filterResult r = run("", job(pages, mode));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kReady);
        std::string expected = kSetup;
        for (const rasterPage& page : pages) {
            expected += pageOf(page);
        }
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(Filter, ATwoPageJobHasOneSetup) {
    const std::vector<rasterPage> pages = {patternPage(812, 1218, 5), patternPage(812, 1218, 6)};
    const filterResult r = run("", job(pages));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kReady);
    EXPECT_EQ(r.out, kSetup + pageOf(pages[0]) + pageOf(pages[1]));
}

TEST_F(Filter, PaddingAndTruncatedPagesFollowInverse) {
    rasterPage shortPage = patternPage(100, 50, 2);
    // Only the line data shrinks; the height in the header remains 50, which is what makes the
    // stream end inside the page.
    shortPage.lines.resize(20);  // the stream ends after 20 of its 50 lines
    const rasterPage fullPage = patternPage(100, 50, 2);

    writeFile(dir_.path("noinverse.ppd"), ppdText(optionsWithout("Inverse")));
    const struct {
        const char* what;
        std::string ppd;
        std::string options;
        // -1 stands for an option the PPD does not have. That case still passes Inverse=1, so it
        // also shows that the request has no effect without the option in the PPD.
        int32_t inverse;
    } cases[] = {
        {"inverse 0", ppd_, "", 0},
        {"inverse 1", ppd_, "Inverse=1", 1},
        {"no Inverse option", dir_.path("noinverse.ppd"), "Inverse=1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings_ s = standardSettings();
        s.inverse = c.inverse;
        const filterResult full = runFilter(filterArgs(c.options, job({fullPage})), c.ppd);
        EXPECT_EQ(full.status, 0);
        EXPECT_EQ(full.err, kReady);
        EXPECT_EQ(full.out, kSetup + pageOf(fullPage, s));
        // ^LRY is expected for the value 1 alone; both 0 and -1 must leave it out.
        EXPECT_EQ(full.out.find("^LRY") != std::string::npos, c.inverse == 1);

        // What came of a page cut short is printed, and the job fails.
        const filterResult truncated =
            runFilter(filterArgs(c.options, job({fullPage, shortPage})), c.ppd);
        // The cut page counts as a printed label: it gets its PAGE line and its output even though
        // the exit status is 1, and the ready message gives way to the error.
        EXPECT_EQ(truncated.status, 1);
        EXPECT_EQ(truncated.err,
                  "ERROR: The raster stream ends inside page 2; 20 of its 50 lines were printed\n");
        EXPECT_EQ(truncated.pageLines, "PAGE: 1 1\nPAGE: 2 1\n");
        EXPECT_EQ(truncated.out, kSetup + pageOf(fullPage, s) + pageOf(shortPage, s));
    }
}

// A header without lines or bytes per line ends the stream; when more of
// the stream follows it, that is a fault, after the pages before it.
TEST_F(Filter, AnEmptyHeaderAfterPagesEndsTheJob) {
    const rasterPage page = blankPage(32, 32);
    // Exactly one page of data: 32 lines of 4 zero bytes. A shorter string would turn the first
    // page into a truncated one.
    const std::string lines(32 * 4, '\0');
    for (const cups_page_header2_t& end : {header1Bit(32, 0, 4), header1Bit(32, 32, 0)}) {
        const filterResult last = run("", crafted({{header1Bit(32, 32, 4), lines}, {end, ""}}));
        EXPECT_EQ(last.status, 0);
        EXPECT_EQ(last.err, kReady);
        EXPECT_EQ(last.out, kSetup + pageOf(page));

        // The same stream with a valid third page added. The page before the empty header is still
        // printed, but the one behind it is not, and the job fails instead of ending normally.
        const filterResult r = run(
            "",
            crafted({{header1Bit(32, 32, 4), lines}, {end, ""}, {header1Bit(32, 32, 4), lines}}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: Page header 2 refused while the raster stream goes on\n");
        EXPECT_EQ(r.out, kSetup + pageOf(page));
    }
}

TEST_F(Filter, EveryJobOptionReachesItsCommand) {
    const rasterPage page = patternPage(100, 50, 3);
    const std::string base = kSetup + pageOf(page);
    // Each case is the default output with one piece of text replaced; an empty "to" means the
    // command disappears. Option values are choice numbers, not printer values: PrintSpeed=4 sends
    // 6. The two positions are sent as (choice - 20) * 4, so TearoffPosition=25 gives 020, 0 gives
    // -080, and PrintPosition=12 gives -32.
    const struct {
        const char* options;
        std::string from;
        std::string to;
    } cases[] = {
        {"Darkness=20", "~SD15", "~SD20"},
        {"Darkness=9", "~SD15", "~SD9"},
        {"Darkness=99", "~SD15", "~SD15"},  // not a choice: the default stays
        {"PrintSpeed=4", "^PR4,4", "^PR6,6"},
        {"PrintSpeed=5", "^PR4,4", ""},
        {"MediaType=0", "^MTD", "^MTT"},
        {"MediaType=2", "^MTD", ""},
        {"PageType=1", "^MNN", "^MNM"},
        {"PageType=2", "^MNN", "^MNW"},
        {"ImageControl=1", "^PON", "^POI"},
        {"Mirror=1", "^PMN", "^PMY"},
        {"TearoffPosition=25", "~TA000", "~TA020"},
        {"TearoffPosition=0", "~TA000", "~TA-080"},
        {"PrintPosition=12", "^LT0", "^LT-32"},
        {"PrintPosition=21", "^LT0", "^LT4"},
        {"OutMode=1", "^MMT", "^MMR"},
        {"OutMode=2", "^MMT", "^MMP"},
        {"Pause=1", "^PQ1,0,1,Y", "^PQ1,0,1,Y^PP"},
        {"Pause=2", "^PQ1,0,1,Y", "^PQ1,1,1,N"},
        {"Inverse=0", "^LH0,0", "^LH0,0"},
        {"BackFeed=0", "~JSN", "~JSN"},      // the backfeed command never changes
        {"PageSize=3", "^LH0,0", "^LH0,0"},  // read, but sent by no command
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const filterResult r = run(c.options, job({page}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kReady);
        EXPECT_EQ(r.out, replaced(base, c.from, c.to));
    }
}

TEST_F(Filter, AnOptionThePpdLacksSendsNothingForItsTable) {
    const rasterPage page = patternPage(100, 50, 3);
    const std::string base = kSetup + pageOf(page);
    // Commands looked up by choice vanish when the option is absent. The positions are calculated
    // instead, with -1 as the choice: (-1 - 20) * 4 = -84. Pause falls back to the ordinary print
    // quantity, and the last two change nothing.
    const struct {
        const char* keyword;
        std::string from;
        std::string to;
    } cases[] = {
        {"Darkness", "~SD15", ""},
        {"PrintSpeed", "^PR4,4", ""},
        {"MediaType", "^MTD", ""},
        {"PageType", "^MNN", ""},
        {"ImageControl", "^PON", ""},
        {"Mirror", "^PMN", ""},
        {"OutMode", "^MMT", ""},
        {"TearoffPosition", "~TA000", "~TA-084"},
        {"PrintPosition", "^LT0", "^LT-84"},
        {"Pause", "^PQ1,0,1,Y", "^PQ1,0,1,Y"},
        {"BackFeed", "~JSN", "~JSN"},
        {"PageSize", "^LH0,0", "^LH0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        const std::string ppd = dir_.path(std::string(c.keyword) + ".ppd");
        writeFile(ppd, ppdText(optionsWithout(c.keyword)));
        // The option is still requested on the command line, so the test also shows that a request
        // for a keyword the PPD lacks is not picked up.
        const std::string option = std::string(c.keyword) + "=1";
        const filterResult r = runFilter(filterArgs(option, job({page})), ppd);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kReady);
        EXPECT_EQ(r.out, replaced(base, c.from, c.to));
    }
}

// rowBytes is the padded row length for the page's width, not the length in its header: 100 dots
// give 16, 16 dots give 4 and a width of 0 gives 0.
std::string tooWide(int page, uint32_t bitsPerPixel, uint32_t bytesPerLine, uint32_t width,
                    uint32_t rowBytes) {
    return "ERROR: Page " + std::to_string(page) +
           " cannot be printed: " + std::to_string(bitsPerPixel) + " bits per pixel, " +
           std::to_string(bytesPerLine) + " bytes per line, width " + std::to_string(width) +
           "; the printer takes 1 bit per dot, at most " + std::to_string(rowBytes) +
           " bytes per line\n";
}

TEST_F(Filter, PagesWhoseLinesDoNotFitTheBitmapAreRejected) {
    const rasterPage first = patternPage(100, 50, 1);
    // 17 bytes is one more than the 16 that 100 dots are padded to; the 13 really needed would be
    // accepted, as would the padding up to 16. The 8-bit page needs 16 bytes where its 16 dots
    // allow 4.
    const struct {
        const char* what;
        cups_page_header2_t header;
        uint32_t rowBytes;
    } cases[] = {
        {"17 bytes for 100 dots", header1Bit(100, 50, 17), 16},
        {"no width", header1Bit(0, 50, 4), 0},
        {"8 bits per dot", header1Bit(16, 50, 16, 8), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The data is as long as the header promises, so the refusal can come only from the header
        // and not from a stream that ends early. The cast makes the product a size_t.
        const std::string data(
            static_cast<std::size_t>(c.header.cupsBytesPerLine) * c.header.cupsHeight, 'A');
        const std::string message = tooWide(1, c.header.cupsBitsPerPixel, c.header.cupsBytesPerLine,
                                            c.header.cupsWidth, c.rowBytes);
        const filterResult alone = run("", crafted({{c.header, data}}));
        EXPECT_EQ(alone.status, 1);
        // Not even kSetup may appear: the setup is held back until a first page has been accepted.
        EXPECT_EQ(alone.out, "");
        EXPECT_EQ(alone.err, message);

        // Pages already sent stay sent; nothing of the rejected page or after it.
        const filterResult second = run("", crafted({{header1Bit(100, 50, 13), linesOf(first)},
                                                  {c.header, data},
                                                  {header1Bit(100, 50, 13), linesOf(first)}}));
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.out, kSetup + pageOf(first));
        EXPECT_EQ(second.err, tooWide(2, c.header.cupsBitsPerPixel, c.header.cupsBytesPerLine,
                                      c.header.cupsWidth, c.rowBytes));
    }

    // The same for a gray page written by libcups's own writer.
    rasterPage gray;
    gray.width = 16;
    gray.height = 50;
    gray.bitsPerPixel = 8;
    gray.bytesPerLine = 16;
    gray.lines.assign(50, std::string(16, '\x80'));
    const filterResult written = run("", job({first, gray}));
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.out, kSetup + pageOf(first));
    EXPECT_EQ(written.err, tooWide(2, 8, 16, 16, 4));
}

TEST_F(Filter, PagesTooLargeForOneGraphicAreRejectedWithoutAllocating) {
    // The fourth case is a bitmap of 65536 * 32768 = 2^31 bytes. In the last, the bitmap is 4 *
    // 429496736 = 1717986944 bytes, but compressed it may take two characters per byte plus two
    // per row: 10 * 429496736 = 4294967360, just past the 4294967295 that 32 bits hold.
    const struct {
        uint32_t width, height, bytesPerLine;
    } cases[] = {
        {UINT32_MAX, UINT32_MAX, 1},
        {32, 0xFFFFFFF0u, 4},  // wraps to 0 rows in 32 bits
        {UINT32_MAX, 32, 4},   // wraps to 0 bytes per row in 32 bits
        {524288, 32768, 65536},
        {32, 429496736, 4},  // its compressed form would not fit a 32-bit count
    };
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size);
        const filterResult r =
            run("", crafted({{header1Bit(c.width, c.height, c.bytesPerLine), "AAAA"}}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: Page 1 cannot be printed: " + size +
                             " dots is too large for one graphic (1 bits per pixel, " +
                             std::to_string(c.bytesPerLine) + " bytes per line)\n");
    }
}

TEST_F(Filter, OutputThatCannotBeWrittenIsAFailure) {
    // A single blank label is short enough to sit in an output buffer until the end, while two
    // full pages are not, so write errors have to be noticed both during the job and at its last
    // flush.
    const std::string small = job({blankPage(32, 32)});
    const std::string large = job({patternPage(812, 1218, 1), patternPage(812, 1218, 2)});
    for (const std::string& file : {small, large}) {
        // /dev/full accepts the open and fails every write with "No space left on device"; the
        // closed descriptor further down fails with "Bad file descriptor" instead.
        const filterResult full = runFilter(filterArgs("", file), ppd_, "", stdoutMode::devFull);
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err,
                  "ERROR: Unable to write the printer stream - No space left on device\n");

        const filterResult closed = runFilter(filterArgs(""), ppd_, file, stdoutMode::closed);
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.err, "ERROR: Unable to write the printer stream - Bad file descriptor\n");
    }
}

// Under the sanitizers the filter reserves far more address space than any
// limit that would make its buffers fail, so this runs in optimised builds.
TEST_F(Filter, BuffersThatCannotBeAllocatedEndTheJobAfterTheEarlierPages) {
#if defined(ZPL_SANITIZE)
    GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
#endif
    // The largest page: 128 MB of bitmap, 256 MB of compressed buffer.
    const struct {
        const char* what;
        // The bitmap takes 4000 * 32000 = 128000000 bytes and the compressed buffer 2 * 128000000
        // + 2 * 32000 = 256064000. A limit of 100 MiB is too small for the bitmap; 300 MiB has
        // room for the bitmap but not for both, so the second allocation is the one that fails.
        unsigned limitKiB;
        std::string message;
    } cases[] = {
        {"page bitmap", 100 * 1024, "128000000 bytes for its bitmap"},
        {"compressed buffer", 300 * 1024, "256064000 bytes for its compressed graphic"},
    };
    const rasterPage first = patternPage(100, 50, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The large page has a header and no lines. Its buffers are requested before its data is
        // read, so the allocation error is reported and not a truncated page.
        const std::string file = crafted(
            {{header1Bit(100, 50, 13), linesOf(first)}, {header1Bit(32000, 32000, 4000), ""}});
        const filterResult r =
            runFilter(filterArgs("", file), ppd_, "", stdoutMode::capture, c.limitKiB);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: Page 2 cannot be printed: unable to allocate " + c.message + "\n");
        EXPECT_EQ(r.out, kSetup + pageOf(first));
    }
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives the job-level tests a suite name of their own with the
// same directory, PPD and helpers.
class FilterJob : public Filter {};

// "^PP" positions in a stream.
std::vector<std::size_t> pausesIn(const std::string& out) {
    std::vector<std::size_t> at;
    for (std::size_t i = out.find("^PP"); i != std::string::npos; i = out.find("^PP", i + 1)) {
        at.push_back(i);
    }
    return at;
}

TEST_F(FilterJob, EachLabelSentGetsAPageLine) {
    // Blank pages are labels too, so the first and the last must be counted like the one with a
    // pattern.
    const filterResult r = run("", job({blankPage(32, 32), patternPage(100, 50, 1), blankPage(8, 8)}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kReady);
    EXPECT_EQ(r.pageLines, "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\n");
}

// "Pause after the job" pauses once, after the last label, however many
// pages the job has; the other pause choices are per label as before.
TEST_F(FilterJob, ThePauseAfterTheJobComesOnceAfterTheLastLabel) {
    const std::vector<rasterPage> pages = {patternPage(100, 50, 1), patternPage(203, 100, 2),
                                           patternPage(64, 40, 3)};
    // What Pause=1 should produce is put together from two settings: pause 0 for each label before
    // the last, and pause 1, which adds ^PP, for the last one.
    settings_ s = standardSettings();
    s.pause = 0;
    settings_ last = standardSettings();
    last.pause = 1;
    for (cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
        const std::string file = job(pages, mode);
        for (bool fromStdin : {false, true}) {
            const filterResult r = fromStdin ? runFilter(filterArgs("Pause=1"), ppd_, file)
                                          : run("Pause=1", file);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, kReady);
            EXPECT_EQ(r.pageLines, "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\n");
            EXPECT_EQ(r.out, kSetup + pageOf(pages[0], s) + pageOf(pages[1], s) +
                                 pageOf(pages[2], last));
            const std::vector<std::size_t> pauses = pausesIn(r.out);
            // An assertion and not an expectation, because the next line reads pauses[0], which
            // does not exist if no pause was found.
            ASSERT_EQ(pauses.size(), 1u);
            // The last ~DG starts the final label's graphic, so a pause behind it cannot belong to
            // an earlier label.
            EXPECT_GT(pauses[0], r.out.rfind("~DG"));
        }
    }
    // A stream cut inside its second page: that page is the job's last label.
    std::string cut = readFile(job(pages));
    // Counts through the uncompressed file: 4 bytes of sync word, a page header of 1796, the first
    // page's 50 lines of 13 bytes, the second header, then 30 bytes of its lines. A change to the
    // first page's size, or a compressed job, would move the cut elsewhere.
    cut.resize(4 + 1796 + 13 * 50 + 1796 + 30);
    writeFile(dir_.path("cut.ras"), cut);
    const filterResult r = run("Pause=1", dir_.path("cut.ras"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pausesIn(r.out).size(), 1u);
    EXPECT_EQ(r.pageLines, "PAGE: 1 1\nPAGE: 2 1\n");
    // Pause after every label: each label's own format pauses.
    EXPECT_EQ(pausesIn(run("Pause=2", job(pages)).out).size(), 0u);
    // Pause=2 works through the fields of ^PQ and not through ^PP, which is why it has no ^PP
    // above. Without a pause that form of ^PQ must not occur.
    EXPECT_EQ(std::string::npos, run("Pause=0", job(pages)).out.find("^PQ1,1,1,N"));
}

// CUPS leaves the copies to the last filter only when the job's document
// is CUPS raster; then every label is printed that many times.
TEST_F(FilterJob, CopiesOfARasterDocumentArePrintedByThePrintQuantity) {
    const std::string file = job({patternPage(100, 50, 1), blankPage(32, 32)});
    // Both conditions must hold for copies to be multiplied here: the raster content type and a
    // usable number above 1. A number beyond eight digits is capped at 99999999, and text that is
    // no number prints one copy with a warning. The PAGE lines report the quantity actually used.
    const struct {
        const char* what;
        std::string copies;
        std::vector<std::string> env;
        std::string quantity;
        std::string pageLines;
        std::string err;
    } cases[] = {
        {"raster document", "3", {"CONTENT_TYPE=application/vnd.cups-raster"}, "^PQ3,0,1,Y",
         "PAGE: 1 3\nPAGE: 2 3\n", kReady},
        {"copies made before our filter", "3", {"CONTENT_TYPE=application/pdf"}, "^PQ1,0,1,Y",
         "PAGE: 1 1\nPAGE: 2 1\n", kReady},
        {"no content type", "3", {}, "^PQ1,0,1,Y", "PAGE: 1 1\nPAGE: 2 1\n", kReady},
        {"one copy", "1", {"CONTENT_TYPE=application/vnd.cups-raster"}, "^PQ1,0,1,Y",
         "PAGE: 1 1\nPAGE: 2 1\n", kReady},
        {"too many", "123456789", {"CONTENT_TYPE=application/vnd.cups-raster"},
         "^PQ99999999,0,1,Y", "PAGE: 1 99999999\nPAGE: 2 99999999\n", kReady},
        {"not a number", "three", {"CONTENT_TYPE=application/vnd.cups-raster"}, "^PQ1,0,1,Y",
         "PAGE: 1 1\nPAGE: 2 1\n",
         "WARNING: Copies \"three\" is not a number of copies; printing 1\n" + kReady},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = filterArgs("", file);
        // The arguments start at the job id, without the program name, so the copies are at index
        // 3.
        args[3] = c.copies;
        const filterResult r = runFilter(args, ppd_, "", stdoutMode::capture, 0, c.env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.pageLines, c.pageLines);
        std::size_t found = 0;
        for (std::size_t i = r.out.find("^PQ"); i != std::string::npos;
             i = r.out.find("^PQ", i + 1)) {
            EXPECT_EQ(r.out.compare(i, c.quantity.size(), c.quantity), 0) << r.out.substr(i, 20);
            found++;
        }
        // Guards the loop above, which would pass without checking anything if no ^PQ were found:
        // two pages must give two quantities.
        EXPECT_EQ(found, 2u);
    }
}

// Works on a copy of the header, so one base header can serve every case.
cups_page_header2_t withColours(cups_page_header2_t header, cups_cspace_t space,
                                cups_order_t order, uint32_t colours) {
    header.cupsColorSpace = space;
    header.cupsColorOrder = order;
    header.cupsNumColors = colours;
    return header;
}

// A set bit is white in W and sGray: such a page is inverted, so the label
// shows what the page shows. Several colours, or planes, cannot be printed.
TEST_F(FilterJob, OneBitPagesFollowTheirColourSpace) {
    // 32 dots fill 4 bytes exactly. With a narrower page, flipping whole bytes would also flip
    // padding bits outside the picture.
    const rasterPage page = patternPage(32, 8, 4);
    std::string lines;
    std::string inverted;
    rasterPage negative = page;
    for (std::string& line : negative.lines) {
        // Must come before the loop that flips the bytes in place: lines collects the original
        // data, inverted the flipped data, and page itself stays untouched for the expected
        // output.
        lines += line;
        for (char& b : line) {
            b = static_cast<char>(~b);
        }
        inverted += line;
    }
    const cups_page_header2_t k = header1Bit(32, 8, 4);
    // Both spaces get the flipped data and must print the original page; the K case below gets the
    // original data and must print the same label.
    for (cups_cspace_t space : {CUPS_CSPACE_W, CUPS_CSPACE_SW}) {
        const filterResult r =
            run("", crafted({{withColours(k, space, CUPS_ORDER_CHUNKED, 1), inverted}}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kSetup + pageOf(page)) << space;
    }
    const filterResult black =
        run("", crafted({{withColours(k, CUPS_CSPACE_K, CUPS_ORDER_CHUNKED, 1), lines}}));
    EXPECT_EQ(black.out, kSetup + pageOf(page));

    // The two K cases have a single colour and are refused for their colour order alone.
    const struct {
        cups_cspace_t space;
        cups_order_t order;
        uint32_t colours;
    } refused[] = {
        {CUPS_CSPACE_CMYK, CUPS_ORDER_PLANAR, 4},
        {CUPS_CSPACE_K, CUPS_ORDER_PLANAR, 1},
        {CUPS_CSPACE_K, CUPS_ORDER_BANDED, 1},
        {CUPS_CSPACE_RGB, CUPS_ORDER_PLANAR, 3},
    };
    for (const auto& c : refused) {
        const cups_page_header2_t h = withColours(k, c.space, c.order, c.colours);
        // A good page comes first, so the refusal concerns page 2 and page 1 must still be
        // printed. Four times the line data covers the four planes of the CMYK case.
        const filterResult r = run("", crafted({{k, lines}, {h, lines + lines + lines + lines}}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: Page 2 cannot be printed: colour space " +
                             std::to_string(c.space) + " with " + std::to_string(c.colours) +
                             " colours in colour order " + std::to_string(c.order) +
                             "; the printer takes 1 bit per dot in one colour\n");
        EXPECT_EQ(r.out, kSetup + pageOf(page));
    }
}

}  // namespace
