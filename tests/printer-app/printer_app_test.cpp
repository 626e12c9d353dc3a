// The built printer application as a server, run as an ordinary user on
// localhost with a printer of the test's own (a 127.0.0.1 listener), every
// stream read back with the preview's parser: each IPP setting reaches its
// command and nothing configured sends none of the calibration commands;
// raster pages, PNG pictures and raw ZPL arrive exactly; a cancel leaves a
// clean stream; bad documents end their job with its reason while the
// server goes on; the state stays under the user's home and survives a
// restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "documents.h"
#include "label_render.h"
#include "zpl_stream.h"

namespace {

using namespace std::chrono_literals;
using apptest::bitPicture;
using apptest::rasterKind;
using apptest::rasterPage;

// A stream as the printer takes it.
struct readStream {
    // Filled in step with `pictures`: readBack() adds one entry to both for every label it takes,
    // so labels[i] and pictures[i] are the same label, as commands and as dots.
    std::vector<zplpreview::label> labels;
    std::vector<zplpreview::bitmap> pictures;
    // Read once the parser has gone through the whole stream, so it is the state after the last
    // command, not the state at a given label.
    zplpreview::printerSettings settings;
    std::string errors;  // the parser's errors, one a line
};

// Runs the parser over the stream until it gives no further label, drawing each one as it comes.
// Settings and diagnostics are fetched after the loop because the parser gathers them while it
// advances; fetched earlier they would miss whatever follows the last label read.
readStream readBack(const std::string& stream) {
    readStream read;
    // The length is passed along with the pointer, so zero bytes inside binary graphics do not end
    // the stream early. The parser works on the caller's string, which outlives it here.
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label label;
    while (parser.nextLabel(label)) {
        read.pictures.push_back(zplpreview::renderLabel(label));
        read.labels.push_back(label);
    }
    read.settings = parser.settings();
    for (const zplpreview::diagnostic& d : parser.diagnostics()) {
        // Lower severities are dropped, so a test that expects `errors` to be empty still passes
        // on a stream that merely draws a warning.
        if (d.level == zplpreview::severity::error) {
            read.errors += d.command + " at " + std::to_string(d.offset) + ": " + d.message + "\n";
        }
    }
    return read;
}

::testing::AssertionResult samePixels(const zplpreview::bitmap& printed, const bitPicture& expected) {
    // The sizes are compared first, so the loops below ask both pictures for dots that exist in
    // both.
    if (printed.width != expected.width || printed.height != expected.height) {
        return ::testing::AssertionFailure() << "printed " << printed.width << " x " << printed.height
                                             << ", expected " << expected.width << " x " << expected.height;
    }
    for (uint32_t y = 0; y < expected.height; y++) {
        for (uint32_t x = 0; x < expected.width; x++) {
            if (printed.dot(x, y) != expected.dot(x, y)) {
                // Stops at the first difference, going row by row from the top: the message gives
                // the topmost differing dot and, within its row, the leftmost.
                return ::testing::AssertionFailure() << "dot " << x << "," << y << " differs";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Puts the keyword in the job group, where job template attributes such as media and print-scaling
// belong; operation attributes such as document-format are added by the tests themselves in their
// own group.
void addKeyword(ipp_t* request, const char* name, const char* value) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}

// Builds a media-col value with its nested media-size and adds it to `request` in the given group.
// Lengths are in hundredths of a millimetre, as IPP has them: 5080 x 2540 is 2 x 1 in, and a top
// offset of 254 is 2.54 mm.
void addMediaCol(ipp_t* request, ipp_tag_t group, const char* name, int width, int length,
                 const char* tracking, const char* type, int topOffset) {
    ipp_t* col = ippNew();
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    // The collection it was added to keeps its own reference, so this gives up just the one held
    // here. The same goes for `col` at the end.
    ippDelete(size);
    // The printer's loaded media also names its size and source. The name is fixed to 4 x 6 in, so
    // a call for the printer group has to pass 10160 x 15240 or the two would contradict each
    // other.
    if (group == IPP_TAG_PRINTER) {
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, "na_index-4x6_4x6in");
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
    }
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, tracking);
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, type);
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", topOffset);
    ippAddCollection(request, group, name, col);
    ippDelete(col);
}

class PrinterApp : public ::testing::Test {
   protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, but TearDown() still runs,
        // which is why that asks whether the server is up before stopping it.
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer_.deviceUri()));
        uri_ = server_.printerUri("labels");
    }

    void TearDown() override {
        // False when the start failed or the server has already ended. The output and log checks
        // below are made in either case.
        if (server_.running()) {
            const int status = server_.stop();
            EXPECT_EQ(status, 0) << server_.output();
        }
        // Looked at after the stop, so that what the server reports while it shuts down is
        // searched as well.
        EXPECT_FALSE(apptest::holdsSanitizerReport(server_.output())) << server_.output();
        // Every job thread went through the printers' job gate.
        EXPECT_EQ(server_.log().find("The job gate is not in place"), std::string::npos);
    }

    // Prints `file`, waits for the job's end and for its stream (when the
    // job opened the printer).
    std::string print(const std::string& file, const std::string& format,
                      const std::function<void(ipp_t*)>& fill = {},
                      ipp_jstate_t expected = IPP_JSTATE_COMPLETED, apptest::jobEnd* end = nullptr) {
        // The heart of most tests: sends the file, checks the job's final state against
        // `expected`, and returns the bytes the listener took for this job. `fill` adds the job's
        // attributes, and `end` receives the reasons and message for tests that look at them.
        const apptest::ippReply reply = apptest::printJob(uri_, file, format, fill);
        // IPP statuses below 0x0100 are the successful ones, including those that say some
        // attributes were ignored or substituted. The failure is not fatal, since a function that
        // returns a value cannot use the ASSERT macros.
        EXPECT_LT(reply.status, 0x0100) << reply.message;
        EXPECT_GT(reply.jobId, 0);
        const apptest::jobEnd ended = apptest::waitForJob(uri_, reply.jobId, 180s);
        EXPECT_EQ(ended.state, expected) << ended.message << " [" << ended.reasons << "]\n" << server_.log();
        if (end != nullptr) {
            *end = ended;
        }
        const int jobId = reply.jobId;
        // The listener counts streams over the whole test, so the job's own is the next one: the
        // third print() waits for 3 streams and returns index 2. The predicate tells the wait
        // whether the job has ended. A test that prints without print() and then goes on must
        // advance `streams_` itself, or later calls would return an earlier job's bytes.
        if (!printer_.waitForStreams(++streams_, 60s, [&] { return apptest::jobHasEnded(uri_, jobId); })) {
            ADD_FAILURE() << "no stream from the job";
            return {};
        }
        return printer_.streams()[streams_ - 1];
    }

    std::string file(const std::string& name) const { return dir_.path(name); }

    // The order of these members matters: `server_` is built from `dir_`, and members are
    // destroyed in reverse, so the server goes first, while the listener and the folder it uses
    // still exist.
    apptest::scratchDir dir_;
    apptest::printerListener printer_;
    apptest::appServer server_{dir_};
    std::string uri_;
    // Streams expected from the listener so far; the latest job's is at streams_ - 1.
    std::size_t streams_ = 0;
};

