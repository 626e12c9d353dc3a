// The built filter cancelled (SIGTERM) at several points of a job fed
// through a pipe that stays open, and writing to outputs that fail: what the
// printer got must leave it clean (no download left open, no print format
// for a page that was cut, the stored graphic deleted), and the filter must
// exit promptly with a status that tells the truth.
#include <GRFDataCompress.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filter_test_support.h"
#include "page_loop.h"

extern char** environ;

namespace {

using namespace filtertest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string kDelete = "^XA^ID000.GRF^FS^XZ";

enum class outputKind { pipe, devFull };

// The filter running on a raster stream the test writes into a pipe, with
// standard output a pipe the test reads (when it chooses) or /dev/full.
class liveFilter {
   public:
    liveFilter(const std::string& ppd, outputKind output) {
        int in[2];
        int out[2] = {-1, -1};
        EXPECT_EQ(pipe(in), 0);
        if (output == outputKind::pipe) {
            EXPECT_EQ(pipe(out), 0);
        }
        input_ = in[1];
        output_ = out[0];
        errPath_ = dir_.path("stderr");

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; e++) {
            if (std::strncmp(*e, "PPD=", 4) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("PPD=" + ppd);
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = {RASTERTOZPL_PATH};
        for (const std::string& a : filterArgs("")) {
            args.push_back(a);
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (output == outputKind::pipe) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            if (fd > 2) {
                posix_spawn_file_actions_addclose(&actions, fd);
            }
        }
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        outputWriteEnd_ = out[1];
    }

    ~liveFilter() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeInput();
        if (reader_.joinable()) {
            reader_.join();
        }
        if (output_ >= 0) {
            close(output_);
        }
        closeOutputWriteEnd();
    }
    liveFilter(const liveFilter&) = delete;
    liveFilter& operator=(const liveFilter&) = delete;

    void write(const std::string& data) {
        std::size_t at = 0;
        while (at < data.size()) {
            const ssize_t n = ::write(input_, data.data() + at, data.size() - at);
            ASSERT_GT(n, 0) << std::strerror(errno);
            at += static_cast<std::size_t>(n);
        }
    }
    // True once the filter has read everything written to it.
    bool inputTaken() const { return bytesInPipe(input_) == 0; }
    void closeInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    // Bytes waiting in the output pipe, unread.
    int outputWaiting() const { return bytesInPipe(output_); }
    void closeOutput() {
        close(output_);
        output_ = -1;
    }

