// The PDF renderer program through the application's side of it: its
// pages are the whole page as poppler draws it, made one bit per dot by the
// halftone module in one go (so bands, shares and the pipe change no dot);
// shares keep the pages' order; a job of one page is rendered once; bad
// documents come back with their status; a crash, a hang and a memory bomb
// end with their reason and leave no process behind; a cancel kills the
// renderers at once. Also the job's plan, the command line, and bands put
// together against the whole page.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "halftone.h"
#include "pdf_render.h"
#include "pdf_test_support.h"
#include "render_client.h"
#include "render_program.h"

namespace {

using pdfrender::clientFailure;
using pdfrender::failureKind;
using pdfrender::readEnd;
using pdfrender::renderClient;
using pdfrender::scaling;
using pdfrender::status;
using pdftest::makePdf;

const std::string kDocs = ZPL_PDF_TEST_DOCS;

// A filled black rectangle as PDF operators, in points from the page's lower left corner.
std::string rect(double x, double y, double w, double h) {
    char text[128];
    std::snprintf(text, sizeof text, "0 g %g %g %g %g re f", x, y, w, h);
    return text;
}

// The work folder of the running test.
std::string workFile(const std::string& name, const std::string& content) {
    // The folder carries the test's name, so differently named tests do not overwrite each other's
    // files. A second call with the same file name in one test replaces the first content.
    const std::filesystem::path dir = std::filesystem::path(ZPL_PDF_TEST_WORK) /
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    std::string path = (dir / name).string();
    testsupport::writeFile(path, content);
    return path;
}

// Whether every process this test started has been waited for.
bool noChildLeft() {
    int st = 0;
    // waitpid gives 0 while a child still runs, and the child's number when one has ended but was
    // not waited for. Both mean that a child was left; only the error ECHILD says there is none.
    return waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
}

// One page as it arrives: nextPage fills in the number, and keepRow adds the packed rows to the
// bits.
struct page1 {
    uint32_t page = 0;
    std::vector<uint8_t> bits;
};

// 1-bit pages as the program sends them.
struct pages {
    uint32_t rowBytes = 0;
    std::vector<page1> got;
};

// Row callback for nextPage, with the run's pages as its context. It adds to the last page, which
// runJob must have put there beforehand. Rows have to come from 0 upwards without a gap: at 102
// bytes a row, row 3 is right only when 306 bytes are already held.
bool keepRow(void* context, uint32_t y, const uint8_t* bits) {
    auto* p = static_cast<pages*>(context);
    page1& page = p->got.back();
    EXPECT_EQ(page.bits.size(), std::size_t{y} * p->rowBytes);
    page.bits.insert(page.bits.end(), bits, bits + p->rowBytes);
    return true;
}

// The settings of one run together with the state its cancel callback looks at. runJob gives the
// client its address, so the job has to outlive the client.
struct job {
    pdfrender::clientSettings settings;
    bool bCancelAfterFirst = false;
    int cancelChecks = 0;
    std::size_t pagesRead = 0;
};

// runJob raises pagesRead only after nextPage has returned, so the first page comes whole and the
// cancel is first seen after that.
bool cancelAfterFirstPage(void* context) {
    const auto* j = static_cast<const job*>(context);
    return j->bCancelAfterFirst && j->pagesRead >= 1;
}

// Lines the client passes on, gathered over all runs of a test. The fixture empties the list
// before each test and searches it afterwards.
std::vector<std::string> logLines;
void keepLine(void* /*context*/, const char* line) {
    logLines.emplace_back(line);
}

// One renderer is the default here; a test about shares raises maxShares itself.
pdfrender::clientSettings settingsFor(uint32_t width, uint32_t length) {
    pdfrender::clientSettings s;
    s.program = ZPL_PDF_RENDERER;
    s.args.label.widthDots = width;
    s.args.label.lengthDots = length;
    s.maxShares = 1;
    return s;
}

// What a run leaves behind, copied out of the client so that tests can look at it after the client
// is gone.
struct runResult {
    readEnd end = readEnd::ok;
    clientFailure failure;
    pdfrender::renderPlan plan;
    std::size_t renderers = 0;
    pages out;
};

// Runs the program on `path` until its pages are done, it fails or is
// cancelled.
runResult runJob(job& j, const std::string& path) {
    runResult r;
    r.out.rowBytes = static_cast<uint32_t>(toneRowBytes(j.settings.args.label.widthDots));
    renderClient client(j.settings, {&j, cancelAfterFirstPage, keepLine});
    r.end = client.start(path);
    r.plan = client.plan();
    while (r.end == readEnd::ok && client.pagesLeft()) {
        // The entry must exist before the call, because keepRow adds to the last one and nextPage
        // writes its number. A page that fails or is cancelled therefore still has an entry:
        // failing on page 2 leaves two.
        r.out.got.emplace_back();
        r.end = client.nextPage(r.out.got.back().page, keepRow, &r.out);
        j.pagesRead++;
    }
    // The end is still ok here only when start succeeded and no pages are left, so finish is not
    // called after a failure or a cancel.
    if (r.end == readEnd::ok) {
        r.end = client.finish();
    }
    r.failure = client.failure();
    r.renderers = client.started();
    // Before the client's end: a renderer that it did not stop is still there.
    EXPECT_TRUE(noChildLeft() || r.end == readEnd::done) << "a renderer is left running";
    return r;
}

// The reference: the whole page drawn at once, made 1 bit per dot in one go.
std::vector<uint8_t> wholePageBits(const std::string& path, const pdfrender::renderRequest& req,
                                   toneMethod method) {
    const pdfrender::openResult o = pdfrender::openDocumentFile(path);
    EXPECT_EQ(o.result, status::ok) << o.message;
    // The expectation above records a failure but does not stop the function, so a missing
    // document has to end it here, before it is dereferenced.
    if (!o.doc) return {};
    const pdfrender::renderResult r = pdfrender::renderPage(*o.doc, req);
    EXPECT_EQ(r.result, status::ok) << r.message;
    toneConverter tone;
    EXPECT_TRUE(startTone(&tone, method, req.widthDots));
    const std::size_t rowBytes = toneRowBytes(req.widthDots);
    std::vector<uint8_t> bits(rowBytes * req.lengthDots);
    // All rows go through one converter from top to bottom, because diffusion carries the error of
    // one row on to the next. Starting the converter again on the way would give other dots.
    for (uint32_t y = 0; y < req.lengthDots; ++y) {
        toneRow(&tone, r.image.pixels.data() + std::size_t{y} * req.widthDots, bits.data() + y * rowBytes);
    }
    return bits;
}

class RenderProgram : public ::testing::Test {
   protected:
    void SetUp() override {
        // Set before any client exists, so that a renderer inheriting this environment sees it.
        // The documents ask for a fault in their title; TearDown removes the variable again.
        setenv("ZPL_PDF_RENDERER_TEST_FAULTS", "1", 1);
        logLines.clear();
    }
    void TearDown() override {
        unsetenv("ZPL_PDF_RENDERER_TEST_FAULTS");
        // A sanitizer's report in a renderer would otherwise go unnoticed when the pages still
        // come out right, so each gathered line is searched for its usual words.
        for (const std::string& line : logLines) {
            EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
            EXPECT_EQ(line.find("runtime error"), std::string::npos) << line;
        }
    }
};

TEST_F(RenderProgram, PagesAreTheWholePageMadeOneBitInOneGo) {
    struct pageCase {
        const char* name;
        std::string path;
        uint32_t width, length;
        scaling mode;
        toneMethod tone;
    };
    // A tall page of stripes and grey at its own size on a label longer
    // than one band (16 MiB of gray: 20661 rows of 812 dots), diffused: the
    // error goes on across the band's edge.
    std::string tall = "0.5 g 0 0 288 9000 re f 0 g";
    // Each stripe is 15 pt high in a step of 40 pt and starts at another x: the one at y = 320
    // starts at 320 % 288 = 32. A row put in the wrong place thus shows up in the comparison.
    for (int y = 0; y < 9000; y += 40) {
        char stripe[64];
        std::snprintf(stripe, sizeof stripe, " %d %d 30 15 re f", y % 288, y);
        tall += stripe;
    }
    // At 203 dpi the tall page is 9000 / 72 x 203 = 25375 dots long, more than the label's 25000
    // rows, and its 288 pt are exactly 812 dots wide.
    const std::vector<pageCase> cases = {
        {"label", kDocs + "/label.pdf", 812, 1218, scaling::fit, toneMethod::threshold},
        {"letter filled", kDocs + "/letter.pdf", 812, 1218, scaling::fill, toneMethod::threshold},
        {"label diffused", kDocs + "/label.pdf", 812, 1218, scaling::fit, toneMethod::diffusion},
        {"600 dpi", kDocs + "/bars.pdf", 2400, 3600, scaling::fit, toneMethod::threshold},
        {"long label", workFile("tall.pdf", makePdf({{"0 0 288 9000", 0, tall}})), 812, 25000,
         scaling::none, toneMethod::diffusion},
    };
    for (const pageCase& c : cases) {
        SCOPED_TRACE(c.name);
        job j{settingsFor(c.width, c.length)};
        j.settings.args.label.mode = c.mode;
        // The resolution has to fit the width, as all these labels are 4 in wide: 2400 / 600 and
        // 812 / 203 are both 4.
        j.settings.args.label.dpi = c.width == 2400 ? 600 : 203;
        j.settings.args.tone = c.tone;
        const runResult r = runJob(j, c.path);
        ASSERT_EQ(r.end, readEnd::done) << r.failure.message;
        ASSERT_EQ(r.out.got.size(), 1U);
        // The reference takes the very request the program was given, so size, scaling and
        // resolution cannot drift apart; only the page number is added.
        pdfrender::renderRequest req = j.settings.args.label;
        req.page = 1;
        const std::vector<uint8_t> expected = wholePageBits(c.path, req, c.tone);
        EXPECT_EQ(r.out.got[0].page, 1U);
        // Compared as a single truth value, so a mismatch does not print the contents of the
        // bitmaps.
        EXPECT_TRUE(r.out.got[0].bits == expected);
    }
}

TEST_F(RenderProgram, SharesSendThePagesInOrderAndOnePageIsRenderedOnce) {
    // Page n blackens a 20 pt square n squares from the left.
    std::vector<pdftest::pdfPage> five;
    five.reserve(5);
    for (int n = 0; n < 5; ++n) {
        five.push_back({"0 0 288 432", 0, rect(20.0 * n, 200, 20, 20)});
    }
    const std::string path = workFile("five.pdf", makePdf(five));
    job j{settingsFor(812, 1218)};
    j.settings.maxShares = 3;
    j.settings.args.copies = 2;
    // Pages 2 to 5 are four pages, and two copies make eight sheets. The copies are sent as sheets
    // of their own, which is why labelCopies stays 1.
    j.settings.args.firstPage = 2;
    const runResult r = runJob(j, path);
    ASSERT_EQ(r.end, readEnd::done) << r.failure.message;
    EXPECT_EQ(r.renderers, 3U);
    EXPECT_EQ(r.plan.labelCopies, 1U);
    ASSERT_EQ(r.out.got.size(), 8U);
    const std::size_t rowBytes = r.out.rowBytes;
    for (std::size_t i = 0; i < r.out.got.size(); ++i) {
        // The sheets run 2, 3, 4, 5 and then again 2, 3, 4, 5, whichever of the three renderers
        // drew them.
        const uint32_t page = 2 + static_cast<uint32_t>(i % 4);
        EXPECT_EQ(r.out.got[i].page, page) << i;
        // Row 600 (the squares' middle): black only in the page's square,
        // 20 pt = 56.4 dots from 56.4 x (page - 1).
        const auto dot = [&](uint32_t x) {
            // The leftmost dot is the highest bit of its byte: dot 28 is in byte 3, shifted down
            // by 7 - 4 = 3.
            return (r.out.got[i].bits[600 * rowBytes + x / 8] >> (7 - x % 8) & 1) != 0;
        };
        for (uint32_t n = 0; n < 5; ++n) {
            // The probe is near the middle of square n: dots 28, 84, 140, 197 and 253. On page 2
            // only dot 84 may be black.
            EXPECT_EQ(dot(static_cast<uint32_t>(56.4 * n + 28)), n == page - 1) << i << " " << n;
        }
    }

    // With a single page the copies are left to the printer: one sheet is sent with labelCopies 3,
    // and two of the three allowed renderers are never started.
    job one{settingsFor(812, 1218)};
    one.settings.maxShares = 3;
    one.settings.args.copies = 3;
    const runResult single = runJob(one, kDocs + "/label.pdf");
    ASSERT_EQ(single.end, readEnd::done) << single.failure.message;
    EXPECT_EQ(single.out.got.size(), 1U);
    EXPECT_EQ(single.plan.labelCopies, 3U);
    EXPECT_EQ(single.renderers, 1U);
}

TEST_F(RenderProgram, BadDocumentsAndPagesComeBackWithTheirStatus) {
    struct badCase {
        const char* name;
        std::string path;
        status expected;
        uint32_t page;          // the failure's page, 0 for the document
        std::size_t pagesBefore;  // pages that came before it
    };
    const std::vector<badCase> cases = {
        {"garbage", workFile("garbage.pdf", "%PDF-1.4\nno PDF at all\n"), status::notPdf, 0, 0},
        {"encrypted", kDocs + "/encrypted.pdf", status::needsPassword, 0, 0},
        {"second page empty",
         workFile("empty.pdf", makePdf({{"0 0 288 432", 0, rect(0, 0, 9, 9)}, {"0 0 0 400", 0, ""}})),
         status::emptyPage, 2, 1},
        {"missing", ZPL_PDF_TEST_WORK "/no-such.pdf", status::ok, 0, 0},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(c.name);
        job j{settingsFor(812, 1218)};
        const runResult r = runJob(j, c.path);
        EXPECT_EQ(r.end, readEnd::failed);
        // An expected status of ok marks the case where no document was read at all, so the
        // failure belongs to the system and not to the document.
        EXPECT_EQ(r.failure.kind, c.expected == status::ok ? failureKind::system : failureKind::document);
        EXPECT_EQ(r.failure.result, c.expected);
        EXPECT_EQ(r.failure.page, c.page);
        // A failing page counts too, since runJob adds its entry before reading it: the empty
        // second page gives 1 + 1 = 2. A failure of the document as a whole comes before any entry
        // is made.
        EXPECT_EQ(r.out.got.size(), c.pagesBefore + (c.page != 0 ? 1 : 0));
        EXPECT_FALSE(r.failure.message.empty());
    }
    // A renderer that does not exist must be reported as a failure of the system, with words that
    // say so, and not be blamed on the document.
    job absent{settingsFor(812, 1218)};
    absent.settings.program = ZPL_PDF_TEST_WORK "/no-renderer";
    const runResult r = runJob(absent, kDocs + "/label.pdf");
    EXPECT_EQ(r.failure.kind, failureKind::system);
    EXPECT_NE(r.failure.message.find("cannot be started"), std::string::npos) << r.failure.message;
}

TEST_F(RenderProgram, ACrashAHangAndAMemoryBombEndWithTheirReason) {
    struct faultCase {
        const char* fault;
        const char* words;  // in the message
    };
    // The words are searched for inside the message, so they may stop in the middle of it. Those
    // for the hang contain the stall time set below, and those for sanitizer builds the memory
    // limit; change them together.
    const faultCase cases[] = {
        {"crash", "crashed (signal 11"},
        {"hang", "made no progress for 5 s"},
        // Release builds: the address space limit, and poppler's way with a
        // failed allocation (abort). Sanitizer builds: the client's watch.
#ifdef ZPL_SANITIZE
        {"allocate", "used more than its 256 MiB of memory"},
#else
        {"allocate", "Out of memory"},
#endif
    };
    const std::vector<pdftest::pdfPage> three(3, {"0 0 288 432", 0, rect(0, 0, 9, 9)});
    for (const faultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        // The title names the fault and the page on which it happens. With the fault on page 2 of
        // three, one good page comes before it and one page is still to come.
        const std::string path =
            workFile(std::string(c.fault) + ".pdf", makePdf(three, std::string("zpl-renderer-fault ") + c.fault + " 2"));
        job j{settingsFor(812, 1218)};
        // Long enough for a loaded machine to start a renderer.
        j.settings.stall = std::chrono::seconds(std::string(c.fault) == "hang" ? 5 : 60);
        j.settings.args.memoryMib = 256;
        const runResult r = runJob(j, path);
        EXPECT_EQ(r.end, readEnd::failed);
        EXPECT_EQ(r.failure.kind, failureKind::renderer);
        EXPECT_NE(r.failure.message.find(c.words), std::string::npos) << r.failure.message;
        // Page 1 came whole; page 2 is the one that failed.
        ASSERT_EQ(r.out.got.size(), 2U);
        // 812 dots need 102 bytes a row, the last four bits being padding, and all 1218 rows must
        // be there.
        EXPECT_EQ(r.out.got[0].bits.size(), std::size_t{102} * 1218);
        // runJob has already looked while the client was alive; this looks again after the
        // client's end.
        EXPECT_TRUE(noChildLeft());
    }
}

TEST_F(RenderProgram, TheProgramHasNoNetworkNoWritesNoProcessesNoProgramsNoSharedMemory) {
    // The program itself (its main() limits it), not its entry point.
    const std::string path = workFile(
        "escape.pdf", makePdf({{"0 0 288 432", 0, rect(0, 0, 9, 9)}}, "zpl-renderer-fault escape 1"));
    job j{settingsFor(812, 1218)};
    const runResult r = runJob(j, path);
    // The refused attempts must not disturb the work: the page still comes and the run ends as
    // done.
    EXPECT_EQ(r.end, readEnd::done) << r.failure.message;
    EXPECT_EQ(r.out.got.size(), 1U);
    // The sanitizers' leak check makes processes of its own: the filter
    // lets it in those builds.
#ifdef ZPL_SANITIZE
    const char* fork = "ok";
#else
    const char* fork = "EPERM";
#endif
    // The renderer reports all its attempts in one line, which is compared as a whole. Order and
    // wording here must therefore match the renderer's text exactly.
    const std::string expected = std::string("escape: socket EPERM, open for writing EACCES, fork ") +
                                 fork + ", execve EPERM, signal to another process EPERM, shared memory EPERM";
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), expected), logLines.end())
        << (logLines.empty() ? std::string("no line") : logLines.back());
}

