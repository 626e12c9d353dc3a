// A read error of the raster source inside a page: the page is printed
// with what came, and the job ends with an error that gives the reason.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "page_loop.h"
#include "raster_pages.h"
#include "test_settings.h"

namespace {

using namespace testsupport;

// A connected pair of loopback TCP sockets.
struct tcpPair {
    int reader = -1;
    int writer = -1;
    tcpPair() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        reader = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&address), length), 0);
        writer = accept(listener, nullptr, nullptr);
        close(listener);
    }
    ~tcpPair() {
        close(reader);
        if (writer >= 0) {
            close(writer);
        }
    }
    tcpPair(const tcpPair&) = delete;
    tcpPair& operator=(const tcpPair&) = delete;
    // Closes the writing side with a reset, so the reader's next read fails.
    void reset() {
        linger hard{1, 0};
        setsockopt(writer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(writer);
        writer = -1;
    }
};

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    return text;
}

TEST(PageLoop, AReadErrorInsideAPageIsReportedWithItsReason) {
    const std::string stream = writtenRaster({patternPage(100, 50, 1), patternPage(100, 50, 2)});
    tcpPair source;
    // The first page whole and the second's header, then a reset.
    const std::string sent = stream.substr(0, 4 + 2 * 1796 + 13 * 50);
    ASSERT_EQ(write(source.writer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::FILE* out = std::tmpfile();
    std::FILE* status = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(status, nullptr);
    std::string err;
    pageLoopResult result{};
    std::thread resetter([&source] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.reset();
    });
    result = runPageLoop(source.reader, fileno(out), standardSettings(), 1, nullptr, status);
    resetter.join();
    err = contents(status);
    EXPECT_EQ(result.end, pageLoopEnd::inputFailed);
    EXPECT_EQ(result.pages, 2);
    EXPECT_EQ(err.substr(0, 20), "PAGE: 1 1\nPAGE: 2 1\n");
    EXPECT_EQ(err.substr(20),
              "ERROR: Unable to read page 2 of the raster stream - Connection reset by peer; 0 "
              "of its 50 lines were printed\n");
    EXPECT_EQ(finishJob(result, status), 1);
    std::fclose(out);
    std::fclose(status);
}

}  // namespace
