// The bad-input table: the built filter run as CUPS runs it (raster through
// a pipe on standard input, PPD in the environment) on hostile rasters, PPDs,
// options and outputs, and cancelled while it runs. Every row states its
// status lines, exit status and standard output, and every row must also:
//
//  - end within a bounded wait (the filter is killed and the row fails on a
//    timeout), by exiting, never by a signal;
//  - leave the printer clean: what it wrote, followed by a complete second
//    job, reads without a fault in the preview's parser (no download left
//    open, no print format of a missing graphic), and every label of both
//    jobs is its raster page, dot for dot;
//  - exit 0 only when the printer got the whole job;
//  - peak at no more than about three times the largest page it accepted,
//    over an empty job (optimised builds; the sanitizers' shadow memory
//    would swamp the figure).
//
// Rows that the filter tests already assert exactly are not repeated here:
// zero width, too-wide lines, 8 bits per dot on 16 dots, headers without
// lines or bytes per line, text instead of a raster, and pages beyond every
// 32-bit size (filter_e2e_test: PagesWhoseLinesDoNotFitTheBitmapAreRejected,
// AJobWithoutPagesWritesNothing, AnEmptyHeaderAfterPagesEndsTheJob,
// PagesTooLargeForOneGraphicAreRejectedWithoutAllocating); no PPD, an unset
// or unreadable PPD path and a text file as PPD (WithoutAUsablePpd...);
// standard output closed or /dev/full (OutputThatCannotBeWrittenIsAFailure);
// the largest page under an address-space limit (memory_test); a SIGTERM at
// five points with the exact stream, and a backend gone before the first
// write (cancel_test).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "filter_run.h"
#include "status_lines.h"
#include "stream_verifier.h"
#include "text_edit.h"

namespace {

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string kSetup = std::string("\x10") + "CT~~CD,~CC^~CT~" +
                           "^XA~TA000~JSN^LT0^MNN^MTD^PON^PMN^LH0,0^JMA^PR4,4~SD15^JUS^LRN^CI0^XZ";
const std::string kReady = "INFO: Ready to print.\n";
const std::string kNoPages = "ERROR: No pages found!\n";
const std::string kAbortAndDelete = "~DN^XA^ID000.GRF^FS^XZ";

// A sanitizer build runs several times slower.
#if defined(ZPL_SANITIZE)
constexpr milliseconds kRowTimeout{60000};
#else
constexpr milliseconds kRowTimeout{20000};
#endif

std::string cancelledLine(int pages) {
    return "INFO: Job cancelled, pages sent to the printer: " + std::to_string(pages) + "\n";
}

// ---------------------------------------------------------------------------
// Rasters

// A header of the right shape for `bitsPerPixel` (8-bit colours for 24).
cups_page_header2_t headerOf(const rasterPage& p) {
    cups_page_header2_t h = header1Bit(p.width, p.height, p.bytesPerLine, p.bitsPerPixel);
    if (p.bitsPerPixel == 24) {
        h.cupsBitsPerColor = 8;
        h.cupsColorSpace = CUPS_CSPACE_RGB;
        h.cupsNumColors = 3;
    }
    return h;
}

// A native-order version 3 stream of the pages.
std::string crafted(const std::vector<rasterPage>& pages) {
    std::vector<std::pair<cups_page_header2_t, std::string>> parts;
    for (const rasterPage& p : pages) {
        parts.emplace_back(headerOf(p), linesOf(p));
    }
    return craftedRaster(parts);
}

// A version 1 stream: its sync word and the 420-byte header of the first
// raster format before each page.
std::string version1(const std::vector<rasterPage>& pages) {
    const uint32_t sync = CUPS_RASTER_SYNCv1;
    std::string out(reinterpret_cast<const char*>(&sync), sizeof sync);
    for (const rasterPage& p : pages) {
        const cups_page_header2_t h = header1Bit(p.width, p.height, p.bytesPerLine);
        out.append(reinterpret_cast<const char*>(&h), sizeof(cups_page_header_t));
        out += linesOf(p);
    }
    return out;
}

// A version 3 stream in the other byte order: the sync word and every
// 32-bit field of the headers swapped (the headers' strings are zero, so
// they read the same either way).
std::string swappedOrder(const std::vector<rasterPage>& pages) {
    std::string out = crafted(pages);
    auto swap32 = [&out](std::size_t i) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
    };
    swap32(0);
    std::size_t at = 4;
    for (const rasterPage& p : pages) {
        for (std::size_t i = at; i < at + sizeof(cups_page_header2_t); i += 4) {
            swap32(i);
        }
        at += sizeof(cups_page_header2_t) + linesOf(p).size();
    }
    return out;
}

