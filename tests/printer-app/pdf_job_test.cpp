// PDF documents through the printer application, end to end: the label
// the printer is sent, read back from its stream with the preview's
// parser, is the pdf/ renderer's page at the printer's resolution after a
// plain threshold, dot for dot, for a page of the label's size and a
// letter page fitted, filled or placed at its own size; bars keep the
// widths their document gives them; a photograph is diffused, keeping its
// grey; copies come collated; bad documents end their job with the reason
// in words; a job of one page printed several times is one label the
// printer prints that often. The PDF renderer runs in processes of its own:
// one that crashes, hangs or grows without end ends its job with the reason
// and the next job prints; a cancel ends a long job at once and leaves no
// renderer running. The test page is the sample label, fitted to the
// loaded label; identify feeds a label.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app_server.h"
#include "label_render.h"
#include "pdf_render.h"
#include "pdf_test_support.h"
#include "virtual_printer.h"
#include "web_client.h"
#include "zpl_stream.h"

namespace {

using namespace std::chrono_literals;

const std::string kDocs = ZPL_PDF_TEST_DOCS;

std::vector<zplpreview::bitmap> labelsOf(const std::string& stream) {
    std::vector<zplpreview::bitmap> labels;
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label label;
    while (parser.nextLabel(label)) {
        for (uint32_t copy = 0; copy < label.quantity; copy++) {
            labels.push_back(zplpreview::renderLabel(label));
        }
    }
    EXPECT_FALSE(parser.hasErrors());
    return labels;
}

// The renderer's own page, thresholded.
pdftest::dots rendered(const std::string& pdfPath, pdfrender::scaling mode, uint32_t width = 812,
                       uint32_t length = 1218) {
    pdfrender::openResult opened = pdfrender::openDocumentFile(pdfPath);
    EXPECT_EQ(opened.result, pdfrender::status::ok) << opened.message;
    if (opened.result != pdfrender::status::ok) {
        return {};
    }
    pdfrender::renderRequest request;
    request.dpi = 203;
    request.widthDots = width;
    request.lengthDots = length;
    request.mode = mode;
    const pdfrender::renderResult r = pdfrender::renderPage(*opened.doc, request);
    EXPECT_EQ(r.result, pdfrender::status::ok) << r.message;
    return pdftest::threshold(r.image);
}

::testing::AssertionResult sameDots(const zplpreview::bitmap& printed, const pdftest::dots& expected) {
    if (printed.width != expected.width || printed.height != expected.height) {
        return ::testing::AssertionFailure() << "printed " << printed.width << " x " << printed.height
                                             << ", rendered " << expected.width << " x " << expected.height;
    }
    std::size_t differ = 0;
    std::size_t black = 0;
    for (uint32_t y = 0; y < expected.height; y++) {
        for (uint32_t x = 0; x < expected.width; x++) {
            differ += printed.dot(x, y) != expected.at(x, y) ? 1 : 0;
            black += expected.at(x, y) ? 1 : 0;
        }
    }
    if (differ != 0 || black == 0) {
        return ::testing::AssertionFailure() << differ << " dots differ (" << black << " black)";
    }
    return ::testing::AssertionSuccess();
}

std::size_t blackDots(const zplpreview::bitmap& picture) {
    std::size_t black = 0;
    for (uint32_t y = 0; y < picture.height; y++) {
        for (uint32_t x = 0; x < picture.width; x++) {
            black += picture.dot(x, y) ? 1 : 0;
        }
    }
    return black;
}

class PdfJobs : public ::testing::Test {
   protected:
    void SetUp() override {
        printer_ = std::make_unique<apptest::virtualPrinter>(dir_.path("printer"));
        ASSERT_TRUE(printer_->running());
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer_->deviceUri()));
        uri_ = server_.printerUri("labels");
    }
    void TearDown() override {
        EXPECT_EQ(server_.stop(), 0) << server_.output();
        EXPECT_FALSE(apptest::holdsSanitizerReport(server_.output())) << server_.output();
        // The renderers' standard error goes into the jobs' log.
        EXPECT_FALSE(apptest::holdsSanitizerReport(server_.log()));
    }

    // Prints `pdf` and gives the labels the printer got.
    std::vector<zplpreview::bitmap> print(const std::string& pdf,
                                          const std::function<void(ipp_t*)>& fill = {}) {
        const apptest::ippReply reply = apptest::printJob(uri_, pdf, "application/pdf", fill);
        EXPECT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
        const apptest::jobEnd end = apptest::waitForJob(uri_, reply.jobId, 120s);
        EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message;
        const int jobId = reply.jobId;
        EXPECT_TRUE(printer_->waitForJobs(++jobs_, 60s, [&] { return apptest::jobHasEnded(uri_, jobId); }));
        const std::vector<std::string> streams = printer_->jobStreams();
        return streams.size() >= jobs_ ? labelsOf(streams[jobs_ - 1]) : std::vector<zplpreview::bitmap>{};
    }

    std::string writeDocument(const std::string& name, const std::string& content) const {
        std::string path = dir_.path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    apptest::scratchDir dir_;
    apptest::appServer server_{dir_};
    std::unique_ptr<apptest::virtualPrinter> printer_;
    std::string uri_;
    std::size_t jobs_ = 0;
};