// --- settings ----------------------------------------------------------------

TEST_F(PrinterApp, NothingConfiguredSendsNoCalibrationCommand) {
    // A page of the default label (4 x 6 in), sent by ipptool.
    const bitPicture picture = apptest::patternPicture(812, 1218, 1);
    // 812 x 1218 dots are 4 x 6 in at 203 dpi, so the page fills the label and can be compared dot
    // for dot.
    apptest::writeRaster(file("page.pwg"), {{picture, rasterKind::sgray8}});
    // An IPP client other than the test's own, run with a bare environment and its home in the
    // scratch folder. The file is given with -f and its type through the `filetype` variable.
    const apptest::commandResult sent = apptest::runCommand(
        {ZPL_IPPTOOL_PATH, "-t", "-f", file("page.pwg"), "-d", "filetype=image/pwg-raster", uri_,
         std::string(ZPL_IPPTOOL_TESTS) + "/print-job.test"},
        {"PATH=/usr/bin:/bin", "HOME=" + dir_.path()}, file("ipptool.out"), 120);
    ASSERT_EQ(sent.status, 0) << sent.out;
    // The job's id is not known here, as the tool sent the request, so the wait asks whether the
    // printer has any job left instead of following one job.
    ASSERT_TRUE(printer_.waitForStreams(1, 120s, [&] { return apptest::printerHasNoJob(uri_); }));
    const std::string stream = printer_.streams()[0];
    // Searched in the raw bytes, besides the parsed settings further down, so a command is found
    // even where it leaves no trace in the parser's settings.
    for (const char* calibration : {"~SD", "^PR", "^MN", "^MT", "^MM", "~TA", "^LT", "^JUS"}) {
        EXPECT_EQ(stream.find(calibration), std::string::npos) << calibration;
    }
    const readStream read = readBack(stream);
    EXPECT_EQ(read.errors, "");
    ASSERT_EQ(read.pictures.size(), 1U);
    EXPECT_TRUE(samePixels(read.pictures[0], picture));
    EXPECT_FALSE(read.settings.darkness || read.settings.printSpeed || read.settings.mediaType ||
                 read.settings.mediaTracking || read.settings.printMode || read.settings.tearOff ||
                 read.settings.labelTop);
    EXPECT_FALSE(read.settings.saved);
}

TEST_F(PrinterApp, JobAttributesReachTheirCommands) {
    // 2 x 1 in at 203 dpi, the same size as the 5080 x 2540 media-col sent with the job.
    const bitPicture picture = apptest::patternPicture(406, 203, 2);
    apptest::writeRaster(file("page.pwg"), {{picture, rasterKind::sgray8}});
    const readStream read = readBack(print(file("page.pwg"), "image/pwg-raster", [](ipp_t* request) {
        // The value is a shift in percent from the darkness in force. With none configured the
        // base is 50, so 50 + 20 = 70 %, and 70 % of the ZPL scale of 30 is 21.
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", 20);
        // Speeds are in hundredths of a millimetre per second, while the command takes inches per
        // second: 10160 / 2540 = 4.
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-speed", 10160);
        // Three commands come from this one collection: tracking "mark" gives 'M', type
        // "thermal-transfer" gives 'T', and the top offset of 2.54 mm is 0.1 in, or 20.3 dots,
        // rounded to 20.
        addMediaCol(request, IPP_TAG_JOB, "media-col", 5080, 2540, "mark", "thermal-transfer", 254);
        // Hundredths of a millimetre again: 1 mm at 203 dpi is 7.99 dots, so 8.
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "zpl-tear-offset", 100);
        ippAddBoolean(request, IPP_TAG_JOB, "zpl-rotate-180", 1);
    }));
    EXPECT_EQ(read.errors, "");
    ASSERT_EQ(read.labels.size(), 1U);
    // print-darkness 20 with no darkness configured: 70 %, ~SD21.
    EXPECT_EQ(read.settings.darkness, 21);
    EXPECT_EQ(read.settings.printSpeed, 4);
    EXPECT_EQ(read.settings.mediaTracking, 'M');
    EXPECT_EQ(read.settings.mediaType, 'T');
    EXPECT_EQ(read.settings.labelTop, 20);  // 2.54 mm at 203 dpi
    EXPECT_EQ(read.settings.tearOff, 8);    // 1 mm
    EXPECT_EQ(read.settings.orientation, 'I');
    // The job asks for no label mode and the printer has none configured, so the mode must stay
    // unset although the other settings were sent.
    EXPECT_FALSE(read.settings.printMode);
    // Checked on the label as well as in the settings, because the orientation has to be in force
    // when the label itself is printed.
    EXPECT_TRUE(read.labels[0].rotated);
}