rasterPage withLines(rasterPage page, std::size_t lines) {
    page.lines.resize(lines);
    return page;
}

// The page as a stream cut after `bytes` of its raster gives it: the whole
// lines, then the bytes of the line that came, the rest of that line blank.
rasterPage cutAfter(rasterPage page, std::size_t bytes) {
    const std::size_t whole = bytes / page.bytesPerLine;
    const std::size_t part = bytes % page.bytesPerLine;
    if (part != 0) {
        page.lines[whole].replace(part, std::string::npos, page.bytesPerLine - part, '\0');
    }
    page.lines.resize(whole + (part != 0 ? 1 : 0));
    return page;
}

rasterPage badPage(uint32_t width, uint32_t height, uint32_t bytesPerLine, uint32_t bitsPerPixel) {
    rasterPage p;
    p.width = width;
    p.height = height;
    p.bytesPerLine = bytesPerLine;
    p.bitsPerPixel = bitsPerPixel;
    p.lines.assign(height, std::string(bytesPerLine, '\x5A'));
    return p;
}

std::string rejected(int page, const rasterPage& p, const std::string& need) {
    return "ERROR: Page " + std::to_string(page) +
           " cannot be printed: " + std::to_string(p.bitsPerPixel) + " bits per pixel, " +
           std::to_string(p.bytesPerLine) + " bytes per line, width " + std::to_string(p.width) +
           "; the printer takes 1 bit per dot, " + need + " bytes per line\n";
}

std::size_t bitmapBytes(const rasterPage& p) {
    return static_cast<std::size_t>(paddedBytesPerRow(p.width)) * paddedRows(p.height);
}

// ---------------------------------------------------------------------------
// The printer's view

// What is wrong with `stream` as a printer reads it, expecting exactly the
// labels of `pages` in order (dot for dot, except the first `sizeOnly`,
// whose size alone is known); empty when nothing is.
std::string printerProblems(const std::string& stream, const std::vector<rasterPage>& pages,
                            std::size_t sizeOnly = 0) {
    std::vector<expectedLabel> labels;
    for (const rasterPage& page : pages) {
        labels.push_back(labelOf(page, 0x00, false, labels.size() >= sizeOnly));
    }
    streamExpectation e;
    e.labels = labels;
    return verifyStream(stream, e).text();
}

// ---------------------------------------------------------------------------
// Running the filter

// Standard output is always a pipe (closed or full outputs are the filter
// tests' rows).
enum class output {
    capture,     // read to its end
    closeEarly,  // closed after its first kCloseAfter bytes
};
constexpr std::size_t kCloseAfter = 1000;

enum class cancel {
    never,        // standard input is closed after the raster
    whenIdle,     // SIGTERM once the filter has taken all the raster and written all it will
    whenBlocked,  // SIGTERM while the filter is blocked writing to a pipe nobody reads
};

struct row {
    std::string what{};
    std::string input{};  // the raster stream, fed through a pipe
    std::string options{};
    std::string ppd{};  // the PPD path; the standard PPD when empty
    output out = output::capture;
    cancel signal = cancel::never;
    // Expected:
    int status = 0;
    std::string err{};
    std::vector<rasterPage> printed{};  // the pages the printer gets, in order
    std::string setup = kSetup;         // the job setup before them
    settings_ settings = standardSettings();
    // Standard output is exactly the setup and the printed pages (each as
    // expectedPage makes it); otherwise the parser's reading of it is.
    bool exact = true;
    std::size_t sizeOnly = 0;   // leading printed pages whose dots are not known
    std::string tail{};         // what the stream ends with, when not exact
    std::size_t heldBytes = 0;  // the bitmap of a page accepted but not printed
};