TEST_F(RenderProgram, ACancelKillsTheRenderersAtOnce) {
    // 400 pages at 50 ms each: 10 s of rendering for two renderers.
    const std::vector<pdftest::pdfPage> many(400, {"0 0 288 432", 0, rect(0, 0, 9, 9)});
    const std::string path = workFile("slow.pdf", makePdf(many, "zpl-renderer-fault slow 1"));
    job j{settingsFor(812, 1218)};
    j.settings.maxShares = 2;
    // The cancel takes effect while page 2 is being asked for, so the second entry is there
    // although its page was not delivered.
    j.bCancelAfterFirst = true;
    const runResult r = runJob(j, path);
    EXPECT_EQ(r.end, readEnd::cancelled);
    // The next page after the cancel did not come.
    EXPECT_EQ(r.out.got.size(), 2U);
    EXPECT_TRUE(noChildLeft());
}

// The bytes of a record head, as the program writes it.
std::string head(pdfrender::recordKind kind, uint32_t page, uint32_t value, uint32_t bytes) {
    // The head is copied as it lies in memory, in this machine's byte order, which suits a client
    // running on the same machine.
    const pdfrender::recordHead h{static_cast<uint32_t>(kind), page, value, bytes};
    return {reinterpret_cast<const char*>(&h), sizeof h};
}