TEST_F(PrinterApp, PrinterSettingsReachTheirCommands) {
    // These are stored with the printer and hold for later jobs. Both jobs below print the same
    // page, the first without attributes of its own and the second with some that override them.
    const apptest::ippReply set = apptest::setPrinterAttributes(uri_, [](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 60);
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", 5080);
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "label-mode-configured", nullptr, "rewind");
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "zpl-tear-offset-default", -100);
        ippAddBoolean(request, IPP_TAG_PRINTER, "zpl-rotate-180-default", 1);
        // The printer's counterpart of the job's media-col, with a negative top offset: 2.54 mm
        // the other way must become -20 dots, sign kept.
        addMediaCol(request, IPP_TAG_PRINTER, "media-col-ready", 10160, 15240, "continuous",
                    "direct-thermal", -254);
    });
    // Fatal, as every expectation that follows depends on the printer having taken the settings.
    ASSERT_EQ(set.status, IPP_STATUS_OK) << set.message;
    const bitPicture picture = apptest::patternPicture(812, 1218, 3);
    apptest::writeRaster(file("page.pwg"), {{picture, rasterKind::sgray8}});

    const readStream first = readBack(print(file("page.pwg"), "image/pwg-raster"));
    EXPECT_EQ(first.errors, "");
    // 60 % of 30 is 18. The job carries no print-darkness, so the configured value is used without
    // a shift.
    EXPECT_EQ(first.settings.darkness, 18);  // 60 %
    EXPECT_EQ(first.settings.printSpeed, 2);
    EXPECT_EQ(first.settings.printMode, 'R');
    EXPECT_EQ(first.settings.tearOff, -8);
    EXPECT_EQ(first.settings.orientation, 'I');
    EXPECT_EQ(first.settings.mediaTracking, 'N');
    EXPECT_EQ(first.settings.mediaType, 'D');
    EXPECT_EQ(first.settings.labelTop, -20);

    // The job's print-darkness moves from the configured darkness; its own
    // attributes win over the printer's.
    const readStream second = readBack(print(file("page.pwg"), "image/pwg-raster", [](ipp_t* request) {
        // 60 % configured less 30 gives 30 %, and 30 % of 30 is 9. Were the shift taken from the
        // base of 50 used when nothing is configured, the result would be 20 %, or 6.
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", -30);
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "zpl-tear-offset", 0);
        // An explicit false has to beat the printer's true. If the driver treated false like an
        // absent attribute, the orientation would still be 'I'.
        ippAddBoolean(request, IPP_TAG_JOB, "zpl-rotate-180", 0);
    }));
    EXPECT_EQ(second.settings.darkness, 9);  // 30 %
    EXPECT_EQ(second.settings.tearOff, std::nullopt);  // 0: the printer's own
    EXPECT_EQ(second.settings.orientation, 'N');
    // Not named by the job, so the printer's "rewind" still applies: overriding some settings
    // leaves the rest in place.
    EXPECT_EQ(second.settings.printMode, 'R');

    // The printer shows what it was given, the tear-off offset included.
    const std::string attributes = apptest::printerAttributes(uri_);
    // Set as zpl-tear-offset-default above, the value is shown under this name. The newline closes
    // the match, so -1000 could not pass for -100.
    EXPECT_NE(attributes.find("label-tear-offset-configured=-100\n"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("printer-darkness-configured=60\n"), std::string::npos);
    EXPECT_NE(attributes.find("label-mode-configured=rewind\n"), std::string::npos);
    EXPECT_NE(attributes.find("printer-kind=label\n"), std::string::npos);
    EXPECT_NE(attributes.find("media-default=na_index-4x6_4x6in\n"), std::string::npos);
    // The commas on both sides make this match a whole entry inside a list of sizes, not part of a
    // longer name.
    EXPECT_NE(attributes.find(",custom_2x1in_2x1in,"), std::string::npos);
}

// --- documents ---------------------------------------------------------------