struct outcome {
    bool timedOut = false;
    int status = -1;  // exit status; 128 + the signal that ended the filter
    std::string out;
    std::string err;        // status lines but the "PAGE: " lines
    std::string pageLines;  // the "PAGE: " lines
    long maxRssKiB = 0;
};

// The filter started from hostile_launch, as CUPS starts it: the raster
// through a pipe on standard input, standard output a pipe, the PPD and
// LC_ALL=C in the environment, the signals' defaults, and a process group
// of its own, so that a timeout kills the filter too.
class runner {
   public:
    // `expected`: the bytes of standard output to wait for before a cancel
    // when the filter is idle.
    runner(const row& r, const std::string& ppd, std::size_t expected)
        : row_(r), expected_(expected), filter_(argv(r, dir_), options(ppd)) {
        filter_.feed(r.input, r.signal == cancel::never);
        if (r.signal != cancel::whenBlocked) {
            filter_.readOutput(limit(r));
        }
    }

    outcome run() {
        outcome result;
        if (!filter_.started()) {
            return result;
        }
        if (row_.signal == cancel::whenIdle) {
            // All the raster taken, and everything before the cancel written.
            const bool idle =
                waitFor([&] { return filter_.fed() && filter_.inputTaken(); }, kRowTimeout) &&
                waitFor([&] { return filter_.outputSize() >= expected_; }, kRowTimeout);
            EXPECT_TRUE(idle) << "the filter never took the raster or wrote its pages";
            std::this_thread::sleep_for(milliseconds(50));
            filter_.signal(SIGTERM);
        } else if (row_.signal == cancel::whenBlocked) {
            // The output pipe full, well past the pages before the download,
            // and no longer filling. The filter itself is signalled, so that
            // the signal is pending before the pipe drains.
            int waiting = 0;
            const bool blocked = filter_.outputStalls(expected_ + 4096, kRowTimeout, &waiting);
            EXPECT_TRUE(blocked) << waiting << " bytes in the output pipe";
            const pid_t filter = std::atoi(readFile(dir_.path("rss.pid")).c_str());
            if (filter > 0) {
                kill(filter, SIGTERM);
            } else {
                filter_.signal(SIGTERM);
            }
            filter_.readOutput(limit(row_));
        }
        const exitStatus end = filter_.wait(kRowTimeout);
        result.timedOut = end.timedOut;
        result.status = end.exited ? end.code : 128 + end.signal;
        result.out = filter_.output();
        result.err = filter_.err();
        result.pageLines = takePageLines(&result.err);
        result.maxRssKiB = std::atol(readFile(dir_.path("rss")).c_str());
        return result;
    }

   private:
    static std::vector<std::string> argv(const row& r, const tempDir& dir) {
        std::vector<std::string> args = {HOSTILE_LAUNCH_PATH, dir.path("rss"), kFilterPath};
        for (const std::string& a : filterArgs(r.options)) {
            args.push_back(a);
        }
        return args;
    }
    static programOptions options(const std::string& ppd) {
        programOptions o = filterOptions(ppd);
        o.input = inputFrom::pipe;
        o.out = outputTo::pipe;
        o.ownGroup = true;
        o.defaultSignals = true;
        return o;
    }
    static std::size_t limit(const row& r) {
        return r.out == output::closeEarly ? kCloseAfter : SIZE_MAX;
    }

    const row& row_;
    std::size_t expected_;
    tempDir dir_;
    process filter_;
};

// ---------------------------------------------------------------------------
// The table

class BadInput : public testing::Test {
   protected:
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

    BadInput() {
        writeFile(ppd_, ppdText(standardOptions()));
        const std::string path = dir_.path("second.ras");
        writeRasterJob(path, secondPages_);
        const filterResult r = runFilter(filterArgs("", path), ppd_);
        EXPECT_EQ(r.status, 0);
        second_ = r.out;
        EXPECT_EQ(printerProblems(second_, secondPages_), "");
    }

    outcome runRow(const row& r) {
        runner filter(r, r.ppd.empty() ? ppd_ : r.ppd, expectedOutput(r).size());
        return filter.run();
    }

    // Standard output of an exact row: the setup and the printed pages.
    static std::string expectedOutput(const row& r) {
        std::string expected = r.printed.empty() ? "" : r.setup;
        for (const rasterPage& p : r.printed) {
            expected += expectedPage(p, r.settings);
        }
        return expected;
    }