TEST_F(RenderProgram, WhatARendererWritesIsCheckedBeforeItIsTaken) {
    // A "renderer" that writes the given bytes whatever it is asked: a
    // 16 x 4 dot label, 2 bytes a row.
    using pdfrender::recordKind;
    // In a document record the second field is the number of pages, here one; in the other records
    // it is the page concerned.
    const std::string document = head(recordKind::document, 1, 0, 0);
    // Four rows of two bytes with every bit set: the whole picture of the 16 x 4 label.
    const std::string row4(8, '\xff');
    struct writeCase {
        const char* name;
        std::string bytes;
        failureKind kind;
        std::size_t rows;  // rows taken before the fault
    };
    // A band's third field is its first row and its fourth the number of bytes that follow. In
    // "two bands" 2 bytes are row 0, so the next band starts at row 1 with 6 bytes. Ten bytes
    // would be a fifth row, and 7 are no whole number of rows; both are refused before any row is
    // taken. Of 5 bytes out of a promised 8, the two complete rows are still handed over.
    const std::vector<writeCase> cases = {
        {"a whole page", document + head(recordKind::band, 1, 0, 8) + row4 + head(recordKind::end, 0, 0, 0),
         failureKind::none, 4},
        {"two bands", document + head(recordKind::band, 1, 0, 2) + row4.substr(0, 2) +
                          head(recordKind::band, 1, 1, 6) + row4.substr(0, 6) + head(recordKind::end, 0, 0, 0),
         failureKind::none, 4},
        {"nothing", "", failureKind::renderer, 0},
        {"no document first", head(recordKind::band, 1, 0, 8) + row4, failureKind::renderer, 0},
        {"another page", document + head(recordKind::band, 2, 0, 8) + row4, failureKind::renderer, 0},
        {"a band out of its place", document + head(recordKind::band, 1, 1, 8) + row4,
         failureKind::renderer, 0},
        {"past the label's end", document + head(recordKind::band, 1, 0, 10) + row4 + "ab",
         failureKind::renderer, 0},
        {"part of a row", document + head(recordKind::band, 1, 0, 7) + row4.substr(0, 7),
         failureKind::renderer, 0},
        {"4 GiB claimed", document + head(recordKind::band, 1, 0, UINT32_MAX), failureKind::renderer, 0},
        {"a message too long", document + head(recordKind::failure, 1, 3, 5000) + std::string(5000, 'x'),
         failureKind::renderer, 0},
        {"an unknown kind", document + head(static_cast<recordKind>(9), 1, 0, 0), failureKind::renderer, 0},
        {"cut inside a band", document + head(recordKind::band, 1, 0, 8) + row4.substr(0, 5),
         failureKind::renderer, 2},
        {"more after the end", document + head(recordKind::band, 1, 0, 8) + row4 + head(recordKind::band, 1, 0, 8),
         failureKind::renderer, 4},
        // Its message is made printable for the job's.
        {"a status out of range", document + head(recordKind::failure, 1, 999, 3) + "no\x1b",
         failureKind::document, 0},
        {"more pages than a document may have", head(recordKind::document, 10001, 0, 0),
         failureKind::renderer, 0},
    };
    for (const writeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = workFile("records", c.bytes);
        // The script ignores its arguments. With exec, cat takes the place of the shell, so the
        // process the client started is the one that writes, and no second process is left to wait
        // for.
        const std::string program = workFile("renderer", "#!/bin/sh\nexec cat '" + bytes + "'\n");
        // The client has to execute the script, and writing a file does not by itself give that
        // right.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        job j{settingsFor(16, 4)};
        j.settings.program = program;
        const runResult r = runJob(j, kDocs + "/label.pdf");
        EXPECT_EQ(r.failure.kind, c.kind) << r.failure.message;
        EXPECT_EQ(r.end, c.kind == failureKind::none ? readEnd::done : readEnd::failed);
        // Two bytes are one row. There is no entry at all when start has already failed, as it
        // does without a document record.
        const std::size_t rows = r.out.got.empty() ? 0 : r.out.got[0].bits.size() / 2;
        EXPECT_EQ(rows, c.rows);
        // Only the case with status 999 gets here. The unknown number is taken as renderFailed,
        // and the control byte at the end of the message becomes a question mark.
        if (c.kind == failureKind::document) {
            EXPECT_EQ(r.failure.result, status::renderFailed);
            EXPECT_EQ(r.failure.message, "no?");
        }
        EXPECT_TRUE(noChildLeft());
    }
}