    // Reads standard output in the background from now on, until its end.
    void startReading() {
        reader_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = read(output_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                const std::lock_guard<std::mutex> lock(mutex_);
                out_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    std::string output() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }

    void terminate(int signal = SIGTERM) { kill(pid_, signal); }

    // Whether the output was left non-blocking when the filter ended: read
    // on the test's own copy of the pipe's write end, which shares the
    // filter's flags, and closed then so that the reader sees the end.
    bool outputNonBlockingAtExit() const { return outputNonBlockingAtExit_; }
    void closeOutputWriteEnd() {
        if (outputWriteEnd_ >= 0) {
            close(outputWriteEnd_);
            outputWriteEnd_ = -1;
        }
    }

    // The exit status once the filter has ended (and its output has been
    // read to the end), -1 if it ended by a signal, -2 if it is still
    // running after `timeout`.
    int wait(milliseconds timeout) {
        int status = 0;
        const bool ended =
            waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (!ended) {
            return -2;
        }
        exited_ = true;
        if (outputWriteEnd_ >= 0) {
            const int flags = fcntl(outputWriteEnd_, F_GETFL);
            outputNonBlockingAtExit_ = flags != -1 && (flags & O_NONBLOCK) != 0;
        }
        closeOutputWriteEnd();
        if (reader_.joinable()) {
            reader_.join();
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err() const {
        std::ifstream in(errPath_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

   private:
    tempDir dir_;
    std::string errPath_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int input_ = -1;
    int output_ = -1;
    int outputWriteEnd_ = -1;
    bool outputNonBlockingAtExit_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string out_;
};

// What a printer makes of a stream of this filter's jobs: it walks the job
// setups, downloads (decoding their data as the printer does), print formats
// and delete formats, and says whether the stream ends clean.
struct printerView {
    bool clean = false;   // nothing left open, every piece where it belongs
    int printed = 0;      // print formats recalling a whole graphic
    int aborted = 0;      // downloads ended by ~DN
    std::string problem;  // what was wrong, when not clean
};

printerView asPrinterSees(const std::string& stream, const std::string& setup) {
    printerView view;
    std::size_t at = 0;
    auto fail = [&](const std::string& what) {
        view.problem = what + " at byte " + std::to_string(at);
        return view;
    };
    auto take = [&](const std::string& text) {
        if (stream.compare(at, text.size(), text) != 0) {
            return false;
        }
        at += text.size();
        return true;
    };
    bool stored = false;  // a graphic is stored and not yet deleted
    while (at < stream.size()) {
        if (take(setup)) {
            continue;
        }
        if (take(kDelete)) {
            stored = false;
            continue;
        }
        if (!take("~DG000.GRF,")) {
            // Anything else must be a print format of a stored graphic.
            if (!stored || !take("^XA")) {
                return fail("unexpected bytes");
            }
            const std::size_t end = stream.find("^XZ", at);
            if (end == std::string::npos) {
                return fail("a format without its end");
            }
            const std::string format = stream.substr(at, end - at);
            if (format.find('~') != std::string::npos ||
                format.find("^XG000.GRF,1,1") == std::string::npos) {
                return fail("not a print format");
            }
            view.printed++;
            at = end + 3;
            continue;
        }
        char* end = nullptr;
        const unsigned long total = std::strtoul(stream.c_str() + at, &end, 10);
        const unsigned long width = *end == ',' ? std::strtoul(end + 1, &end, 10) : 0;
        if (*end != ',' || total == 0 || width == 0 || total > 128000000) {
            return fail("a bad download command");
        }
        at = static_cast<std::size_t>(end + 1 - stream.c_str());
        std::vector<uint8_t> bitmap(total);
        uint32_t pos = 0, len = 0, bits = 0, repeat = 1;
        uint8_t cur = 0;
        int32_t result = kGRFNeedMore;
        while (at < stream.size() && stream[at] != '~' && result == kGRFNeedMore) {
            result = GRFDataDecompressSingleCharProcess(
                static_cast<uint8_t>(stream[at++]), static_cast<uint32_t>(width), &pos, &cur,
                &repeat, &len, &bits, bitmap.data(), static_cast<uint32_t>(total),
                static_cast<uint32_t>(total));
        }
        if (result == kGRFOk) {
            stored = true;
        } else if (take("~DN")) {
            view.aborted++;
        } else {
            return fail("a download that never ends");
        }
    }
    if (stored) {
        return fail("a graphic left stored");
    }
    view.clean = true;
    return view;
}

class Cancel : public testing::Test {
   protected:
    Cancel() { writeFile(ppd_, ppdText(standardOptions())); }

    // The stream of the first `pages` pages of `job` when nothing goes wrong.
    std::string normalOutput(const std::vector<rasterPage>& job, std::size_t pages) {
        const std::string path = dir_.path("normal.ras");
        writeRasterJob(path, std::vector<rasterPage>(
                                 job.begin(), job.begin() + static_cast<std::ptrdiff_t>(pages)));
        const runResult r = runFilter(filterArgs("", path), ppd_);
        return r.status == 0 ? r.out : "";
    }
    // The job setup: what comes before the first download.
    std::string setup() {
        const std::string out = normalOutput({patternPage(8, 1, 0)}, 1);
        return out.substr(0, out.find("~DG"));
    }

    tempDir dir_;
    std::string ppd_ = dir_.path("printer.ppd");
};

std::string streamOf(const std::vector<rasterPage>& pages, const tempDir& dir) {
    const std::string path = dir.path("stream.ras");
    writeRasterJob(path, pages);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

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
    const std::string stream = streamOf(pages, dir_);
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
        ASSERT_TRUE(waitFor([&] { return filter.inputTaken(); }, milliseconds(5000)));
        ASSERT_TRUE(
            waitFor([&] { return filter.output().size() == expected.size(); }, milliseconds(5000)));
        std::this_thread::sleep_for(milliseconds(50));
        const auto start = steady_clock::now();
        filter.terminate();
        // The input pipe stays open all the while.
        EXPECT_EQ(filter.wait(milliseconds(3000)), 1);
        EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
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
rasterPage noisePage() {
    rasterPage noise;
    noise.width = 800;
    noise.height = 800;
    noise.bytesPerLine = 100;
    uint32_t seed = 99;
    for (uint32_t y = 0; y < noise.height; y++) {
        std::string line(100, '\0');
        for (char& b : line) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<char>(seed >> 24);
        }
        noise.lines.push_back(line);
    }
    return noise;
}

// SIGINT and SIGHUP end a job as SIGTERM does.
TEST_F(Cancel, ASignalInsideADownloadAbortsItAndTheNextJobPrintsCleanly) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::vector<rasterPage> pages = {patternPage(100, 50, 1), noisePage()};
    const std::string whole = normalOutput(pages, 2);
    const std::string first = normalOutput(pages, 1);

    liveFilter filter(ppd_, outputKind::pipe);
    filter.write(streamOf(pages, dir_));
    // The filter fills the pipe nobody reads and blocks inside the download:
    // the bytes waiting there stop growing.
    int waiting = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            const int before = filter.outputWaiting();
            std::this_thread::sleep_for(milliseconds(100));
            waiting = filter.outputWaiting();
            return waiting == before && waiting > static_cast<int>(first.size()) + 4096;
        },
        milliseconds(5000)))
        << waiting << " bytes in the output pipe";
    filter.terminate(signal);
    filter.startReading();
    EXPECT_EQ(filter.wait(milliseconds(3000)), 1);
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
    const std::vector<rasterPage> pages = {patternPage(100, 50, 1), noisePage()};
    const std::string first = normalOutput(pages, 1);
    liveFilter filter(ppd_, outputKind::pipe);
    filter.write(streamOf(pages, dir_));
    int waiting = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            const int before = filter.outputWaiting();
            std::this_thread::sleep_for(milliseconds(100));
            waiting = filter.outputWaiting();
            return waiting == before && waiting > static_cast<int>(first.size()) + 4096;
        },
        milliseconds(5000)))
        << waiting << " bytes in the output pipe";
    filter.terminate();
    EXPECT_EQ(filter.wait(milliseconds(kCancelEndingTimeoutMs + 5000)), 1);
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
    const std::string stream = streamOf(pages, dir_);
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
        EXPECT_EQ(filter.wait(milliseconds(3000)), 1);
        EXPECT_EQ(filter.err(), c.err);
    }
}

}  // namespace