    void check(const std::vector<row>& rows) {
        const outcome empty = runRow({.what = "empty", .status = 1, .err = kNoPages});
        ASSERT_FALSE(empty.timedOut);
        for (const row& r : rows) {
            SCOPED_TRACE(r.what);
            const outcome o = runRow(r);
            ASSERT_FALSE(o.timedOut) << "no end within " << kRowTimeout.count() << " ms";
            EXPECT_EQ(o.status, r.status);
            EXPECT_EQ(o.err, r.err);
            if (o.status == 0) {
                EXPECT_FALSE(r.printed.empty())
                    << "success reported for a job that printed nothing";
            }
            if (r.out == output::capture) {
                checkOutput(r, o.out);
            }
#if !defined(ZPL_SANITIZE)
            std::size_t largest = r.heldBytes;
            for (const rasterPage& p : r.printed) {
                largest = std::max(largest, bitmapBytes(p));
            }
            // Three bitmaps, and 2 MiB for what differs from run to run and
            // for the job's options (128 KiB of them cost about 1 MiB parsed).
            const long boundKiB = empty.maxRssKiB + static_cast<long>(3 * largest / 1024) + 2048;
            RecordProperty(r.what + " peak KiB",
                           std::to_string(o.maxRssKiB) + " of " + std::to_string(boundKiB));
            EXPECT_LE(o.maxRssKiB, boundKiB)
                << "the empty job peaked at " << empty.maxRssKiB << " KiB";
#endif
        }
    }

    void checkOutput(const row& r, const std::string& out) {
        if (r.exact) {
            EXPECT_EQ(out, expectedOutput(r));
        } else {
            EXPECT_EQ(out.compare(0, r.setup.size(), r.setup), 0) << "no job setup first";
            EXPECT_GE(out.size(), r.tail.size());
            EXPECT_EQ(out.substr(out.size() - std::min(out.size(), r.tail.size())), r.tail);
        }
        // As the printer takes it, with the next job after it.
        std::vector<rasterPage> labels = r.printed;
        labels.insert(labels.end(), secondPages_.begin(), secondPages_.end());
        EXPECT_EQ(printerProblems(out + second_, labels, r.sizeOnly), "");
    }

    tempDir dir_;
    std::string ppd_ = dir_.path("printer.ppd");
    const std::vector<rasterPage> secondPages_ = {patternPage(203, 100, 5), patternPage(50, 30, 6)};
    std::string second_;
};

TEST_F(BadInput, TheCheckersCatchABrokenStream) {
    // The printer's view itself: a cut download, a missing label, a wrong dot.
    const rasterPage page = patternPage(100, 50, 1);
    const std::string good = kSetup + expectedPage(page, standardSettings());
    EXPECT_EQ(printerProblems(good + second_, {page, secondPages_[0], secondPages_[1]}), "");
    EXPECT_NE(printerProblems(good.substr(0, good.size() / 2) + second_,
                              {secondPages_[0], secondPages_[1]}),
              "");
    EXPECT_NE(printerProblems(good, {page, page}), "");
    rasterPage other = page;
    other.lines[7][3] = static_cast<char>(other.lines[7][3] ^ 0x10);
    EXPECT_NE(printerProblems(good, {other}), "");
}

std::string cutInside(int page, int lines, int height) {
    return "ERROR: The raster stream ends inside page " + std::to_string(page) + "; " +
           std::to_string(lines) + " of its " + std::to_string(height) +
           " lines were printed\n";
}