void scaling(ipp_t* request, const char* value) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, value);
}

TEST_F(PdfJobs, PagesPrintAsTheRendererDrawsThem) {
    struct row {
        const char* doc;
        const char* scaling;  // the job's print-scaling, none when null
        pdfrender::scaling mode;
    };
    const std::vector<row> rows{
        {"label.pdf", nullptr, pdfrender::scaling::fit},
        {"letter.pdf", nullptr, pdfrender::scaling::fit},
        {"letter.pdf", "fill", pdfrender::scaling::fill},
        {"letter.pdf", "none", pdfrender::scaling::none},
        {"landscape.pdf", nullptr, pdfrender::scaling::fit},
    };
    for (const row& r : rows) {
        const std::string path = kDocs + "/" + r.doc;
        const std::vector<zplpreview::bitmap> labels =
            print(path, [&](ipp_t* request) {
                if (r.scaling != nullptr) {
                    scaling(request, r.scaling);
                }
            });
        ASSERT_EQ(labels.size(), 1U) << r.doc;
        EXPECT_TRUE(sameDots(labels[0], rendered(path, r.mode))) << r.doc << " " << (r.scaling ? r.scaling : "");
    }
}

TEST_F(PdfJobs, BarsKeepTheirWidths) {
    const std::vector<zplpreview::bitmap> labels = print(kDocs + "/bars.pdf");
    ASSERT_EQ(labels.size(), 1U);
    // The bands of bars.ps, in dots from the label's top-left corner.
    struct band {
        uint32_t top;
        std::vector<uint32_t> widths;  // bar, space, bar, ... from x = 100
    };
    std::vector<band> bands;
    for (const auto& [width, count, top] : {std::tuple{2U, 60U, 100U}, {3U, 40U, 300U}, {4U, 30U, 500U}}) {
        band b{top, std::vector<uint32_t>(2 * count - 1, width)};
        bands.push_back(b);
    }
    // Mixed widths; the list's last width is a space, which runs on into
    // the white beyond the band.
    bands.push_back({700, {2, 3, 4, 2, 2, 4, 3, 3, 4, 4, 2, 3, 3, 2, 4, 2, 2, 2, 3, 4, 4, 3, 2}});
    for (const band& b : bands) {
        for (const uint32_t y : {b.top, b.top + 75, b.top + 149}) {
            // The runs of the row, from the first bar on.
            std::vector<uint32_t> runs;
            uint32_t x = 100;
            EXPECT_TRUE(labels[0].dot(x, y)) << "band at " << b.top;
            while (x < 812 && runs.size() <= b.widths.size()) {
                const bool black = labels[0].dot(x, y);
                uint32_t run = 0;
                while (x < 812 && labels[0].dot(x, y) == black) {
                    run++;
                    x++;
                }
                runs.push_back(run);
            }
            runs.resize(std::min(runs.size(), b.widths.size()));
            EXPECT_EQ(runs, b.widths) << "band at " << b.top << ", row " << y;
            EXPECT_FALSE(labels[0].dot(99, y));
        }
    }
}

TEST_F(PdfJobs, PhotographsAreDiffusedAndEverythingElseThresholded) {
    // A page of 40 % grey.
    const std::string grey = writeDocument("grey.pdf", pdftest::makePdf({{"0 0 288 432", 0, "0.4 g 0 0 288 432 re f"}}));
    const std::size_t all = std::size_t{812} * 1218;
    const std::vector<zplpreview::bitmap> plain = print(grey);
    ASSERT_EQ(plain.size(), 1U);
    EXPECT_EQ(blackDots(plain[0]), all);
    const std::vector<zplpreview::bitmap> photo = print(grey, [](ipp_t* request) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr, "photo");
    });
    ASSERT_EQ(photo.size(), 1U);
    // The dots' density follows the grey: 60 % of them printed.
    const double density = static_cast<double>(blackDots(photo[0])) / static_cast<double>(all);
    EXPECT_NEAR(density, 0.6, 0.02);
}

