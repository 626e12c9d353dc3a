// The filter's output writer on a pipe whose reader has stopped: a cancel
// flag set without a signal stops it, and a deadline bounds the ending of a
// cancelled job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "page_loop.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A non-blocking pipe nobody reads, already full.
struct fullPipe {
    int fds[2] = {-1, -1};
    fullPipe() {
        EXPECT_EQ(pipe(fds), 0);
        // Without O_NONBLOCK the filling loop below would block once the pipe is full; with it,
        // write returns -1 and the loop ends.
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        const std::string chunk(4096, 'x');
        while (write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
    }
    ~fullPipe() {
        close(fds[0]);
        close(fds[1]);
    }
    // The destructor closes both descriptors, so a copy would close them a second time.
    fullPipe(const fullPipe&) = delete;
    fullPipe& operator=(const fullPipe&) = delete;
};

// Reads the pipe empty after 20 s unless the write under test has returned
// by then, so that a write that waits past its cancel or its deadline ends
// and fails its test (it returned only once the pipe was read) instead of
// hanging it. A writer that looks at its flag every wait slice (half a
// second) is far inside that even on a loaded machine.
class drainUnlessDone {
   public:
    explicit drainUnlessDone(const fullPipe& pipe)
        : thread_([this, fd = pipe.fds[0]] {
              for (int i = 0; i < 2000 && !done_; i++) {
                  std::this_thread::sleep_for(milliseconds(10));
              }
              std::string buffer(65536, '\0');
              bDrained_ = !done_;
              while (!done_) {
                  if (read(fd, buffer.data(), buffer.size()) <= 0) {
                      std::this_thread::sleep_for(milliseconds(10));
                  }
              }
          }) {}
    ~drainUnlessDone() {
        done_ = true;
        thread_.join();
    }
    drainUnlessDone(const drainUnlessDone&) = delete;
    drainUnlessDone& operator=(const drainUnlessDone&) = delete;
    // Whether the pipe was read: the write under test had not returned.
    bool drained() const { return bDrained_; }

   private:
    std::atomic<bool> done_{false};
    std::atomic<bool> bDrained_{false};
    std::thread thread_;
};

TEST(WritePieces, ACancelFlagStopsAWriteToAStalledPipe) {
    const fullPipe out;
    fcntl(out.fds[0], F_SETFL, fcntl(out.fds[0], F_GETFL) | O_NONBLOCK);
    volatile std::sig_atomic_t cancel = 0;
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(milliseconds(200));
        cancel = 1;
    });
    std::string data(1000, 'a');
    iovec piece{data.data(), data.size()};
    writeResult r{};
    bool bDrained = false;
    {
        const drainUnlessDone drain(out);
        r = writePieces(out.fds[1], &piece, 1, &cancel, -1);
        bDrained = drain.drained();
    }
    canceller.join();
    EXPECT_EQ(r.end, writeEnd::cancelled);
    EXPECT_EQ(r.nWritten, 0u);
    EXPECT_FALSE(bDrained) << "the write ended only when the pipe was read";
}

TEST(WritePieces, ADeadlineBoundsTheWait) {
    const fullPipe out;
    fcntl(out.fds[0], F_SETFL, fcntl(out.fds[0], F_GETFL) | O_NONBLOCK);
    std::string data(100, 'a');
    iovec piece{data.data(), data.size()};
    const auto start = steady_clock::now();
    writeResult r{};
    bool bDrained = false;
    {
        const drainUnlessDone drain(out);
        r = writePieces(out.fds[1], &piece, 1, nullptr, 300);
        bDrained = drain.drained();
    }
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(r.end, writeEnd::timedOut);
    EXPECT_FALSE(bDrained) << "the write ended only when the pipe was read";
    // Not before its deadline (a steady clock: a loaded machine only makes
    // it later).
    EXPECT_GE(took, milliseconds(300));
}

// Pieces go out in order, across writes that take only part of them.
TEST(WritePieces, PartialWritesKeepTheOrder) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    // The pieces are 170002 bytes in all, against the 65536 a Linux pipe holds by default, so the
    // first one alone cannot go out in one write. The 2-byte piece between the large ones would be
    // lost or doubled if a partial write resumed in the wrong piece.
    std::string a(70000, 'a');
    std::string b = "bb";
    std::string c(100000, 'c');
    iovec pieces[3] = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
    std::string got;
    std::thread reader([&] {
        char buffer[1000];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    const writeResult r = writePieces(fds[1], pieces, 3, nullptr, -1);
    // The reader's loop ends when read returns 0, which needs the write end closed; joining first
    // would hang.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(r.end, writeEnd::done);
    EXPECT_EQ(r.nWritten, a.size() + b.size() + c.size());
    EXPECT_EQ(got, a + b + c);
}

}  // namespace