TEST_F(BadInput, Rasters) {
    const rasterPage small = patternPage(100, 50, 1);
    const rasterPage label = patternPage(812, 1218, 2);
    const std::string one = crafted({small});
    const std::size_t header = 4 + sizeof(cups_page_header2_t);
    const std::string two = crafted({small, label});
    const rasterPage largest = withLines(badPage(32000, 32000, 4000, 1), 1);
    const rasterPage huge = withLines(badPage(32000, 4000, 4000, 1), 1);
    const rasterPage depth8 = badPage(4, 8, 4, 8);
    const rasterPage depth24 = badPage(1, 8, 3, 24);
    const rasterPage depth4 = badPage(8, 8, 4, 4);
    const rasterPage narrow = badPage(812, 8, 50, 1);
    std::string compressedHuge = craftedRaster({{header1Bit(64, 40, 0xFFFFFF08u), "\x07\x02"}});
    const uint32_t syncV2 = CUPS_RASTER_SYNCv2;
    compressedHuge.replace(0, 4, reinterpret_cast<const char*>(&syncV2), 4);
    const std::vector<rasterPage> sizes = {small, patternPage(4000, 4000, 3),
                                           patternPage(33, 33, 4), label, patternPage(8, 1, 5)};
    const std::vector<row> rows = {
        {.what = "sync word only", .input = one.substr(0, 4), .status = 1, .err = kNoPages},
        // A stream cut inside a header ends the job there, as a fault.
        {.what = "header cut short",
         .input = one.substr(0, 4 + 900),
         .status = 1,
         .err = "ERROR: The raster stream ends inside the header of page 1\n"},
        {.what = "the second header cut short",
         .input = two.substr(0, header + 13 * 50 + 1000),
         .status = 1,
         .err = "ERROR: The raster stream ends inside the header of page 2\n",
         .printed = {small}},
        // A page cut inside its raster prints what came, the rest blank, and
        // the job fails, saying so.
        {.what = "no raster data",
         .input = one.substr(0, header),
         .status = 1,
         .err = cutInside(1, 0, 50),
         .printed = {withLines(small, 0)}},
        {.what = "cut after 20 lines",
         .input = one.substr(0, header + 13 * 20),
         .status = 1,
         .err = cutInside(1, 20, 50),
         .printed = {withLines(small, 20)}},
        {.what = "cut inside line 21",
         .input = one.substr(0, header + 13 * 20 + 5),
         .status = 1,
         .err = cutInside(1, 20, 50),
         .printed = {cutAfter(small, 13 * 20 + 5)}},
        {.what = "cut one byte short",
         .input = one.substr(0, one.size() - 1),
         .status = 1,
         .err = cutInside(1, 49, 50),
         .printed = {cutAfter(small, 13 * 50 - 1)}},
        {.what = "the second page cut inside",
         .input = two.substr(0, two.size() - 5000),
         .status = 1,
         .err = cutInside(2, 1168, 1218),
         .printed = {small, cutAfter(label, 102 * 1218 - 5000)}},
        // The largest page the printer takes, and a wide one, each with
        // one line of data: one line is read, the whole bitmap held.
        {.what = "32000 x 32000 dots with one line of data",
         .input = crafted({largest}),
         .status = 1,
         .err = cutInside(1, 1, 32000),
         .printed = {largest}},
        {.what = "32000 x 4000 dots with one line of data",
         .input = crafted({huge}),
         .status = 1,
         .err = cutInside(1, 1, 4000),
         .printed = {huge}},
        // libcups reserves (never touches) a line of a compressed stream
        // before it refuses the header.
        {.what = "a compressed stream with 4 GiB lines",
         .input = compressedHuge,
         .status = 1,
         .err = "ERROR: Page header 1 refused while the raster stream goes on\n"},
        {.what = "32001 dots wide",
         .input = crafted({small, withLines(badPage(32001, 8, 4001, 1), 1)}),
         .status = 1,
         .err = "ERROR: Page 2 cannot be printed: 32001 x 8 dots is too large for one graphic "
                "(1 bits per pixel, 4001 bytes per line)\n",
         .printed = {small}},
        {.what = "32001 dots long",
         .input = crafted({withLines(badPage(8, 32001, 1, 1), 1)}),
         .status = 1,
         .err = "ERROR: Page 1 cannot be printed: 8 x 32001 dots is too large for one graphic "
                "(1 bits per pixel, 1 bytes per line)\n"},
        {.what = "8 bits, 4 dots",
         .input = crafted({small, depth8}),
         .status = 1,
         .err = rejected(2, depth8, "at most 4"),
         .printed = {small}},
        {.what = "24 bits, 1 dot",
         .input = crafted({depth24}),
         .status = 1,
         .err = rejected(1, depth24, "at most 4")},
        {.what = "4 bits, 8 dots",
         .input = crafted({depth4, small}),
         .status = 1,
         .err = rejected(1, depth4, "at most 4")},
        {.what = "812 dots in 50 bytes per line",
         .input = crafted({small, narrow}),
         .status = 1,
         .err = rejected(2, narrow, "at least 102"),
         .printed = {small}},
        {.what = "pages growing and shrinking",
         .input = crafted(sizes),
         .err = kReady,
         .printed = sizes},
        {.what = "version 1",
         .input = version1({small, label}),
         .err = kReady,
         .printed = {small, label}},
        {.what = "version 2 (compressed)",
         .input = writtenRaster({small, label}, CUPS_RASTER_WRITE_COMPRESSED),
         .err = kReady,
         .printed = {small, label}},
        {.what = "version 3",
         .input = writtenRaster({small, label}, CUPS_RASTER_WRITE),
         .err = kReady,
         .printed = {small, label}},
        {.what = "version 3, the other byte order",
         .input = swappedOrder({small, label}),
         .err = kReady,
         .printed = {small, label}},
        {.what = "PWG raster",
         .input = writtenRaster({small, label}, CUPS_RASTER_WRITE_PWG),
         .err = kReady,
         .printed = {small, label}},
    };
    check(rows);
}