TEST_F(PdfJobs, CopiesOfSeveralPagesAreCollated) {
    // Page 1 blackens the label's top-left quarter, page 2 its bottom right.
    const std::string pages = writeDocument(
        "pages.pdf", pdftest::makePdf({{"0 0 288 432", 0, "0 g 0 216 144 216 re f"},
                                       {"0 0 288 432", 0, "0 g 144 0 144 216 re f"}}));
    const std::vector<zplpreview::bitmap> labels = print(pages, [](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
    });
    ASSERT_EQ(labels.size(), 4U);
    for (std::size_t i = 0; i < labels.size(); i++) {
        const bool bFirst = i % 2 == 0;
        EXPECT_EQ(labels[i].dot(100, 300), bFirst) << "label " << i + 1;
        EXPECT_EQ(labels[i].dot(700, 1000), !bFirst) << "label " << i + 1;
    }
}

TEST_F(PdfJobs, CopiesOfOnePageAreOneLabelThePrinterPrintsThatOften) {
    const apptest::ippReply reply = apptest::printJob(uri_, kDocs + "/label.pdf", "application/pdf", [](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 3);
    });
    ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
    EXPECT_EQ(apptest::waitForJob(uri_, reply.jobId, 120s).state, IPP_JSTATE_COMPLETED);
    ASSERT_TRUE(printer_->waitForJobs(1, 60s));
    const std::string stream = printer_->jobStreams()[0];
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label label;
    ASSERT_TRUE(parser.nextLabel(label));
    EXPECT_EQ(label.quantity, 3U);
    EXPECT_TRUE(sameDots(zplpreview::renderLabel(label), rendered(kDocs + "/label.pdf", pdfrender::scaling::fit)));
    EXPECT_FALSE(parser.nextLabel(label));
}

TEST_F(PdfJobs, BadDocumentsEndTheirJobWithTheReason) {
    struct row {
        std::string path;
        const char* words;   // in the job's message
        const char* reason;  // among its job-state-reasons
    };
    const std::vector<row> rows{
        {writeDocument("garbage.pdf", "%PDF-1.4\nthis is no PDF at all\n%%EOF\n"),
         "The PDF document cannot be printed", "document-format-error"},
        {kDocs + "/encrypted.pdf", "password", "document-password-error"},
        {kDocs + "/no-printing.pdf", "print", "document-permission-error"},
    };
    for (const row& r : rows) {
        const apptest::ippReply reply = apptest::printJob(uri_, r.path, "application/pdf");
        ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
        const apptest::jobEnd end = apptest::waitForJob(uri_, reply.jobId, 60s);
        EXPECT_EQ(end.state, IPP_JSTATE_ABORTED) << r.path;
        EXPECT_NE(end.message.find(r.words), std::string::npos) << r.path << ": " << end.message;
        EXPECT_NE(end.reasons.find(r.reason), std::string::npos) << r.path << ": " << end.reasons;
    }
    // The printer got nothing from them, and prints the next job.
    EXPECT_EQ(print(kDocs + "/label.pdf").size(), 1U);
    EXPECT_EQ(printer_->jobStreams().size(), 1U);
}

TEST_F(PdfJobs, TheTestPageIsTheSampleLabelAndIdentifyFeedsALabel) {
    // The printer's page, and its Print Test Page button (libpappl's form).
    const apptest::httpReply page = apptest::httpRequest(server_.port(), "GET", "/labels/");
    const std::size_t at = page.body.find("name=\"session\" value=\"");
    ASSERT_NE(at, std::string::npos) << page.body;
    const std::string session = page.body.substr(at + 22, page.body.find('"', at + 22) - at - 22);
    const apptest::httpReply pressed = apptest::httpRequest(
        server_.port(), "POST", "/labels/", "session=" + session + "&action=print-test-page",
        "application/x-www-form-urlencoded");
    EXPECT_EQ(pressed.status, 200);
    ASSERT_TRUE(printer_->waitForJobs(1, 60s));
    const std::vector<zplpreview::bitmap> labels = labelsOf(printer_->jobStreams()[0]);
    ASSERT_EQ(labels.size(), 1U);
    EXPECT_TRUE(sameDots(labels[0], rendered(ZPL_SAMPLE_PDF, pdfrender::scaling::fit)));

    const apptest::ippReply identified = apptest::ippRequest(uri_, IPP_OP_IDENTIFY_PRINTER, {});
    EXPECT_EQ(identified.status, IPP_STATUS_OK) << identified.message;
    ASSERT_TRUE(printer_->waitForJobs(2, 60s));
    EXPECT_EQ(printer_->jobStreams()[1], "~PH");
}

// The PDF renderers the server runs now (their name as the kernel keeps
// it, 15 characters).
std::vector<pid_t> renderersOf(pid_t server) {
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(server) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* task = readdir(dir)) {
        std::ifstream children(tasks + "/" + task->d_name + "/children");
        pid_t child = 0;
        while (children >> child) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == std::string("zpl-pdf-renderer").substr(0, 15)) {
                found.push_back(child);
            }
        }
    }
    closedir(dir);
    return found;
}

