// The built filter cancelled (SIGTERM) at several points of a job fed
// through a pipe that stays open, and writing to outputs that fail: what the
// printer got must leave it clean (no download left open, no print format
// for a page that was cut, the stored graphic deleted), and the filter must
// exit promptly with a status that tells the truth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "filter_run.h"
#include "page_loop.h"
#include "stream_verifier.h"

namespace {

using namespace testsupport;
using std::chrono::milliseconds;

const std::string kDelete = "^XA^ID000.GRF^FS^XZ";

enum class outputKind { pipe, devFull };

// How long a wait for the filter (to take its input, to write it out, to
// end by itself with its input pipe still open) may last before the test
// fails: each comes at once, and this is room for a loaded machine, never
// a measure of speed.
constexpr milliseconds kWaitLimit{30000};

// The filter running on a raster stream the test writes into a pipe that
// stays open, with standard output a pipe the test reads (when it chooses)
// or /dev/full. It keeps the test's locale (LC_ALL=C, which the test
// process takes for libcups) and the test's signal actions, and the test
// holds a copy of the output pipe's write end.
class liveFilter {
   public:
    liveFilter(const std::string& ppd, outputKind output) : filter_(argv(), options(ppd, output)) {}

    void write(const std::string& data) { ASSERT_TRUE(filter_.write(data)) << std::strerror(errno); }
    // True once the filter has read everything written to it.
    bool inputTaken() const { return filter_.inputTaken(); }
    // Whether the output pipe stays full beyond `bytes`: the filter is blocked
    // writing into it.
    bool outputStalls(std::size_t bytes, int* waiting) {
        return filter_.outputStalls(bytes, milliseconds(5000), waiting);
    }
    void closeOutput() { filter_.closeOutput(); }

    // Reads standard output in the background from now on, until its end.
    void startReading() { filter_.readOutput(); }
    std::string output() { return filter_.output(); }

    void terminate(int signal = SIGTERM) { filter_.signal(signal); }

    // Whether the output was left non-blocking when the filter ended: read
    // on the test's own copy of the pipe's write end, which shares the
    // filter's flags, and closed then so that the reader sees the end.
    bool outputNonBlockingAtExit() const { return outputNonBlockingAtExit_; }

    // The exit status once the filter has ended (and its output has been
    // read to the end), -1 if it ended by a signal, -2 if it was still
    // running after `timeout` (it is killed then).
    int wait(milliseconds timeout) {
        const exitStatus end = filter_.wait(timeout);
        if (end.timedOut) {
            return -2;
        }
        if (filter_.outputWriteEnd() >= 0) {
            const int flags = fcntl(filter_.outputWriteEnd(), F_GETFL);
            outputNonBlockingAtExit_ = flags != -1 && (flags & O_NONBLOCK) != 0;
        }
        filter_.closeOutputWriteEnd();
        filter_.finishReading();
        return end.status();
    }
    std::string err() const { return filter_.err(); }

   private:
    static std::vector<std::string> argv() {
        std::vector<std::string> args = {kFilterPath};
        for (const std::string& a : filterArgs("")) {
            args.push_back(a);
        }
        return args;
    }
    static programOptions options(const std::string& ppd, outputKind output) {
        programOptions o = filterOptions(ppd, false);
        o.input = inputFrom::pipe;
        o.out = output == outputKind::pipe ? outputTo::pipe : outputTo::devFull;
        o.keepOutputWriteEnd = output == outputKind::pipe;
        return o;
    }

    process filter_;
    bool outputNonBlockingAtExit_ = false;
};

// What a printer makes of a stream of this filter's jobs, each beginning
// with `setup`: nothing but job setups, downloads (decoded as the printer
// does), print formats of whole graphics, downloads aborted by ~DN, and
// delete formats, and no graphic left stored at the end.
struct printerView {
    bool clean = false;   // nothing left open, every piece where it belongs
    int printed = 0;      // print formats recalling a whole graphic
    int aborted = 0;      // downloads ended by ~DN
    std::string problem;  // what was wrong, when not clean
};

printerView asPrinterSees(const std::string& stream, const std::string& setup) {
    streamExpectation e;
    e.layout = true;
    e.aborts = true;
    e.setup = setup;
    e.nothingStored = true;
    const streamVerdict v = verifyStream(stream, e);
    return {v.clean(), static_cast<int>(v.labels), static_cast<int>(v.aborted), v.text()};
}

class Cancel : public testing::Test {
   protected:
    Cancel() { writeFile(ppd_, ppdText(standardOptions())); }

