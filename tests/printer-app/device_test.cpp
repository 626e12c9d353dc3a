// The raw: device's connection and the status poll's schedule, without a
// server: a printer on a 127.0.0.1 port of the test's own that reads, stops
// reading or drops the connection; and printers that answer, stay silent
// or answer garbage, polled at times the test hands in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/raw_socket.h"
#include "loopback_port.h"
#include "status/poll_schedule.h"
#include "status/status_query.h"

namespace {

using namespace std::chrono_literals;

// The accepted rows show the form: a port left out becomes 9100, a lone slash after the host is
// dropped, and the brackets of an IPv6 address don't reach the endpoint. Ports 0 and 65536 lie
// just outside the range, and a colon with nothing after it is refused instead of getting the
// default.
TEST(RawUri, HostAndPortOrRefused) {
    const struct {
        const char* uri;
        bool bTaken;
        const char* host;
        int port;
    } rows[] = {
        {"raw://192.168.1.50:9100", true, "192.168.1.50", 9100},
        {"raw://printer.local", true, "printer.local", 9100},
        {"raw://printer.local/", true, "printer.local", 9100},
        {"raw://[::1]:9101", true, "::1", 9101},
        {"raw://[::1]", true, "::1", 9100},
        {"raw://host:0", false, "", 0},
        {"raw://host:65536", false, "", 0},
        {"raw://host:", false, "", 0},
        {"raw://host:91a", false, "", 0},
        {"raw://", false, "", 0},
        {"raw://[::1", false, "", 0},
        {"raw://user@host", false, "", 0},
        {"socket://host:9100", false, "", 0},
        {"rawx://host", false, "", 0},
    };
    for (const auto& r : rows) {
        // A fresh endpoint for each row, so that values left by the row before cannot satisfy the
        // checks. Host and port are compared for accepted rows only.
        rawEndpoint endpoint;
        ASSERT_EQ(parseRawUri(r.uri, kRawScheme, &endpoint), r.bTaken) << r.uri;
        if (r.bTaken) {
            EXPECT_EQ(endpoint.host, r.host) << r.uri;
            EXPECT_EQ(endpoint.port, r.port) << r.uri;
        }
    }
    // Well formed, but a host of 300 letters is too long to be taken. A null URI is refused too.
    const std::string longHost = "raw://" + std::string(300, 'a');
    rawEndpoint endpoint;
    EXPECT_FALSE(parseRawUri(longHost.c_str(), kRawScheme, &endpoint));
    EXPECT_FALSE(parseRawUri(nullptr, kRawScheme, &endpoint));
}

// A printer port on 127.0.0.1 with a small receive window, as a printer's.
class printerPort {
   public:
    printerPort() {
        listening_ = apptest::listenOnLoopback(4, 4096, &port_);
        if (listening_ < 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
    }
    // The reader must be joined before its descriptor is closed: otherwise it could poll a closed
    // number, or one the system has since given to another socket. The join takes about 50 ms at
    // most, the reader's poll limit.
    ~printerPort() {
        bStop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (connection_ >= 0) {
            close(connection_);
        }
        close(listening_);
    }
    printerPort(const printerPort&) = delete;
    printerPort& operator=(const printerPort&) = delete;

    // Connects through the device's own code and accepts.
    int connect() {
        std::string error;
        // One thread can connect first and accept afterwards, because the kernel completes the
        // connection from the listening socket's backlog. The returned end is the caller's to
        // close; the accepted end stays with this object.
        const int fd = connectRaw(rawEndpoint{"127.0.0.1", port_}, 5s, &error);
        EXPECT_GE(fd, 0) << error;
        connection_ = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(connection_, 0);
        return fd;
    }
    // The printer reads everything, until the test ends.
    void readAll() {
        // Call it after connect(), and once only: assigning to a std::thread that is still
        // joinable ends the program. The short poll lets the thread notice bStop_ while nothing
        // arrives; a closed connection or an error ends it as well.
        reader_ = std::thread([this] {
            std::vector<char> buffer(65536);
            while (!bStop_) {
                pollfd p{connection_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && recv(connection_, buffer.data(), buffer.size(), 0) <= 0) {
                    return;
                }
            }
        });
    }
    void drop() {
        close(connection_);
        // Keeps the destructor from closing the same number again, which may belong to another
        // socket by then.
        connection_ = -1;
    }
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the whole test program.
    void send(const std::string& bytes) const {
        ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

   private:
    int listening_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::atomic<bool> bStop_{false};
    std::thread reader_;
};

// A cancel that comes once the write has waited a few slices.
struct lateCancel {
    int asked = 0;
    // Each call counts itself: the first three return false, the fourth and later ones true. A
    // test that sets `asked` to 10 beforehand gets true on the first call (11 > 3).
    static bool stop(void* context) { return ++static_cast<lateCancel*>(context)->asked > 3; }
};

TEST(RawWrite, EndsAsThePrinterBehaves) {
    enum class printer { reads, stopsReading, drops };
    // The limits are chosen so that each row can end in one way only: 300 ms is short enough to
    // run out, while the cancelled row's 60 s leaves the cancel to come first.
    const struct {
        const char* name;
        printer behaviour;
        bool bCancel;
        std::chrono::milliseconds stallLimit;
        writeEnd end;
    } rows[] = {
        {"reads", printer::reads, false, 10s, writeEnd::done},
        {"stops reading", printer::stopsReading, false, 300ms, writeEnd::stalled},
        {"stops reading, cancelled", printer::stopsReading, true, 60s, writeEnd::stopped},
        {"drops the connection", printer::drops, false, 10s, writeEnd::failed},
    };
    // 8 MiB is more than the socket buffers take in when the printer's window is small, so the
    // write cannot finish unless the printer reads.
    const std::string stream(8 << 20, 'x');
    for (const auto& r : rows) {
        printerPort port;
        const int fd = port.connect();
        ASSERT_GE(fd, 0) << r.name;
        if (r.behaviour == printer::reads) {
            port.readAll();
        } else if (r.behaviour == printer::drops) {
            port.drop();
        }
        lateCancel cancel;
        const ioWatch watch{&cancel, lateCancel::stop};
        const writeOutcome outcome =
            writeRaw(fd, stream.data(), stream.size(), r.stallLimit, r.bCancel ? &watch : nullptr);
        EXPECT_EQ(outcome.end, r.end) << r.name;
        if (r.end == writeEnd::done) {
            EXPECT_EQ(outcome.nWritten, stream.size());
        } else {
            EXPECT_LT(outcome.nWritten, stream.size()) << r.name;
        }
        if (r.behaviour == printer::stopsReading) {
            // What went out is mostly the kernel's: the printer took less.
            EXPECT_GT(unsentBytes(fd), 0U) << r.name;
            // nWritten counts what the kernel accepted, so the part still unsent can equal it but
            // not exceed it.
            EXPECT_LE(unsentBytes(fd), outcome.nWritten) << r.name;
        }
        if (r.end == writeEnd::failed) {
            EXPECT_NE(outcome.error, 0) << r.name;
        }
        close(fd);
    }
}

TEST(RawDrain, WaitsUntilThePrinterTookEveryByte) {
    // 20 KB the kernel takes at once, which the printer then reads, never
    // reads, or drops unread.
    enum class printer { reads, stopsReading, drops };
    const struct {
        const char* name;
        printer behaviour;
        drainEnd end;
    } rows[] = {
        {"reads", printer::reads, drainEnd::drained},
        {"stops reading", printer::stopsReading, drainEnd::stalled},
        {"drops the connection", printer::drops, drainEnd::broken},
    };
    const std::string stream(20000, 'x');
    for (const auto& r : rows) {
        printerPort port;
        const int fd = port.connect();
        ASSERT_GE(fd, 0) << r.name;
        // The write ends as done before the printer has read anything, since it only hands the
        // bytes to the kernel. That is the gap drainRaw has to close, and why the printer's
        // behaviour starts after this line.
        ASSERT_EQ(writeRaw(fd, stream.data(), stream.size(), 5s, nullptr).end, writeEnd::done) << r.name;
        if (r.behaviour == printer::reads) {
            port.readAll();
        } else if (r.behaviour == printer::drops) {
            port.drop();
        }
        EXPECT_EQ(drainRaw(fd, 500ms, nullptr), r.end) << r.name;
        close(fd);
    }
}

// The steps share one connection, so their order counts: silence is tested before anything is
// sent, and the drop comes last. Silence, a stop and a closed connection all return 0, so the
// count alone doesn't tell them apart.
TEST(RawRead, ReturnsWhatCameOrNothingWithinItsLimit) {
    printerPort port;
    const int fd = port.connect();
    ASSERT_GE(fd, 0);
    std::array<char, 64> buffer{};
    // Silent: nothing, after the limit.
    EXPECT_EQ(readRaw(fd, buffer.data(), buffer.size(), 200ms, nullptr), 0);
    // A watch that says stop: nothing, at once.
    lateCancel cancel;
    cancel.asked = 10;
    const ioWatch watch{&cancel, lateCancel::stop};
    // With a limit of 60 s, only the watch can end this read quickly.
    EXPECT_EQ(readRaw(fd, buffer.data(), buffer.size(), 60s, &watch), 0);
    port.send("abc");
    EXPECT_EQ(readRaw(fd, buffer.data(), buffer.size(), 5s, nullptr), 3);
    EXPECT_EQ(std::string(buffer.data(), 3), "abc");
    port.drop();
    EXPECT_EQ(readRaw(fd, buffer.data(), buffer.size(), 5s, nullptr), 0);
    close(fd);
}

TEST(RawConnect, APortNobodyListensOnFailsWithItsReason) {
    std::string error;
    const int fd = connectRaw(rawEndpoint{"127.0.0.1", 1}, 2s, &error);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(error, "cannot connect to 127.0.0.1:1: Connection refused");
}

// A printer that answers each status query with the next of its answers
// (the last one again once they are used up), in one read.
struct scriptedPrinter {
    std::vector<std::string> answers;
    std::size_t next = 0;
    std::string pending;

    static bool write(void* context, const void* /*data*/, std::size_t /*nBytes*/) {
        auto* p = static_cast<scriptedPrinter*>(context);
        // With three answers the index runs 0, 1, 2, 2, 2 and so on. `answers` must hold at least
        // one entry, or size() - 1 wraps around. Assigning also discards whatever was left unread
        // of the previous answer.
        p->pending = p->answers[std::min(p->next++, p->answers.size() - 1)];
        return true;
    }
    static ssize_t read(void* context, void* buffer, std::size_t nBytes) {
        auto* p = static_cast<scriptedPrinter*>(context);
        // Gives at most nBytes and keeps the rest for the next call. With nothing pending it
        // returns 0 at once, as readRaw does after its limit, so a silent printer is played
        // without waiting.
        const std::size_t n = std::min(nBytes, p->pending.size());
        std::memcpy(buffer, p->pending.data(), n);
        p->pending.erase(0, n);
        return static_cast<ssize_t>(n);
    }
};

// "\x02" stands apart from the digits because a hex escape takes in every hex digit that follows
// it.
const std::string kReady = std::string("\x02") + "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n" + "\x02" +
                           "000,0,0,0,0,2,0,0,00000000,0,000\x03\r\n" + "\x02" + "0000,0\x03\r\n";

TEST(PollSchedule, EachPrinterBehaviourGivesItsWaitsAndOffline) {
    // Waits in seconds after each of eight polls, 3 s apart when answered;
    // `offlineFrom`: the first poll after which the printer shows offline
    // (0: never).
    const struct {
        const char* name;
        std::vector<std::string> answers;
        // Each miss in a row doubles the 3 s interval, up to 60 s: 6, 12, 24, 48, then 60 instead
        // of 96. An answer brings it back to 3. Garbage and incomplete answers count as misses,
        // and the third miss in a row shows the printer offline.
        std::vector<int> waits;
        int offlineFrom;
    } rows[] = {
        {"ready", {kReady}, {3, 3, 3, 3, 3, 3, 3, 3}, 0},
        {"silent", {""}, {6, 12, 24, 48, 60, 60, 60, 60}, 3},
        {"garbage", {"\x02" "ERROR\x03\r\n\xff\xfe garbage"}, {6, 12, 24, 48, 60, 60, 60, 60}, 3},
        {"half an answer", {kReady.substr(0, kReady.size() / 2)}, {6, 12, 24, 48, 60, 60, 60, 60}, 3},
        {"a frame without end", {"\x02" + std::string(300, '9')}, {6, 12, 24, 48, 60, 60, 60, 60}, 3},
        {"silent, then back", {"", "", "", "", kReady}, {6, 12, 24, 48, 3, 3, 3, 3}, 3},
        {"answers after two misses", {"", "", kReady}, {6, 12, 3, 3, 3, 3, 3, 3}, 0},
    };
    for (const auto& r : rows) {
        scriptedPrinter printer{r.answers, 0, {}};
        const statusChannel channel{&printer, scriptedPrinter::write, scriptedPrinter::read};
        pollSchedule schedule(3s);
        // The clock is made up and jumps to each due time at the end of the loop, so minutes of
        // schedule pass without sleeping.
        auto now = std::chrono::steady_clock::time_point{} + 1000s;
        int offlineFrom = 0;
        bool bBack = false;
        for (std::size_t poll = 0; poll < r.waits.size(); poll++) {
            schedule.record(queryPrinterStatus(channel, 2s).scan, now);
            EXPECT_EQ(schedule.due() - now, std::chrono::seconds(r.waits[poll])) << r.name << ", poll " << poll + 1;
            const bool bOffline = (schedule.tracker().state(false).reasons & printerstatus::reason::offline) != 0;
            if (bOffline && offlineFrom == 0) {
                offlineFrom = static_cast<int>(poll) + 1;
            }
            // Overwritten at each poll, so after the loop it tells whether a printer that had gone
            // offline was back at the last one.
            bBack = offlineFrom != 0 && !bOffline;
            now = schedule.due();
        }
        EXPECT_EQ(offlineFrom, r.offlineFrom) << r.name;
        if (r.offlineFrom != 0) {
            // Offline until it answers again.
            EXPECT_EQ(bBack, r.waits.back() == 3) << r.name;
        }
    }
}

// After two misses a skipped poll is due again in the plain 3 s, yet the count stays at 2. The
// next miss is therefore the third and waits 24 s (3 doubled three times), where a cleared count
// would give 6, and it marks the printer as not responding.
TEST(PollSchedule, APollSkippedForAJobKeepsTheCountOfMisses) {
    pollSchedule schedule(3s);
    const auto start = std::chrono::steady_clock::time_point{} + 1000s;
    schedule.missed(start);
    schedule.missed(start);
    schedule.skipped(start);
    EXPECT_EQ(schedule.due() - start, 3s);
    EXPECT_EQ(schedule.unanswered(), 2U);
    schedule.missed(start);
    EXPECT_EQ(schedule.due() - start, 24s);
    EXPECT_TRUE(schedule.tracker().notResponding());
}

}  // namespace