TEST_F(PrinterApp, RasterPagesPrintTheirPixels) {
    // 2 x 1 in is 406 x 203 dots at 203 dpi, exactly the size of the pages, so there is neither
    // scaling nor a margin to allow for.
    const auto twoByOne = [](ipp_t* request) { addKeyword(request, "media", "custom_2x1in_2x1in"); };
    struct row {
        const char* what;
        std::vector<rasterPage> pages;
        bool bUrf;
    };
    // Two different patterns, so pages that arrive swapped, or one page printed twice, fail the
    // comparison.
    const bitPicture a = apptest::patternPicture(406, 203, 4);
    const bitPicture b = apptest::patternPicture(406, 203, 5);
    const std::vector<row> rows{
        {"1-bit PWG raster, two pages", {{a, rasterKind::black1}, {b, rasterKind::black1}}, false},
        {"8-bit grey PWG raster", {{a, rasterKind::sgray8}, {b, rasterKind::sgray8}}, false},
        {"8-bit black PWG raster", {{b, rasterKind::black8}}, false},
        {"8-bit grey URF", {{a, rasterKind::sgray8}, {b, rasterKind::sgray8}}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The same file is written anew for every row. That works because print() returns after
        // the previous job has ended, when nothing reads the old contents any more.
        apptest::writeRaster(file("job.ras"), r.pages, r.bUrf);
        const readStream read =
            readBack(print(file("job.ras"), r.bUrf ? "image/urf" : "image/pwg-raster", twoByOne));
        EXPECT_EQ(read.errors, "");
        // Fatal because the loop below indexes by page; a failure ends the whole test and not just
        // this row.
        ASSERT_EQ(read.pictures.size(), r.pages.size());
        for (std::size_t i = 0; i < r.pages.size(); i++) {
            EXPECT_EQ(read.labels[i].width, 406U);
            EXPECT_EQ(read.labels[i].height, 203U);
            EXPECT_TRUE(samePixels(read.pictures[i], r.pages[i].picture)) << "page " << i + 1;
        }
    }
}

TEST_F(PrinterApp, RasterCopiesPrintAndACutPagePrintsWhatArrivedWithItsReason) {
    // Copies: each label once with its print quantity, as CUPS raster
    // prints through the filter. A page whose data stops after 100 of its
    // 203 lines: those lines print, the rest is white, and the job says so.
    const auto twoByOne = [](ipp_t* request) { addKeyword(request, "media", "custom_2x1in_2x1in"); };
    const bitPicture a = apptest::patternPicture(406, 203, 8);
    const bitPicture b = apptest::patternPicture(406, 203, 9);
    // libcups hands libpappl the whole lines it could decode: up to 100.
    const auto cutAfter = [](const bitPicture& picture, const std::string& message) {
        bitPicture cut = picture;
        const std::size_t at = message.find("after ");
        // 6 is the length of "after ". Without that text the count is -1, and without digits
        // behind it strtol gives 0; both fail the check that at least one line arrived.
        const long lines = at == std::string::npos ? -1 : std::strtol(message.c_str() + at + 6, nullptr, 10);
        EXPECT_GE(lines, 1) << message;
        EXPECT_LE(lines, 100) << message;
        EXPECT_NE(message.find(" 203 lines"), std::string::npos) << message;
        // Clamped so that a count out of range, already reported above, still gives a start inside
        // the picture. With 96 lines, the fill begins 96 rows in and clears the other 107.
        std::fill(cut.bits.begin() + static_cast<std::ptrdiff_t>(std::clamp(lines, 0L, 203L)) *
                                         static_cast<std::ptrdiff_t>(picture.rowBytes()),
                  cut.bits.end(), 0);
        return cut;
    };
    struct row {
        const char* what;
        std::vector<rasterPage> pages;
        bool bUrf;
        int copies;
        std::vector<bitPicture> printed;  // the last cut short when the job is aborted
        ipp_jstate_t state;
    };
    // In a page's braces the third value is the resolution and the fourth the number of lines
    // after which its data stops. Whole pages leave both at their defaults.
    const std::vector<row> rows{
        {"1-bit PWG raster, three copies", {{a, rasterKind::black1}, {b, rasterKind::black1}}, false, 3,
         {a, b}, IPP_JSTATE_COMPLETED},
        {"grey URF, two copies", {{a, rasterKind::sgray8}}, true, 2, {a}, IPP_JSTATE_COMPLETED},
        {"1-bit PWG raster cut inside its first page", {{a, rasterKind::black1, 203, 100}}, false, 1,
         {a}, IPP_JSTATE_ABORTED},
        {"grey URF cut inside its second page",
         {{b, rasterKind::sgray8}, {a, rasterKind::sgray8, 203, 100}}, true, 1, {b, a},
         IPP_JSTATE_ABORTED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        apptest::writeRaster(file("job.ras"), r.pages, r.bUrf);
        apptest::jobEnd end;
        const int copies = r.copies;
        const readStream read = readBack(print(
            file("job.ras"), r.bUrf ? "image/urf" : "image/pwg-raster",
            [&](ipp_t* request) {
                twoByOne(request);
                ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
            },
            r.state, &end));
        EXPECT_EQ(read.errors, "");
        std::vector<bitPicture> printed = r.printed;
        // The cut page is the last one in `printed`, so its number in the message equals the size
        // of the list: 2 for the URF row, whose first page must still print whole. Only that last
        // entry is replaced by its shortened picture.
        if (r.state == IPP_JSTATE_ABORTED) {
            EXPECT_NE(end.reasons.find("document-format-error"), std::string::npos) << end.reasons;
            EXPECT_NE(end.message.find("Page " + std::to_string(printed.size()) + " is cut short"),
                      std::string::npos)
                << end.message;
            printed.back() = cutAfter(printed.back(), end.message);
        }
        // Counts labels, not copies: two pages in three copies must give two labels that each
        // carry a quantity of 3, where six labels would be wrong.
        ASSERT_EQ(read.pictures.size(), printed.size());
        for (std::size_t i = 0; i < printed.size(); i++) {
            EXPECT_EQ(read.labels[i].quantity, static_cast<uint32_t>(r.copies));
            EXPECT_TRUE(samePixels(read.pictures[i], printed[i])) << "label " << i + 1;
        }
    }
}

TEST_F(PrinterApp, FormatsThePrinterDoesNotPrintAreRefusedWhenAsked) {
    // Plain text whatever format is claimed, as the refusal is expected on the format named in the
    // request.
    apptest::writeFile(file("text"), "a label\n");
    for (const char* format : {"text/plain", "image/gif", "application/postscript"}) {
        SCOPED_TRACE(format);
        const apptest::ippReply printed = apptest::printJob(uri_, file("text"), format);
        EXPECT_EQ(printed.status, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED) << printed.message;
        // A refused request must not leave a job behind, and 0 stands for none.
        EXPECT_EQ(printed.jobId, 0);
        // Validate-Job carries no document, so a client can learn of the refusal before it sends
        // any data. It has to give the same status as printing does.
        const apptest::ippReply validated = apptest::ippRequest(uri_, IPP_OP_VALIDATE_JOB, [&](ipp_t* request) {
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
        });
        EXPECT_EQ(validated.status, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED) << validated.message;
    }
    // The formats listed pass, in any case.
    for (const char* format : {"image/png", "IMAGE/PWG-RASTER", "application/x-zpl"}) {
        // MIME types are compared without regard to case, hence the one in capitals. Any status in
        // the successful range will do here.
        const apptest::ippReply validated = apptest::ippRequest(uri_, IPP_OP_VALIDATE_JOB, [&](ipp_t* request) {
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
        });
        EXPECT_LT(validated.status, 0x0100) << format << ": " << validated.message;
    }
}

TEST_F(PrinterApp, PicturesAreTurnedToTheLabelAndFittedLikePdfPages) {
    // A 600 x 300 picture at 203 ppi on the default 4 x 6 in label (812 x
    // 1218 dots): a frame 20 pixels wide, and a block in its top left
    // quarter. Turned a quarter to the left (as orientation-requested
    // landscape turns), the picture's top left is the label's bottom left;
    // fitted, it is 609 x 1218 dots, 101 dots in from either side.
    bitPicture picture;
    // One bit per pixel, 1 for black. All three fields are set by hand, the width before `bits`,
    // because the bytes per row depend on it.
    picture.width = 600;
    picture.height = 300;
    picture.bits.assign(picture.rowBytes() * picture.height, 0);
    for (uint32_t y = 0; y < picture.height; y++) {
        for (uint32_t x = 0; x < picture.width; x++) {
            // The first four conditions draw the frame; the last fills the top left quarter, 300 x
            // 150 pixels. With a single quarter filled, a turn in the wrong direction or a
            // mirrored picture can be told apart.
            if (x < 20 || y < 20 || x >= 580 || y >= 280 || (x < 300 && y < 150)) {
                // The leftmost pixel of a byte is its highest bit: x = 10 is in byte 1, with mask
                // 0x80 >> 2 = 0x20.
                picture.bits[y * picture.rowBytes() + x / 8] |= static_cast<uint8_t>(0x80U >> (x % 8));
            }
        }
    }
    struct box {
        uint32_t left, top, right, bottom;  // the printed dots' bounds, inclusive
    };
    const auto boundsOf = [](const zplpreview::bitmap& label) {
        // Starts inside out, left and top at the far edges and right and bottom at 0, so the first
        // printed dot sets all four bounds and later ones widen them.
        box b{label.width, label.height, 0, 0};
        for (uint32_t y = 0; y < label.height; y++) {
            for (uint32_t x = 0; x < label.width; x++) {
                if (label.dot(x, y)) {
                    b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
                }
            }
        }
        return b;
    };
    struct row {
        const char* what;
        int ppi;
        const char* scaling;  // nullptr: the printer's default
        int orientation;      // 0: none asked
        box bounds;
        bool bTurned;
    };
    // Turned, the picture is 300 x 600. Fitting takes the smaller of 812 / 300 = 2.71 and 1218 /
    // 600 = 2.03, hence 609 x 1218 and columns 101 to 709. At its own size the margins are (812 -
    // 300) / 2 = 256 and (1218 - 600) / 2 = 309. Kept upright, 812 / 600 = 1.35 gives 812 x 406
    // with 406 rows above.
    const std::vector<row> rows{
        {"by default", 203, nullptr, 0, {101, 0, 709, 1217}, true},
        {"without a resolution", 0, nullptr, 0, {101, 0, 709, 1217}, true},
        {"auto", 203, "auto", 0, {101, 0, 709, 1217}, true},
        // Smaller than the label: at its own size, in the middle.
        {"auto-fit", 203, "auto-fit", 0, {256, 309, 555, 908}, true},
        {"portrait asked", 203, "fit", IPP_ORIENT_PORTRAIT, {0, 406, 811, 811}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        apptest::pngOptions options;
        options.ppi = r.ppi;
        apptest::writePng(file("wide.png"), picture.width, picture.height, apptest::greyOf(picture), options);
        const readStream read = readBack(print(file("wide.png"), "image/png", [&](ipp_t* request) {
            // Left out of the request when the row has none, so the printer's own default is what
            // gets tested; the orientation below is handled the same way.
            if (r.scaling != nullptr) {
                addKeyword(request, "print-scaling", r.scaling);
            }
            if (r.orientation != 0) {
                ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", r.orientation);
            }
        }));
        ASSERT_EQ(read.pictures.size(), 1U);
        const zplpreview::bitmap& label = read.pictures[0];
        ASSERT_EQ(label.width, 812U);
        ASSERT_EQ(label.height, 1218U);
        const box b = boundsOf(label);
        // Two dots of play on every edge: a margin such as (812 - 609) / 2 = 101.5 has to be
        // rounded one way or the other, and scaling may shift the edge of the frame.
        EXPECT_NEAR(b.left, r.bounds.left, 2);
        EXPECT_NEAR(b.top, r.bounds.top, 2);
        EXPECT_NEAR(b.right, r.bounds.right, 2);
        EXPECT_NEAR(b.bottom, r.bounds.bottom, 2);
        // The block of the picture's top left, and the empty quarter
        // beside it: below it when turned, to its right when not.
        const uint32_t w = b.right - b.left;
        const uint32_t h = b.bottom - b.top;
        // Takes fractions of the printed box, so the same points serve rows of different size and
        // place. By default at(0.25, 0.75) is about dot 253,912. The points used are the middles
        // of quarters, far from the frame and from the block's edges, where scaling cannot change
        // their colour.
        const auto at = [&](double fx, double fy) {
            return label.dot(b.left + static_cast<uint32_t>(fx * w), b.top + static_cast<uint32_t>(fy * h));
        };
        if (r.bTurned) {
            EXPECT_TRUE(at(0.25, 0.75)) << "the picture's top left at the label's bottom left";
            EXPECT_FALSE(at(0.75, 0.75));
            EXPECT_FALSE(at(0.25, 0.25));
        } else {
            EXPECT_TRUE(at(0.25, 0.25));
            EXPECT_FALSE(at(0.75, 0.25));
            EXPECT_FALSE(at(0.25, 0.75));
        }
    }
}

TEST_F(PrinterApp, BlackAndWhitePngPrintsItsPixels) {
    // A listed size by the name CUPS's driverless queues give it (8 and 1
    // bits per pixel), two copies, and a custom size given by its
    // dimensions (3 x 2 in: 609 x 406 dots).
    struct row {
        const char* what;
        uint32_t width;
        uint32_t height;
        int bitDepth;
        int copies;
        std::function<void(ipp_t*)> media;
    };
    const auto twoByOne = [](ipp_t* request) { addKeyword(request, "media", "custom_2x1in_2x1in"); };
    const std::vector<row> rows{
        {"2 x 1 in, 8 bits", 406, 203, 8, 1, twoByOne},
        {"2 x 1 in, 1 bit, two copies", 406, 203, 1, 2, twoByOne},
        {"3 x 2 in custom", 609, 406, 8, 1,
         [](ipp_t* request) {
             // Holds nothing but the size, so tracking, type and offsets are left to the printer.
             // 7620 x 5080 hundredths of a millimetre are 3 x 2 in, which at 203 dpi is 609 x 406
             // dots.
             ipp_t* col = ippNew();
             ipp_t* size = ippNew();
             ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 7620);
             ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 5080);
             ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
             ippDelete(size);
             ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
             ippDelete(col);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Drawn at exactly the label's dots, so one pixel is one dot. Any scaling, shift or
        // dithering on the way would break the comparison.
        const bitPicture picture = apptest::patternPicture(r.width, r.height, 6);
        apptest::pngOptions options;
        options.bitDepth = r.bitDepth;
        apptest::writePng(file("label.png"), r.width, r.height, apptest::greyOf(picture), options);
        const int copies = r.copies;
        const auto media = r.media;
        const readStream read = readBack(print(file("label.png"), "image/png", [&](ipp_t* request) {
            media(request);
            ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
        }));
        EXPECT_EQ(read.errors, "");
        // Unlike raster pages, whose copies are a quantity on one label, a PNG in two copies is
        // expected as two labels in the stream, and the loop below compares both with the picture.
        ASSERT_EQ(read.pictures.size(), static_cast<std::size_t>(r.copies));
        for (const zplpreview::bitmap& printed : read.pictures) {
            EXPECT_TRUE(samePixels(printed, picture));
        }
    }
}

TEST_F(PrinterApp, PhotoContentIsDiffusedAndEverythingElseThresholded) {
    // A flat dark grey: the threshold prints every dot, diffusion about
    // three in five.
    const std::vector<uint8_t> grey(std::size_t{406} * 203, 100);
    apptest::writePng(file("grey.png"), 406, 203, grey);
    // The share of a label's dots that are printed, from 0 to 1. It uses the first picture; the
    // sizes are asserted before it is called.
    auto inked = [](const readStream& read) {
        uint64_t dots = 0;
        const zplpreview::bitmap& p = read.pictures.at(0);
        for (uint32_t y = 0; y < p.height; y++) {
            for (uint32_t x = 0; x < p.width; x++) {
                dots += p.dot(x, y) ? 1 : 0;
            }
        }
        return static_cast<double>(dots) / (static_cast<double>(p.width) * p.height);
    };
    // Asks for no kind of content, which stands for everything that is not a photo; the second job
    // differs from it in that one attribute.
    const readStream plain = readBack(print(file("grey.png"), "image/png", [](ipp_t* request) {
        addKeyword(request, "media", "custom_2x1in_2x1in");
    }));
    const readStream photo = readBack(print(file("grey.png"), "image/png", [](ipp_t* request) {
        addKeyword(request, "media", "custom_2x1in_2x1in");
        addKeyword(request, "print-content-optimize", "photo");
    }));
    ASSERT_EQ(plain.pictures.size(), 1U);
    ASSERT_EQ(photo.pictures.size(), 1U);
    // Exactly 1 also means that the picture reaches all four edges of the label, since a single
    // white row or column would lower the share.
    EXPECT_DOUBLE_EQ(inked(plain), 1.0);
    // Diffusion keeps the average tone: 1 - 100 / 255 = 0.608 of the dots. The tolerance leaves
    // room for its pattern and its edges.
    EXPECT_NEAR(inked(photo), 1.0 - 100.0 / 255.0, 0.03);
}

TEST_F(PrinterApp, RawZplArrivesByteForByte) {
    // Every byte value, as a graphic download in binary would carry them.
    std::string document = "^XA^FO20,20^GB200,100,4^FS^XZ\n~DYR:DATA,B,G,256,0,";
    // The values include zero, both line end characters and the '^' and '~' that begin commands,
    // so code that treats the document as text, or looks for commands inside it, would alter or
    // cut it.
    for (int i = 0; i < 256; i++) {
        document += static_cast<char>(i);
    }
    document += "^XA^FO0,0^XGR:DATA.GRF,1,1^FS^XZ\n";
    apptest::writeFile(file("label.zpl"), document);

    // This type says nothing about the contents, so the server has to recognise ZPL from the data
    // itself. The next job names the type.
    EXPECT_EQ(print(file("label.zpl"), "application/octet-stream"), document);
    // Raw ZPL gets no quantity command: two copies are the whole document sent twice, back to back
    // in one stream.
    EXPECT_EQ(print(file("label.zpl"), "application/x-zpl",
                    [](ipp_t* request) { ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2); }),
              document + document);
    // The application's own "submit" sub-command.
    const apptest::commandResult submitted = server_.run({"submit", "-u", uri_, file("label.zpl")});
    ASSERT_EQ(submitted.status, 0) << submitted.out;
    // The sub-command sent the job, so its id is not at hand and the wait is for an idle printer.
    // As print() was not used, the stream is counted here.
    ASSERT_TRUE(printer_.waitForStreams(++streams_, 120s, [&] { return apptest::printerHasNoJob(uri_); }));
    EXPECT_EQ(printer_.streams()[streams_ - 1], document);
}

TEST_F(PrinterApp, CancelInsideAJobLeavesACleanStreamAndTheNextJobIsExact) {
    // Labels of noise, about 250 KB of stream each: far more than the
    // connection to the printer holds (the kernel takes up to 4 MB on the
    // loopback), so the job is still sending while the printer reads slowly.
    std::vector<rasterPage> pages;
    for (uint32_t i = 0; i < 40; i++) {
        // Noise hardly compresses, which keeps the labels large, and a seed of its own makes every
        // page different, so a label out of order is noticed.
        pages.push_back({apptest::noisePicture(812, 1218, 10 + i), rasterKind::black1});
    }
    apptest::writeRaster(file("long.pwg"), pages);
    printer_.slowDown(4096, 10ms);
    // libpappl prints raster pages as they arrive and answers the request
    // once the whole file is read: the request runs beside the test.
    apptest::ippReply reply;
    std::thread sender([&] { reply = apptest::printJob(uri_, file("long.pwg"), "image/pwg-raster"); });
    int jobId = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    // Waits for two things: a first 20000 bytes at the printer, so the cancel comes while the
    // stream is under way, and the job's id, which is asked of the server because the request that
    // would return it is still running. The loop gives up after 120 s.
    while ((printer_.receivingBytes() < 20000 || jobId == 0) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(5ms);
        if (jobId == 0) {
            jobId = apptest::processingJob(uri_);
        }
    }
    ASSERT_GT(jobId, 0);
    // Kept and asserted after the join: a failed assertion leaves the test at once, and destroying
    // a thread that has not been joined ends the whole process.
    const bool bCancelled = apptest::cancelJob(uri_, jobId);
    // The printer takes data at full speed again before the join, so the remaining waits do not
    // depend on the slow reading used to catch the job midway.
    printer_.slowDown(0, 0ms);
    sender.join();
    ASSERT_TRUE(bCancelled);
    const apptest::jobEnd cancelled = apptest::waitForJob(uri_, jobId, 180s);
    EXPECT_EQ(cancelled.state, IPP_JSTATE_CANCELED);
    ASSERT_TRUE(printer_.waitForStreams(++streams_, 120s, [&] { return apptest::jobHasEnded(uri_, jobId); }));
    const std::string stream = printer_.streams()[0];
    const readStream stopped = readBack(stream);
    EXPECT_EQ(stopped.errors, "");
    // Fewer labels than pages shows that the cancel really cut the job short and did not arrive
    // after its end.
    EXPECT_LT(stopped.labels.size(), pages.size());
    // Those labels that did go out must be whole and be the first pages in order. None at all is
    // accepted too.
    for (std::size_t i = 0; i < stopped.pictures.size(); i++) {
        EXPECT_TRUE(samePixels(stopped.pictures[i], pages[i].picture)) << "label " << i + 1;
    }

    // Goes to the same printer right after the cancel, so a graphic or label left open by the
    // cancelled job, or data still queued from it, would show up in this stream.
    const bitPicture next = apptest::patternPicture(812, 1218, 99);
    apptest::writeRaster(file("next.pwg"), {{next, rasterKind::black1}});
    const readStream printed = readBack(print(file("next.pwg"), "image/pwg-raster"));
    EXPECT_EQ(printed.errors, "");
    ASSERT_EQ(printed.pictures.size(), 1U);
    EXPECT_TRUE(samePixels(printed.pictures[0], next));
}

TEST_F(PrinterApp, BadDocumentsEndWithTheirReasonAndTheNextJobPrints) {
    // A fixed seed, and this generator's output is laid down by the C++ standard, so the noise is
    // the same in every run.
    std::mt19937 random(5);
    std::string noise(20000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    const bitPicture picture = apptest::patternPicture(406, 203, 7);
    apptest::writeRaster(file("good.pwg"), {{picture, rasterKind::sgray8}});
    const std::string goodRaster = apptest::readFile(file("good.pwg"));
    apptest::writePng(file("good.png"), 406, 203, apptest::greyOf(picture));
    const std::string goodPng = apptest::readFile(file("good.png"));
    apptest::writeJpeg(file("good.jpg"), 406, 203, apptest::greyOf(picture));
    const std::string goodJpeg = apptest::readFile(file("good.jpg"));
    // The width is set before the bits are assigned because rowBytes() depends on it. Four blank
    // lines are enough, as the width alone is to be refused.
    bitPicture wide = picture;
    wide.width = 32001;
    wide.bits.assign(wide.rowBytes() * 4, 0);
    wide.height = 4;
    apptest::writeRaster(file("wide.pwg"), {{wide, rasterKind::sgray8}});
    apptest::writeRaster(file("300dpi.pwg"), {{picture, rasterKind::sgray8, 300}});
    apptest::writeRaster(file("grey16.pwg"), {{picture, rasterKind::sgray16}});
    apptest::writeRaster(file("rgb.pwg"), {{picture, rasterKind::srgb8}});
    // The header's fields, big-endian after the sync word: the width, the
    // bytes per line, the vertical resolution.
    const auto setField = [](std::string raster, std::size_t at, uint32_t value) {
        for (std::size_t i = 0; i < 4; i++) {
            raster[4 + at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
        }
        return raster;
    };
    const std::string noWidth = setField(goodRaster, 372, 0);
    // 8-bit grey needs one byte per pixel, so 405 bytes are one short of the 406 pixels in a line.
    const std::string shortLines = setField(goodRaster, 392, 405);
    // Changes the vertical resolution alone; the horizontal one stays 203, which gives the unequal
    // pair the message must name.
    const std::string tallDots = setField(goodRaster, 280, 406);
    // 100000 x 100000 pixels in the PNG header, the rest of a good file.
    std::string hugePng = goodPng;
    // The PNG signature takes 8 bytes, the chunk's length 4 and its type 4, so the width is at 16
    // and the height at 20, both big-endian. 00 01 86 A0 is 65536 + 34304 + 160 = 100000.
    for (const std::size_t at : {16U, 20U}) {
        hugePng[at] = '\x00';
        hugePng[at + 1] = '\x01';
        hugePng[at + 2] = '\x86';
        hugePng[at + 3] = '\xA0';
    }
    // A progressive CMYK JPEG header of 8000 x 8000 pixels, the rest a
    // picture of 16 x 16 (its coefficients would take 488 MiB); a valid
    // progressive picture of 6000 x 6000 (108 MiB to decode).
    apptest::writeJpeg(file("small.jpg"), 16, 16, std::vector<uint8_t>(256, 0), 50, true, true);
    std::string hugeJpeg = apptest::readFile(file("small.jpg"));
    // FF C2 begins the frame header of a progressive JPEG. Two marker bytes, two of length and one
    // of precision come before the height at 5 and the width at 7, two bytes each; 1F 40 is 8000.
    const std::size_t sof = hugeJpeg.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    for (const std::size_t at : {sof + 5, sof + 7}) {
        hugeJpeg[at] = '\x1F';
        hugeJpeg[at + 1] = '\x40';
    }
    apptest::writeJpeg(file("large.jpg"), 6000, 6000, std::vector<uint8_t>(std::size_t{6000} * 6000, 128), 50, false, true);
    // Has to come after the size was changed. A PNG chunk's checksum covers its type and data,
    // here 4 + 13 = 17 bytes from offset 12, and is stored right behind them at 29. With the old
    // checksum the file would count as corrupt and never get as far as the check on its size.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(hugePng.data() + 12), 17);
    for (int i = 0; i < 4; i++) {
        hugePng[29 + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    }

    struct row {
        const char* what;
        std::string content;
        const char* format;
        ipp_jstate_t state;
        const char* reason;   // in job-state-reasons
        const char* message;  // in job-state-message
    };
    // Cutting 100 bytes before this point leaves a valid sync word and an incomplete header.
    const std::size_t headerEnd = 4 + 1796;  // the sync word and the first page header
    // The first page header's bytes per line (big-endian, after the sync
    // word) made 4 GiB less 16.
    std::string hugeLines = goodRaster;
    // Three bytes of FF and a last one of F0 make FFFFFFF0, that is 4 GiB less 16. Memory taken
    // for a line on the header's word would be far beyond the limit checked at the end.
    for (const std::size_t at : {4U + 392U, 5U + 392U, 6U + 392U}) {
        hugeLines[at] = '\xFF';
    }
    hugeLines[7 + 392] = '\xF0';
    const std::vector<row> rows{
        // libpappl reads no page of these.
        {"a raster cut inside its page header", goodRaster.substr(0, headerEnd - 100),
         "image/pwg-raster", IPP_JSTATE_ABORTED, "document-format-error", "cannot be read"},
        {"a raster of 4 GiB lines", hugeLines, "image/pwg-raster", IPP_JSTATE_ABORTED,
         "document-format-error", "cannot be read"},
        {"a raster page header of noise", goodRaster.substr(0, 4) + noise, "image/pwg-raster",
         IPP_JSTATE_ABORTED, "document-format-error", "cannot be read"},
        // libpappl refuses these pages itself.
        {"a 16-bit grey page", apptest::readFile(file("grey16.pwg")), "image/pwg-raster",
         IPP_JSTATE_ABORTED, "document-format-error", "pixel depth"},
        {"a page of no width", noWidth, "image/pwg-raster", IPP_JSTATE_ABORTED,
         "document-format-error", "no width"},
        {"a page whose lines are shorter than its width", shortLines, "image/pwg-raster",
         IPP_JSTATE_ABORTED, "document-format-error", "lines too short"},
        {"an RGB page", apptest::readFile(file("rgb.pwg")), "image/pwg-raster", IPP_JSTATE_ABORTED,
         "document-unprintable-error", "colour"},
        // The driver refuses these.
        {"a page at 203 x 406 dpi", tallDots, "image/pwg-raster", IPP_JSTATE_ABORTED,
         "document-unprintable-error", "203 x 406 dpi"},
        {"a page wider than a printer takes", apptest::readFile(file("wide.pwg")), "image/pwg-raster",
         IPP_JSTATE_ABORTED, "document-unprintable-error", "32001 x 4 dots"},
        {"a page at another resolution", apptest::readFile(file("300dpi.pwg")), "image/pwg-raster",
         IPP_JSTATE_ABORTED, "document-unprintable-error", "300 x 300 dpi"},
        {"a PNG corrupt after its signature", goodPng.substr(0, 8) + noise, "image/png",
         IPP_JSTATE_ABORTED, "document-format-error", "corrupt PNG"},
        {"a PNG cut short", goodPng.substr(0, goodPng.size() / 2), "image/png", IPP_JSTATE_ABORTED,
         "document-format-error", "corrupt PNG"},
        {"a PNG of 100000 x 100000 pixels", hugePng, "image/png", IPP_JSTATE_ABORTED,
         "document-unprintable-error", "100000 x 100000 pixels"},
        {"a JPEG header of 8000 x 8000 progressive CMYK pixels", hugeJpeg, "image/jpeg",
         IPP_JSTATE_ABORTED, "document-unprintable-error", "8000 x 8000 pixels needs"},
        {"a progressive JPEG of 6000 x 6000 pixels", apptest::readFile(file("large.jpg")), "image/jpeg",
         IPP_JSTATE_ABORTED, "document-unprintable-error", "6000 x 6000 pixels needs"},
        {"a JPEG cut short", goodJpeg.substr(0, goodJpeg.size() / 2), "image/jpeg", IPP_JSTATE_ABORTED,
         "document-format-error", "corrupt JPEG"},
        {"a JPEG of noise", goodJpeg.substr(0, 2) + noise, "image/jpeg", IPP_JSTATE_ABORTED,
         "document-format-error", "corrupt JPEG"},
        {"noise of no known type", noise, "application/octet-stream", IPP_JSTATE_ABORTED, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // One name without an extension for every row, so nothing but the contents and the format
        // given with the job tells what the document is.
        apptest::writeFile(file("bad"), r.content);
        apptest::jobEnd end;
        const readStream read = readBack(print(file("bad"), r.format, {}, r.state, &end));
        // An aborted job may have sent part of a stream or nothing, but what did arrive must still
        // parse without errors.
        EXPECT_EQ(read.errors, "");
        // Searched for as parts of longer text, since the server may list further reasons and word
        // the message around them.
        EXPECT_NE(end.reasons.find(r.reason), std::string::npos) << end.reasons;
        EXPECT_NE(end.message.find(r.message), std::string::npos) << end.message;
    }

    // The server goes on: the next job prints exactly, and memory stayed
    // far from what the files claimed.
    const readStream printed = readBack(print(file("good.pwg"), "image/pwg-raster", [](ipp_t* request) {
        addKeyword(request, "media", "custom_2x1in_2x1in");
    }));
    ASSERT_EQ(printed.pictures.size(), 1U);
    EXPECT_TRUE(samePixels(printed.pictures[0], picture));
    const long peakKb = server_.peakMemoryKb();
    // Guards the limit below: a reading of 0 would meet it without having measured anything.
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, ZPL_APP_PEAK_MEMORY_KB) << "peak memory of the server";
}

TEST_F(PrinterApp, DevicesAndTheAddPrinterPageWithoutDnssdFailWithAMessage) {
    // Relies on a machine where no avahi daemon runs; with one, the command would not have this to
    // report. Exit status 1 is asked for exactly, so a crash does not pass as the expected
    // failure.
    const apptest::commandResult devices = server_.run({"devices"});
    EXPECT_EQ(devices.status, 1) << devices.out;
    EXPECT_NE(devices.out.find("avahi daemon is not running"), std::string::npos) << devices.out;

    http_t* http = httpConnect2("localhost", server_.port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 30000, nullptr);
    ASSERT_NE(http, nullptr);
    std::string page;
    const std::string host = "localhost:" + std::to_string(server_.port());
    // A request begins with cleared fields, and the Host field has to be set after that, or it
    // would be wiped along with the rest. HTTP/1.1 requires one.
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_HOST, host.c_str());
    ASSERT_EQ(httpGet(http, "/addprinter"), 0);
    http_status_t status = HTTP_STATUS_CONTINUE;
    // Reads the response headers piece by piece. Anything but "continue" ends the loop, a
    // connection error included, and the check below then fails on it.
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    EXPECT_EQ(status, HTTP_STATUS_OK);
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    // The body may come in several pieces; 0 marks its end and a negative value an error, and both
    // stop the reading.
    while ((n = httpRead2(http, buffer.data(), buffer.size())) > 0) {
        page.append(buffer.data(), static_cast<std::size_t>(n));
    }
    httpClose(http);
    EXPECT_NE(page.find("avahi daemon is not"), std::string::npos) << page;
    // The server is still there.
    EXPECT_NE(apptest::printerAttributes(uri_).find("printer-state="), std::string::npos);
}

TEST_F(PrinterApp, FileDeviceGetsTheStream) {
    const std::string folder = dir_.folder("out");
    // A second printer beside "labels", with another resolution and a folder as its device. Raw
    // ZPL is passed on as it is, so the 300 dpi driver must not change the document.
    ASSERT_TRUE(server_.addPrinter("file", "zpl_300dpi", "file://" + folder));
    const std::string document = "^XA^FO10,10^GB300,300,10^FS^XZ\n";
    apptest::writeFile(file("label.zpl"), document);
    // Does not use print(), which sends to the listener's printer and would wait there for a
    // stream that never comes.
    const apptest::ippReply reply = apptest::printJob(
        server_.printerUri("file"), file("label.zpl"), "application/x-zpl", [](ipp_t* request) {
            // The device names its file after the job, so "first" is what leads to first.prn
            // below.
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "first");
        });
    ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
    // Checked before the file is read, since it is complete only when the job has ended.
    EXPECT_EQ(apptest::waitForJob(server_.printerUri("file"), reply.jobId, 120s).state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(apptest::readFile(folder + "/first.prn"), document);
}

// --- state -------------------------------------------------------------------

TEST(PrinterAppState, StaysUnderTheUsersHomeAndSurvivesARestart) {
    // No fixture here: the test stops and restarts the server itself. The folder and the listener
    // are declared before the server, so they outlast it and serve both runs.
    apptest::scratchDir dir;
    apptest::printerListener printer;
    apptest::appServer server(dir);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    // The two settings libpappl's own state file loses: 0 % darkness and
    // the default speed.
    const apptest::ippReply set = apptest::setPrinterAttributes(server.printerUri("labels"), [](ipp_t* request) {
        // 0 is a setting in its own right and must not come back as "not configured", which would
        // leave the darkness command out of the stream.
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 0);
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", 7620);
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "zpl-tear-offset-default", 100);
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "label-mode-configured", nullptr, "cutter");
    });
    ASSERT_EQ(set.status, IPP_STATUS_OK) << set.message;
    // The server ends before the files are looked at, so they are what the next start will find,
    // the state written on shutdown included.
    EXPECT_EQ(server.stop(), 0) << server.output();

    struct stat info {};
    EXPECT_EQ(stat((server.home() + "/.config/zpl-printer-app.state").c_str(), &info), 0);
    EXPECT_EQ(stat((server.home() + "/.config/zpl-printer-app.settings").c_str(), &info), 0);
    // The last of the three calls, because `info` holds the result of the latest one and the line
    // below asks whether this path is a folder.
    EXPECT_EQ(stat((server.home() + "/.config/zpl-printer-app.d").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    // No addPrinter() follows: the printer, its device and its settings have to come from the
    // saved state alone.
    ASSERT_TRUE(server.start());
    const std::string uri = server.printerUri("labels");
    const std::string attributes = apptest::printerAttributes(uri);
    EXPECT_NE(attributes.find("printer-darkness-configured=0\n"), std::string::npos) << attributes;
    const bitPicture picture = apptest::patternPicture(812, 1218, 8);
    apptest::writeRaster(dir.path("page.pwg"), {{picture, rasterKind::sgray8}});
    // Sent without attributes, so whatever settings are in the stream are the restored ones.
    const apptest::ippReply reply = apptest::printJob(uri, dir.path("page.pwg"), "image/pwg-raster");
    ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
    EXPECT_EQ(apptest::waitForJob(uri, reply.jobId, 180s).state, IPP_JSTATE_COMPLETED);
    ASSERT_TRUE(printer.waitForStreams(1, 60s, [&] { return apptest::jobHasEnded(uri, reply.jobId); }));
    const readStream read = readBack(printer.streams()[0]);
    // Darkness 0 % gives 0, 7620 hundredths of a millimetre per second are 3 in/s, a tear-off of 1
    // mm is 8 dots, and "cutter" is mode 'C'.
    EXPECT_EQ(read.settings.darkness, 0);
    EXPECT_EQ(read.settings.printSpeed, 3);
    EXPECT_EQ(read.settings.tearOff, 8);
    EXPECT_EQ(read.settings.printMode, 'C');
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

// Three ways to be wrong: a port below the range, one above 65535 and a log level that does not
// exist. The run is given a limit of 60 s, because a server that accepted the option would go on
// serving instead of returning.
TEST(PrinterAppState, BadServerOptionsAreRefused) {
    apptest::scratchDir dir;
    apptest::appServer server(dir);
    for (const char* option : {"server-port=0", "server-port=70000", "log-level=loud"}) {
        const apptest::commandResult run = server.run({"server", "-o", option}, 60);
        EXPECT_NE(run.status, 0) << option;
        // Takes the part before '=', so for "server-port=70000" the output has to contain
        // "server-port": the user must be told which option was refused.
        EXPECT_NE(run.out.find(std::string(option).substr(0, std::string(option).find('='))),
                  std::string::npos)
            << run.out;
    }
}

}  // namespace