    // The stream of the first `pages` pages of `job` when nothing goes wrong.
    std::string normalOutput(const std::vector<rasterPage>& job, std::size_t pages) {
        const std::string path = dir_.path("normal.ras");
        writeRasterJob(path, std::vector<rasterPage>(
                                 job.begin(), job.begin() + static_cast<std::ptrdiff_t>(pages)));
        const filterResult r = runFilter(filterArgs("", path), ppd_);
        return r.status == 0 ? r.out : "";
    }
    // The job setup: what comes before the first download.
    std::string setup() {
        const std::string out = normalOutput({patternPage(8, 1, 0)}, 1);
        return out.substr(0, out.find("~DG"));
    }

    // Writes `pages` to the filter, whose output nobody reads: it fills the
    // pipe and blocks inside the download of the second page, well past the
    // `first` page's stream, and the bytes waiting there stop growing.
    static void blockInsideTheDownload(liveFilter& filter, const std::vector<rasterPage>& pages,
                                       const std::string& first) {
        filter.write(writtenRaster(pages));
        int waiting = -1;
        ASSERT_TRUE(filter.outputStalls(first.size() + 4096, &waiting))
            << waiting << " bytes in the output pipe";
    }

    tempDir dir_;
    std::string ppd_ = dir_.path("printer.ppd");
};

// The raster stream's bytes up to the start of page `n` (0-based), plus
// `extra` bytes of it.
std::size_t pageStart(const std::vector<rasterPage>& pages, std::size_t n) {
    std::size_t at = 4;
    for (std::size_t i = 0; i < n; i++) {
        at += 1796 + static_cast<std::size_t>(pages[i].bytesPerLine) * pages[i].lines.size();
    }
    return at;
}

TEST_F(Cancel, ASigtermWhileReadingEndsAfterTheLastWholePage) {
    const std::vector<rasterPage> pages = {patternPage(812, 600, 1), patternPage(812, 600, 2),
                                           patternPage(812, 600, 3)};
    const std::string stream = writtenRaster(pages);
    const struct {
        const char* what;
        std::size_t fed;    // raster bytes written before the cancel
        std::size_t pages;  // pages the printer gets
    } cases[] = {
        {"before the job setup, inside the first header", 4 + 900, 0},
        {"inside the first page's raster", pageStart(pages, 0) + 1796 + 30000, 0},
        {"between pages, waiting for the next header", pageStart(pages, 2), 2},
        {"inside the second header", pageStart(pages, 1) + 100, 1},
        {"inside the third page's raster", pageStart(pages, 2) + 1796 + 5001, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        liveFilter filter(ppd_, outputKind::pipe);
        filter.startReading();
        filter.write(stream.substr(0, c.fed));
        const std::string expected = c.pages == 0 ? "" : normalOutput(pages, c.pages);
        ASSERT_TRUE(waitFor([&] { return filter.inputTaken(); }, kWaitLimit));
        ASSERT_TRUE(
            waitFor([&] { return filter.output().size() == expected.size(); }, kWaitLimit));
        std::this_thread::sleep_for(milliseconds(50));
        filter.terminate();
        // The input pipe stays open all the while: the filter ends by itself.
        EXPECT_EQ(filter.wait(kWaitLimit), 1);
        EXPECT_EQ(filter.output(), expected);
        // One "PAGE: " line for each label that went out, so CUPS counts them.
        std::string pageLines;
        for (std::size_t n = 1; n <= c.pages; n++) {
            pageLines += "PAGE: " + std::to_string(n) + " 1\n";
        }
        EXPECT_EQ(filter.err(), pageLines + "INFO: Job cancelled, pages sent to the printer: " +
                                    std::to_string(c.pages) + "\n");
    }
}

// A noise page of 800 x 800 dots: its compressed data is far larger than the
// output pipe.
rasterPage largeNoisePage() {
    return noisePage(800, 800, 99);
}

// SIGINT and SIGHUP end a job as SIGTERM does.
TEST_F(Cancel, ASignalInsideADownloadAbortsItAndTheNextJobPrintsCleanly) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::vector<rasterPage> pages = {patternPage(100, 50, 1), largeNoisePage()};
    const std::string whole = normalOutput(pages, 2);
    const std::string first = normalOutput(pages, 1);

    liveFilter filter(ppd_, outputKind::pipe);
    ASSERT_NO_FATAL_FAILURE(blockInsideTheDownload(filter, pages, first));
    filter.terminate(signal);
    filter.startReading();
    EXPECT_EQ(filter.wait(kWaitLimit), 1);
    EXPECT_EQ(filter.err(), "PAGE: 1 1\nINFO: Job cancelled, pages sent to the printer: 1\n");
    EXPECT_FALSE(filter.outputNonBlockingAtExit());

    // Page 1 whole, then page 2's download cut inside its data, aborted,
    // and its graphic deleted; no print format for it.
    const std::string out = filter.output();
    const std::string tail = "~DN" + kDelete;
    ASSERT_GT(out.size(), first.size() + tail.size());
    ASSERT_EQ(out.substr(out.size() - tail.size()), tail);
    const std::string sent = out.substr(0, out.size() - tail.size());
    EXPECT_EQ(whole.compare(0, sent.size(), sent), 0) << "not what the job would have sent";
    EXPECT_EQ(sent.compare(0, first.size(), first), 0);
    EXPECT_GT(sent.size(), first.size() + 30) << "the cut is inside the download's data";
    EXPECT_LT(sent.size(), whole.size() - 100);

    // As the printer takes it, followed by the next job.
    const std::string next = normalOutput({patternPage(203, 100, 5), patternPage(50, 30, 6)}, 2);
    const printerView view = asPrinterSees(out + next, setup());
    EXPECT_TRUE(view.clean) << view.problem;
    EXPECT_EQ(view.printed, 3);
    EXPECT_EQ(view.aborted, 1);
  }
}