TEST(RenderPlan, OnePageIsPrintedByThePrinterSeveralAreCollated) {
    struct planCase {
        int pages;
        uint32_t first, last, copies;
        uint64_t sheets;
        uint32_t labelCopies;
        std::vector<uint32_t> order;  // the sheets' pages
    };
    // A last page of UINT32_MAX means up to the end, and 9 is cut to the 3 pages there are.
    // Choosing only page 2 of 3 counts as one page, so its 4 copies go into labelCopies. A range
    // that starts after the end, or ends before it starts, gives no sheets, and labelCopies is
    // then 1.
    const planCase cases[] = {
        {1, 1, UINT32_MAX, 5, 1, 5, {1}},
        {3, 1, UINT32_MAX, 2, 6, 1, {1, 2, 3, 1, 2, 3}},
        {3, 2, 2, 4, 1, 4, {2}},
        {3, 2, 9, 1, 2, 1, {2, 3}},
        {3, 4, 9, 2, 0, 1, {}},
        {3, 3, 2, 2, 0, 1, {}},
        {0, 1, UINT32_MAX, 2, 0, 1, {}},
    };
    for (const planCase& c : cases) {
        const pdfrender::renderPlan plan = pdfrender::planRender(c.pages, c.first, c.last, c.copies);
        EXPECT_EQ(plan.sheets, c.sheets) << c.pages << " " << c.first << "-" << c.last;
        EXPECT_EQ(plan.labelCopies, c.labelCopies);
        std::vector<uint32_t> order;
        // Sheets are counted from 0, the pages that pageOf returns from 1.
        for (uint64_t s = 0; s < plan.sheets; ++s) order.push_back(plan.pageOf(s));
        EXPECT_EQ(order, c.order);
    }
}

