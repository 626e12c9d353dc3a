// The filter's buffered raster reader against libcups's own descriptor
// reader: the same headers, the same bytes in every line and the same failed
// reads, on whole streams and on streams cut at every byte, from files and
// from a pipe fed in small pieces and interrupted by signals.
#include "raster_input.h"

#include <cups/raster.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "raster_pages.h"

namespace {

using namespace testsupport;

// What a reader gives for a stream, as the page loop asks for it: each
// header, then each line into a row filled beforehand with a marker byte, up
// to the first failed read; all of it in order, with each call's result.
std::string readPages(cups_raster_t* ras) {
    std::string log;
    if (ras == nullptr) {
        return "no stream";
    }
    cups_page_header2_t header;
    for (int page = 0; page < 100; page++) {
        std::memset(&header, 0x5A, sizeof header);
        const unsigned got = cupsRasterReadHeader2(ras, &header);
        log += "header " + std::to_string(got) + "\n";
        if (got == 0) {
            break;
        }
        log.append(reinterpret_cast<const char*>(&header), sizeof header);
        if (header.cupsBytesPerLine == 0 || header.cupsBytesPerLine > 100000 ||
            header.cupsHeight > 100000) {
            break;
        }
        std::vector<unsigned char> row(header.cupsBytesPerLine);
        for (uint32_t y = 0; y < header.cupsHeight; y++) {
            std::fill(row.begin(), row.end(), 0xA5);
            const unsigned n = cupsRasterReadPixels(ras, row.data(), header.cupsBytesPerLine);
            log += "line " + std::to_string(n) + ":";
            log.append(reinterpret_cast<const char*>(row.data()), row.size());
            if (n == 0) {
                break;
            }
        }
    }
    cupsRasterClose(ras);
    return log;
}

// A descriptor that reads `data` from its start, like a file.
int memoryFile(const std::string& data) {
    const int fd = memfd_create("raster", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

std::string withLibcupsReader(const std::string& data) {
    const int fd = memoryFile(data);
    std::string log = readPages(cupsRasterOpen(fd, CUPS_RASTER_READ));
    close(fd);
    return log;
}

std::string withOurReader(int fd, const volatile std::sig_atomic_t* cancel = nullptr,
                          rasterInput* inputOut = nullptr) {
    rasterInput local;
    rasterInput& input = inputOut != nullptr ? *inputOut : local;
    EXPECT_TRUE(openRasterInput(&input, fd, cancel));
    return readPages(cupsRasterOpenIO(readRasterInput, &input, CUPS_RASTER_READ));
}

std::string withOurReader(const std::string& data) {
    const int fd = memoryFile(data);
    std::string log = withOurReader(fd);
    close(fd);
    return log;
}

// Small streams of two pages in each form libcups reads: plain (both byte
// orders of the sync word as libcups writes it), compressed, and PWG.
std::vector<std::pair<std::string, std::string>> smallStreams() {
    const std::vector<rasterPage> pages = {patternPage(20, 10, 1), patternPage(70, 6, 2)};
    return {
        {"crafted plain", craftedRaster({{header1Bit(20, 10, 3), linesOf(pages[0])},
                                         {header1Bit(70, 6, 9), linesOf(pages[1])}})},
        {"plain", writtenRaster(pages, CUPS_RASTER_WRITE)},
        {"compressed", writtenRaster(pages, CUPS_RASTER_WRITE_COMPRESSED)},
        {"PWG", writtenRaster(pages, CUPS_RASTER_WRITE_PWG)},
    };
}

TEST(RasterInput, WholeStreamsReadAsWithLibcupsOwnReader) {
    for (const auto& [what, data] : smallStreams()) {
        SCOPED_TRACE(what);
        const std::string expected = withLibcupsReader(data);
        EXPECT_NE(expected.find("line 3:"), std::string::npos) << "the stream has no lines";
        EXPECT_EQ(withOurReader(data), expected);
    }
    // A large page, whose lines span many buffer fills.
    const std::string large = writtenRaster({patternPage(812, 1218, 3)}, CUPS_RASTER_WRITE);
    EXPECT_EQ(withOurReader(large), withLibcupsReader(large));
}

TEST(RasterInput, StreamsCutAtEveryByteReadAsWithLibcupsOwnReader) {
    for (const auto& [what, data] : smallStreams()) {
        SCOPED_TRACE(what);
        for (std::size_t cut = 0; cut <= data.size(); cut++) {
            const std::string part = data.substr(0, cut);
            const std::string expected = withLibcupsReader(part);
            const std::string got = withOurReader(part);
            if (got != expected) {
                ADD_FAILURE() << "cut at " << cut << " of " << data.size();
                break;
            }
        }
    }
}

volatile std::sig_atomic_t gCancel = 0;
void onInterrupt(int) {}
void onCancel(int) {
    gCancel = 1;
}

// Installs `handler` for `signal` without SA_RESTART, so a blocked read
// returns EINTR; restores the previous action when done.
class signalAction {
   public:
    signalAction(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signal_, &action, &previous_);
    }
    ~signalAction() { sigaction(signal_, &previous_, nullptr); }

   private:
    int signal_;
    struct sigaction previous_ {};
};

// Feeds `data` into a pipe in pieces of 1 to 300 bytes with short pauses,
// signalling `reader` between pieces; holds the pipe open after `stopAt`
// bytes until `release` is set.
void feedPipe(int fd, const std::string& data, pthread_t reader, int signal, std::size_t stopAt,
              const std::atomic<bool>* release) {
    uint32_t seed = 12345;
    std::size_t at = 0;
    while (at < data.size() && at < stopAt) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece =
            std::min<std::size_t>({1 + (seed >> 16) % 300, data.size() - at, stopAt - at});
        const ssize_t n = write(fd, data.data() + at, piece);
        if (n <= 0) {
            break;
        }
        at += static_cast<std::size_t>(n);
        if ((seed >> 8) % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            pthread_kill(reader, signal);
        }
    }
    while (release != nullptr && !release->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
}

TEST(RasterInput, APipeFedInSmallPiecesAndInterruptedBySignalsReadsTheWholeStream) {
    const signalAction interrupt(SIGUSR1, onInterrupt);
    const std::vector<rasterPage> pages = {patternPage(812, 300, 4), patternPage(100, 50, 5)};
    for (cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
        const std::string data = writtenRaster(pages, mode);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer(feedPipe, fds[1], data, pthread_self(), SIGUSR1, data.size(), nullptr);
        const std::string got = withOurReader(fds[0]);
        writer.join();
        close(fds[0]);
        EXPECT_EQ(got, withLibcupsReader(data));
    }
}

// Ends the stream of feedPipe() (through `release`) once `done` is set, or
// after 20 s: so that a reader that misses a cancel fails its test, having
// read to the end of a stream that was still open when the cancel came,
// instead of hanging it. A reader that looks at its flag every wait slice
// (half a second) is far inside that even on a loaded machine.
void closeUnlessDone(const std::atomic<bool>& done, std::atomic<bool>& release) {
    for (int i = 0; i < 2000 && !done; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    release = true;
}

TEST(RasterInput, ACancelEndsTheStreamWhileThePipeStaysOpen) {
    const signalAction cancel(SIGUSR2, onCancel);
    const std::string data = writtenRaster({patternPage(812, 300, 6)}, CUPS_RASTER_WRITE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> release{false};
    gCancel = 0;
    // Half the stream, then nothing more while the pipe stays open; the
    // cancel comes from another thread.
    std::thread writer(feedPipe, fds[1], data, pthread_self(), 0, data.size() / 2, &release);
    std::atomic<bool> done{false};
    std::thread canceller([&, reader = pthread_self()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pthread_kill(reader, SIGUSR2);
        closeUnlessDone(done, release);
    });
    rasterInput input;
    const std::string got = withOurReader(fds[0], &gCancel, &input);
    // Ended by the cancel, not by the end of the stream.
    const bool bPipeOpen = !release;
    done = true;
    canceller.join();
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(input.bCancelled);
    EXPECT_TRUE(bPipeOpen) << "the reader ended only when the pipe was closed";
    EXPECT_NE(got.find("line 0:"), std::string::npos) << "the page is cut short";

    // A cancel already set reads nothing at all.
    ASSERT_EQ(pipe(fds), 0);
    rasterInput none;
    EXPECT_EQ(withOurReader(fds[0], &gCancel, &none), "no stream");
    EXPECT_TRUE(none.bCancelled);
    close(fds[0]);
    close(fds[1]);
    gCancel = 0;
}

// The flag alone, set while the reader waits on a pipe that delivers
// nothing and no signal comes (one that arrived just before the wait began):
// the reader looks at it again within its wait slice.
TEST(RasterInput, ACancelFlagSetWithoutASignalEndsTheWait) {
    const std::string data = writtenRaster({patternPage(812, 300, 6)}, CUPS_RASTER_WRITE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> release{false};
    gCancel = 0;
    std::thread writer(feedPipe, fds[1], data, pthread_self(), 0, data.size() / 2, &release);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gCancel = 1;
        closeUnlessDone(done, release);
    });
    rasterInput input;
    withOurReader(fds[0], &gCancel, &input);
    const bool bPipeOpen = !release;
    done = true;
    canceller.join();
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(input.bCancelled);
    EXPECT_TRUE(bPipeOpen) << "the reader ended only when the pipe was closed";
    gCancel = 0;
}

}  // namespace