// The renderer's faults that a test asks for by the document's title
// (pdf/render_program.cpp), and a stall limit of 30 s, in the server's
// environment: the renderer runs behind every other process (nice 10), and
// on a machine with every core busy its memory bomb took more than 10 s to
// fill its gigabyte.
class PdfRendererFaults : public PdfJobs {
   protected:
    void SetUp() override {
        setenv("ZPL_PDF_RENDERER_TEST_FAULTS", "1", 1);
        setenv("ZPL_PDF_RENDERER_STALL_SECONDS", "30", 1);
        PdfJobs::SetUp();
    }
    void TearDown() override {
        PdfJobs::TearDown();
        unsetenv("ZPL_PDF_RENDERER_TEST_FAULTS");
        unsetenv("ZPL_PDF_RENDERER_STALL_SECONDS");
    }

    std::string faultDocument(const std::string& fault, int nPages) const {
        const std::vector<pdftest::pdfPage> pages(static_cast<std::size_t>(nPages),
                                                  {"0 0 288 432", 0, "0 g 0 0 144 216 re f"});
        return writeDocument(fault + ".pdf", pdftest::makePdf(pages, "zpl-renderer-fault " + fault));
    }
};

TEST_F(PdfRendererFaults, ACrashAHangOrAMemoryBombEndsOnlyItsJob) {
    struct row {
        const char* fault;
        const char* words;  // in the job's message
    };
    const row rows[] = {
        {"crash 1", "the PDF renderer crashed (signal 11"},
        {"hang 1", "the PDF renderer made no progress for 30 s"},
#ifdef ZPL_SANITIZE
        {"allocate 1", "the PDF renderer used more than its 1024 MiB of memory"},
#else
        {"allocate 1", "Out of memory"},
#endif
    };
    for (const row& r : rows) {
        const apptest::ippReply reply =
            apptest::printJob(uri_, faultDocument(r.fault, 1), "application/pdf");
        ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
        const apptest::jobEnd end = apptest::waitForJob(uri_, reply.jobId, 120s);
        EXPECT_EQ(end.state, IPP_JSTATE_ABORTED) << r.fault;
        EXPECT_NE(end.message.find(r.words), std::string::npos) << r.fault << ": " << end.message;
        EXPECT_NE(end.reasons.find("document-unprintable-error"), std::string::npos) << end.reasons;
        EXPECT_TRUE(renderersOf(server_.applicationPid()).empty()) << r.fault;
    }
    // The server lives on and prints the next job; the printer got nothing
    // of the failed ones.
    EXPECT_EQ(print(kDocs + "/label.pdf").size(), 1U);
    EXPECT_EQ(printer_->jobStreams().size(), 1U);
}

// Labels the job has printed so far (job-impressions-completed).
int impressionsCompleted(const std::string& printerUri, int jobId) {
    int done = 0;
    http_t* http = httpConnect2("localhost", std::stoi(printerUri.substr(printerUri.rfind(':') + 1)),
                                nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (http == nullptr) {
        return 0;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    const std::string resource = printerUri.substr(printerUri.find('/', printerUri.rfind(':')));
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER)) {
        done = ippGetInteger(a, 0);
    }
    ippDelete(response);
    httpClose(http);
    return done;
}

TEST_F(PdfRendererFaults, ACancelEndsALongDocumentAtOnce) {
    // 2000 pages at 50 ms each and more: at least 25 s of rendering for the
    // most renderers a job has (4), far longer than the wait below.
    const apptest::ippReply reply =
        apptest::printJob(uri_, faultDocument("slow 1", 2000), "application/pdf");
    ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (impressionsCompleted(uri_, reply.jobId) < 2 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(renderersOf(server_.applicationPid()).empty());
    ASSERT_TRUE(apptest::cancelJob(uri_, reply.jobId));
    const apptest::jobEnd end = apptest::waitForJob(uri_, reply.jobId, 15s);
    EXPECT_EQ(end.state, IPP_JSTATE_CANCELED) << end.message;
    EXPECT_TRUE(renderersOf(server_.applicationPid()).empty());
    // The next job prints; the cancelled one sent what it had before.
    ASSERT_TRUE(printer_->waitForJobs(1, 60s));
    jobs_ = 1;
    EXPECT_EQ(print(kDocs + "/label.pdf").size(), 1U);
    ASSERT_EQ(printer_->jobStreams().size(), 2U);
    EXPECT_LT(labelsOf(printer_->jobStreams()[0]).size(), 100U);
}

}  // namespace