TEST(RenderProgramArgs, TheCommandLineSaysWhatWasAskedAndNothingElseParses) {
    pdfrender::programArgs args;
    args.label.dpi = 300;
    args.label.widthDots = 1200;
    args.label.lengthDots = 1800;
    args.label.mode = scaling::none;
    args.label.turn = pdfrender::rotation::cw90;
    args.label.antialias = true;
    args.tone = toneMethod::diffusion;
    args.firstPage = 3;
    args.lastPage = 7;
    args.copies = 4;
    // Shares are counted from 0, so 2 is the last of 3; 3/3 is among the refused lines below.
    args.share = 2;
    args.shares = 3;
    args.memoryMib = 512;
    args.cpuSeconds = 30;
    std::vector<std::string> words = pdfrender::programArguments(args);
    // The parser expects the program's name in first place, as main receives it, but
    // programArguments leaves it out.
    words.insert(words.begin(), "zpl-pdf-renderer");
    std::vector<const char*> argv;
    argv.reserve(words.size());
    // The pointers refer to the strings in words, which must not be changed from here on.
    for (const std::string& w : words) argv.push_back(w.c_str());
    pdfrender::programArgs parsed;
    std::string error;
    ASSERT_TRUE(pdfrender::parseProgramArguments(static_cast<int>(argv.size()), argv.data(), parsed, error)) << error;
    // Turning the parsed values back into words compares every option that programArguments
    // writes, without a comparison for each field.
    EXPECT_EQ(pdfrender::programArguments(parsed), pdfrender::programArguments(args));

    // Numbers must be whole, without a sign or trailing letters, and 99999999999 is too large for
    // 32 bits. Pages start at 1, so 0-4 is refused, as are an unknown scaling and an unknown
    // option.
    const std::vector<std::vector<const char*>> bad = {
        {"r"},                                  // no label
        {"r", "--width", "812"},                // no length
        {"r", "--width", "812", "--length"},    // no value
        {"r", "--width", "-5", "--length", "9"},
        {"r", "--width", "812x", "--length", "9"},
        {"r", "--width", "99999999999", "--length", "9"},
        {"r", "--width", "8", "--length", "9", "--share", "3/3"},
        {"r", "--width", "8", "--length", "9", "--pages", "0-4"},
        {"r", "--width", "8", "--length", "9", "--scaling", "stretch"},
        {"r", "--width", "8", "--length", "9", "--colour", "red"},
    };
    for (const std::vector<const char*>& b : bad) {
        pdfrender::programArgs a;
        EXPECT_FALSE(pdfrender::parseProgramArguments(static_cast<int>(b.size()), b.data(), a, error))
            << b.size();
    }
}