TEST_F(BadInput, PpdsAndOptions) {
    const rasterPage page = patternPage(100, 50, 1);
    const std::string job = crafted({page});
    writeFile(dir_.path("empty.ppd"), "");
    std::string bytes =
        "\x7F"
        "ELF";
    for (int i = 0; i < 4096; i++) {
        bytes += static_cast<char>(i * 7 % 256);
    }
    writeFile(dir_.path("binary.ppd"), bytes);
    const std::string folder = dir_.path("folder.ppd");
    mkdir(folder.c_str(), 0755);
    // Every option's choices spelled with no number, or beyond 32 bits.
    std::vector<ppdOption> words = standardOptions();
    std::vector<ppdOption> outOfRange = standardOptions();
    for (ppdOption& o : words) {
        o = {o.keyword, "x", {"x", "y"}};
    }
    for (ppdOption& o : outOfRange) {
        o = {o.keyword, "99999999999", {"99999999999", "-99999999999"}};
    }
    writeFile(dir_.path("words.ppd"), ppdText(words));
    writeFile(dir_.path("range.ppd"), ppdText(outOfRange));
    settings_ huge = standardSettings();
    huge.outpagemode = INT32_MAX;
    huge.pause = INT32_MAX;
    huge.inverse = INT32_MAX;

    // The longest single argument Linux passes (128 KiB with its zero), as
    // thousands of options, and as one value.
    std::string many = "Darkness=20";
    for (int i = 0; many.size() < 131071 - 12; i++) {
        many += " k" + std::to_string(i) + "=v";
    }
    const std::string longValue = "Darkness=2" + std::string(131071 - 11, '0');
    std::string binary = "Darkness=20 ";
    for (int b = 1; b < 256; b++) {
        binary += static_cast<char>(b);
    }
    const auto darkness = [](const std::string& value) {
        std::string s = kSetup;
        return s.replace(s.find("~SD15"), 5, "~SD" + value);
    };
    const std::vector<row> rows = {
        {.what = "an empty PPD",
         .input = job,
         .ppd = dir_.path("empty.ppd"),
         .status = 1,
         .err = "ERROR: Unable to read PPD file \"" + dir_.path("empty.ppd") +
                "\" - Missing PPD-Adobe-4.x header on line 0\n"},
        {.what = "a folder as PPD",
         .input = job,
         .ppd = folder,
         .status = 1,
         .err = "ERROR: Unable to open PPD file \"" + folder + "\" - not a regular file\n"},
        {.what = "binary bytes as PPD",
         .input = job,
         .ppd = dir_.path("binary.ppd"),
         .status = 1,
         .err = "ERROR: Unable to read PPD file \"" + dir_.path("binary.ppd") +
                "\" - Missing asterisk in column 1 on line 1\n"},
        // A choice that spells no number reads as 0; one beyond 32 bits as
        // the largest, which no table holds and the positions take in 64 bits.
        {.what = "choices without numbers",
         .input = job,
         .ppd = dir_.path("words.ppd"),
         .err = kReady,
         .printed = {page},
         .setup = std::string("\x10") + "CT~~CD,~CC^~CT~" +
                  "^XA~TA-080~JSN^LT-80^MNN^MTT^PON^PMN^LH0,0^JMA^PR2,2~SD0^JUS^LRN^CI0^XZ"},
        // Any Inverse but 0 pads with black (no inverse box but for 1): the
        // label's size is checked, not its dots.
        {.what = "choices beyond 32 bits",
         .input = job,
         .ppd = dir_.path("range.ppd"),
         .err = kReady,
         .printed = {page},
         .setup = std::string("\x10") + "CT~~CD,~CC^~CT~" +
                  "^XA~TA8589934508~JSN^LT8589934508^LH0,0^JMA^JUS^LRN^CI0^XZ",
         .settings = huge,
         .sizeOnly = 1},
        {.what = "128 KiB of options",
         .input = job,
         .options = many,
         .err = kReady,
         .printed = {page},
         .setup = darkness("20")},
        {.what = "a 128 KiB value",
         .input = job,
         .options = longValue,
         .err = kReady,
         .printed = {page}},
        {.what = "binary bytes",
         .input = job,
         .options = binary,
         .err = kReady,
         .printed = {page},
         .setup = darkness("20")},
        // Quotes are taken off a value, as libcups parses options; a value
        // that is not a choice leaves the default.
        {.what = "an unterminated quote",
         .input = job,
         .options = "Darkness=\"20",
         .err = kReady,
         .printed = {page},
         .setup = darkness("20")},
        {.what = "quotes inside a value",
         .input = job,
         .options = "Darkness=\"2\"0 Mirror='1",
         .err = kReady,
         .printed = {page},
         .setup = replaced(darkness("20"), "^PMN", "^PMY")},
        {.what = "backslashes",
         .input = job,
         .options = "Darkness=\\20\\ Darkness\\=9",
         .err = kReady,
         .printed = {page}},
        {.what = "braces",
         .input = job,
         .options = "Darkness={20} {Mirror=1} PrintSpeed=}{",
         .err = kReady,
         .printed = {page}},
        {.what = "a name alone, a value alone",
         .input = job,
         .options = "Darkness = =20 =",
         .err = kReady,
         .printed = {page}},
    };
    check(rows);
}