// A backend that has stopped reading but keeps the pipe open: the ending of
// the cancelled download is waited for a bounded time only, and the filter
// says that the printer may hold part of it.
TEST_F(Cancel, ACancelEndsWhileTheBackendNeverReadsAgain) {
    const std::vector<rasterPage> pages = {patternPage(100, 50, 1), largeNoisePage()};
    const std::string first = normalOutput(pages, 1);
    liveFilter filter(ppd_, outputKind::pipe);
    ASSERT_NO_FATAL_FAILURE(blockInsideTheDownload(filter, pages, first));
    filter.terminate();
    EXPECT_EQ(filter.wait(milliseconds(kCancelEndingTimeoutMs) + kWaitLimit), 1);
    EXPECT_EQ(filter.err(),
              "PAGE: 1 1\n"
              "WARNING: The backend did not take the end of the cancelled label in time; the "
              "printer may hold a partial graphic download or format\n"
              "INFO: Job cancelled, pages sent to the printer: 1\n");
    EXPECT_FALSE(filter.outputNonBlockingAtExit());
}

TEST_F(Cancel, ThePrinterViewCatchesABrokenStream) {
    // The checker itself: a stream cut inside a download, or with a print
    // format for a graphic never stored, is not clean.
    const std::string job = normalOutput({patternPage(100, 50, 1)}, 1);
    EXPECT_TRUE(asPrinterSees(job, setup()).clean);
    EXPECT_FALSE(asPrinterSees(job.substr(0, 120), setup()).clean);
    EXPECT_FALSE(asPrinterSees(job.substr(0, job.size() - kDelete.size()), setup()).clean);
    const std::size_t data = job.find("~DG");
    const std::size_t format = job.find("^XA", data);
    EXPECT_FALSE(asPrinterSees(job.substr(0, data) + job.substr(format), setup()).clean);
}

TEST_F(Cancel, OutputFailuresEndTheJobAtTheFirstPage) {
    const std::vector<rasterPage> pages = {patternPage(812, 300, 1), patternPage(812, 300, 2)};
    const std::string stream = writtenRaster(pages);
    const struct {
        const char* what;
        outputKind output;
        std::string err;
    } cases[] = {
        {"disk full", outputKind::devFull,
         "ERROR: Unable to write the printer stream - No space left on device\n"},
        // The backend is gone: the broken pipe is reported, not died of.
        {"broken pipe", outputKind::pipe,
         "ERROR: Unable to write the printer stream - Broken pipe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        liveFilter filter(ppd_, c.output);
        if (c.output == outputKind::pipe) {
            filter.closeOutput();
        }
        // One page and a part of the next; the input stays open, so the
        // filter must stop on its own.
        filter.write(stream.substr(0, pageStart(pages, 1) + 500));
        EXPECT_EQ(filter.wait(kWaitLimit), 1);
        EXPECT_EQ(filter.err(), c.err);
    }
}

}  // namespace