TEST(RenderProgramPath, BesideTheProgramThenWhereTheInstallPutsIt) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(ZPL_PDF_TEST_WORK) / "install";
    // What an interrupted earlier run left behind would make the first lookup find a renderer.
    fs::remove_all(root);
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/libexec/zpl-printer-app");
    const std::string bin = (root / "usr/bin").string();
    const std::string relative = "../libexec/zpl-printer-app";
    EXPECT_EQ(pdfrender::findRenderer(bin, relative), "");
    const fs::path installed = root / "usr/libexec/zpl-printer-app/zpl-pdf-renderer";
    testsupport::writeFile(installed.string(), "#!/bin/sh\n");
    EXPECT_EQ(pdfrender::findRenderer(bin, relative), "") << "not executable";
    fs::permissions(installed, fs::perms::owner_all);
    // The path comes back as it was put together, with the ".." still in it, so the expected text
    // is joined in the same way.
    EXPECT_EQ(pdfrender::findRenderer(bin, relative), bin + "/" + relative + "/zpl-pdf-renderer");
    testsupport::writeFile(bin + "/zpl-pdf-renderer", "#!/bin/sh\n");
    fs::permissions(bin + "/zpl-pdf-renderer", fs::perms::owner_all);
    // Both places now hold a program that can be run, and the one beside the application wins.
    EXPECT_EQ(pdfrender::findRenderer(bin, relative), bin + "/zpl-pdf-renderer");
    EXPECT_EQ(pdfrender::findRenderer("", relative), "");
    fs::remove_all(root);
}