TEST_F(BadInput, OutputsAndCancels) {
    const rasterPage small = patternPage(100, 50, 1);
    const rasterPage noise = noisePage(800, 800, 7);
    const std::string job = crafted({small, noise, small});
    const std::size_t page2 = 4 + sizeof(cups_page_header2_t) + linesOf(small).size();
    const std::vector<row> rows = {
        // The backend gone after the first bytes, pages still to go.
        {.what = "a pipe closed early",
         .input = job,
         .out = output::closeEarly,
         .status = 1,
         .err = "ERROR: Unable to write the printer stream - Broken pipe\n",
         .heldBytes = bitmapBytes(noise)},
        // Cancelled with the raster pipe left open, as CUPS does.
        {.what = "SIGTERM before the job setup",
         .input = job.substr(0, 4 + 900),
         .signal = cancel::whenIdle,
         .status = 1,
         .err = cancelledLine(0)},
        {.what = "SIGTERM between pages",
         .input = job.substr(0, page2),
         .signal = cancel::whenIdle,
         .status = 1,
         .err = cancelledLine(1),
         .printed = {small}},
        {.what = "SIGTERM inside the second page's raster",
         .input = job.substr(0, page2 + sizeof(cups_page_header2_t) + 5001),
         .signal = cancel::whenIdle,
         .status = 1,
         .err = cancelledLine(1),
         .printed = {small},
         .heldBytes = bitmapBytes(noise)},
        // The download of the noise page fills the pipe nobody reads; the
        // cancel aborts it, deletes its graphic and prints nothing of it.
        {.what = "SIGTERM inside a download",
         .input = job,
         .signal = cancel::whenBlocked,
         .status = 1,
         .err = cancelledLine(1),
         .printed = {small},
         .exact = false,
         .tail = kAbortAndDelete,
         .heldBytes = bitmapBytes(noise)},
    };
    check(rows);
}

}  // namespace