TEST(PdfBands, BandsPutTogetherAreTheWholePage) {
    for (const char* doc : {"label.pdf", "bars.pdf", "letter.pdf"}) {
        const pdfrender::openResult o = pdfrender::openDocumentFile(kDocs + "/" + doc);
        ASSERT_EQ(o.result, status::ok);
        pdfrender::renderRequest req;
        req.widthDots = 812;
        req.lengthDots = 1218;
        req.mode = scaling::fill;
        const pdfrender::renderResult whole = pdfrender::renderPage(*o.doc, req);
        ASSERT_EQ(whole.result, status::ok);
        // 1218 rows in bands of 100 leave a last band of 18, while 7 divides them evenly into 174
        // bands, so both a short and a full last band are tried.
        for (uint32_t rows : {100U, 7U}) {
            pdfrender::grayImage banded;
            banded.width = 812;
            banded.height = 1218;
            // Filled with 1, which is neither black nor white, so that rows no band has written do
            // not pass for drawn ones.
            banded.pixels.assign(whole.image.pixels.size(), 1);
            const auto copy = [](void* context, const pdfrender::grayBand& band) {
                auto* image = static_cast<pdfrender::grayImage*>(context);
                for (uint32_t r = 0; r < band.rows; ++r) {
                    // Rows of a band lie stride bytes apart, which may be more than the width,
                    // whereas the image has no gaps. Only width bytes are copied, to the row
                    // counted from the band's top.
                    std::memcpy(image->pixels.data() + (std::size_t{band.top} + r) * image->width,
                                band.pixels + r * band.stride, band.width);
                }
                return true;
            };
            const pdfrender::bandResult b = pdfrender::renderPageBands(*o.doc, req, rows, copy, &banded);
            EXPECT_EQ(b.result, status::ok) << b.message;
            EXPECT_TRUE(banded.pixels == whole.image.pixels) << doc << " in bands of " << rows;
        }
    }
    // One byte per dot makes 812 x 1218 = 989016 bytes, which fits in a single band.
    EXPECT_EQ(pdfrender::bandRowsFor(812, 1218, pdfrender::kBandBytes), 1218U);
    // Here the band's size decides: 16777216 / 812 gives 20661 whole rows.
    EXPECT_EQ(pdfrender::bandRowsFor(812, 32000, pdfrender::kBandBytes), (16U << 20) / 812);
    // A row of 32000 bytes is larger than the 1000 allowed, yet a band has at least one row; with
    // none, the drawing could not advance.
    EXPECT_EQ(pdfrender::bandRowsFor(32000, 32000, 1000), 1U);
}

}  // namespace
