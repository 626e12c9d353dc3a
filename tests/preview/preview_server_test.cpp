// The built zplpreview as a virtual printer (--listen) on 127.0.0.1, driven
// over TCP as a printer application drives a label printer: jobs on their
// own connections, some at once, status queries on others and inside jobs,
// clients that send nothing or read nothing. Every server the tests start
// stops by itself (--exit-after-seconds) and is stopped by SIGTERM at the
// end of its test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "preview_test_support.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using namespace previewtest;
using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::writeFile;

// Waits for `ready` to hold, up to `limit`.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
    return testsupport::waitFor(ready, limit, 10ms);
}

// A temporary folder with the server's jobs, its output and its state file.
class printer {
   public:
    // With `withStateFile`, the state is read from stateFile() (written "ready").
    explicit printer(const std::vector<std::string>& args, bool withStateFile = true)
        : root_(prepared(dir_)),
          server_(argv(args, withStateFile), outputs()) {
        const bool listening = eventually([&] {
            const std::string out = readFile(root_ / "stdout");
            const std::string prefix = "listening on 127.0.0.1:";
            if (out.rfind(prefix, 0) != 0 || out.find('\n') == std::string::npos) {
                return false;
            }
            port_ = static_cast<uint16_t>(std::stoi(out.substr(prefix.size())));
            return true;
        });
        EXPECT_TRUE(listening) << "no \"listening on\" line; stderr:\n" << err();
    }
    printer(const printer&) = delete;
    printer& operator=(const printer&) = delete;
    ~printer() { stop(); }

    // SIGTERM, then its exit status (-1 when it did not exit by itself).
    int stop() {
        if (!stopped_) {
            server_.signal(SIGTERM);
            status_ = waitFor(20s);
        }
        return status_;
    }
    // Waits for it to exit without being told to.
    int waitFor(std::chrono::milliseconds limit) {
        stopped_ = true;
        const testsupport::exitStatus end = server_.wait(limit);
        return end.timedOut ? -1 : end.status();
    }

    uint16_t port() const { return port_; }
    fs::path jobs() const { return root_ / "jobs"; }
    fs::path stateFile() const { return root_ / "state"; }
    std::string out() const { return readFile(root_ / "stdout"); }
    std::string err() const { return readFile(root_ / "stderr"); }
    fs::path job(int n, const std::string& suffix) const {
        return jobs() / ("job-" + std::to_string(n) + suffix);
    }
    // Waits for job n's report, written last.
    bool finished(int n) const {
        return eventually([&] { return fs::exists(job(n, "-check.txt")); });
    }

   private:
    static fs::path prepared(const testsupport::tempDir& dir) {
        const fs::path root = dir.root();
        fs::create_directories(root / "jobs");
        writeFile(root / "state", "ready\n");
        return root;
    }
    std::vector<std::string> argv(const std::vector<std::string>& args, bool withStateFile) const {
        std::vector<std::string> argv{kPreviewPath, "--listen", "127.0.0.1:0",  "-o",
                                      jobs().string(), "--exit-after-seconds", "60"};
        if (withStateFile) {
            argv.insert(argv.end(), {"--state-file", stateFile().string()});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    testsupport::programOptions outputs() const {
        testsupport::programOptions o;
        o.outPath = (root_ / "stdout").string();
        o.errPath = (root_ / "stderr").string();
        return o;
    }

    testsupport::tempDir dir_{"zplpreview-server"};
    fs::path root_;
    // Stopped by SIGTERM at the end of the test, killed when it would not stop.
    testsupport::process server_;
    bool stopped_ = false;
    int status_ = -1;
    uint16_t port_ = 0;
};

class client {
   public:
    explicit client(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    ~client() { close(fd_); }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << "send";
            done += static_cast<std::size_t>(n);
        }
    }
    // Half-closes: the job is complete, answers may still come.
    void endJob() { shutdown(fd_, SHUT_WR); }

    // Reads until `count` bytes have come, the server closes, or `limit`.
    std::string receive(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) {
                closedByServer_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // True once the server has closed the connection (within `limit`).
    bool closed(std::chrono::milliseconds limit = 10s) {
        receive(SIZE_MAX, limit);
        return closedByServer_;
    }

   private:
    int fd_ = -1;
    bool closedByServer_ = false;
};

// The answer for a ready printer with the defaults of the stream's settings.
std::string answer(const std::string& first, const std::string& second = "000,0,0,0,0,2,0,0,00000000,0,000") {
    return "\x02" + first + "\x03\r\n" + "\x02" + second + "\x03\r\n" + "\x02" + "0000,0" +
           "\x03\r\n";
}
const std::string kReady = answer("030,0,0,0800,000,0,0,0,000,0,0,0");
const std::size_t kAnswerSize = kReady.size();

std::string query(uint16_t port) {
    client c(port);
    c.send("~HS");
    return c.receive(kAnswerSize);
}

// Two small labels: an 8 x 2 dot label with a box over its left half, and
// one with a downloaded graphic (top row printed, 16 x 2 dots).
const std::string kBoxJob = "^XA^PW8^LL2^FO0,0^GB4,2,2^FS^XZ";
const dots kBoxPicture = fromText({"####....", "####...."});
const std::string kGraphicJob = "~DGG,4,2,FFFF00\r\n00\r\n^XA^PW16^LL2^FO0,0^XGG^FS^PQ2^XZ";
const dots kGraphicPicture = fromText({"################", "................"});

struct stateCase {
    const char* state;
    std::string answer;
};

TEST(Server, StatusFollowsTheStateFileAtEveryQuery) {
    printer p({"--label-length", "800"});
    const stateCase cases[] = {
        {"ready", kReady},
        {"paper-out\n", answer("030,1,0,0800,000,0,0,0,000,0,0,0")},
        {"head-open", answer("030,0,0,0800,000,0,0,0,000,0,0,0", "000,0,1,0,0,2,0,0,00000000,0,000")},
        {"ribbon-out", answer("030,0,0,0800,000,0,0,0,000,0,0,0", "000,0,0,1,0,2,0,0,00000000,0,000")},
        {"paused", answer("030,0,1,0800,000,0,0,0,000,0,0,0")},
        {"too-hot", answer("030,0,0,0800,000,0,0,0,000,0,0,1")},
        {"cutter-fault", answer("030,0,1,0800,000,0,0,0,000,0,0,0")},
        {"paper-out,paused", answer("030,1,1,0800,000,0,0,0,000,0,0,0")},
        // Not a state: the printer answers as its --state says (ready).
        {"jammed", kReady},
    };
    for (const stateCase& c : cases) {
        writeFile(p.stateFile(), c.state);
        EXPECT_EQ(query(p.port()), c.answer) << c.state;
    }
    EXPECT_NE(p.err().find("zplpreview: --state-file " + p.stateFile().string() +
                           ": unknown printer state \"jammed\""),
              std::string::npos)
        << p.err();

    // Silent: the query is taken and never answered.
    writeFile(p.stateFile(), "silent");
    client silent(p.port());
    silent.send("~HS");
    silent.endJob();
    EXPECT_EQ(silent.receive(1), "");
    EXPECT_TRUE(silent.closed());
    writeFile(p.stateFile(), "ready");
    EXPECT_EQ(query(p.port()), kReady);
    EXPECT_EQ(p.stop(), 0) << p.err();
}

TEST(Server, StatusReportsWhatTheJobsSet) {
    printer p({"--label-length", "800", "--state", "head-open"}, false);
    {
        client job(p.port());
        job.send("^XA^LL600^MMD^MTT^PW8^FO0,0^GB1,1,1^FS^XZ");
        job.endJob();
        EXPECT_TRUE(job.closed());
    }
    ASSERT_TRUE(p.finished(1)) << p.err();
    EXPECT_EQ(query(p.port()),
              answer("030,0,0,0600,000,0,0,0,000,0,0,0", "000,0,1,0,1,5,0,0,00000000,0,000"));
}

TEST(Server, JobsBecomeStreamsPicturesAndReports) {
    printer p({});
    client first(p.port());
    first.send(kGraphicJob.substr(0, 20));
    {
        // A second job, whole, while the first is still open.
        client second(p.port());
        second.send(kBoxJob);
        second.endJob();
        ASSERT_TRUE(p.finished(2)) << p.err();
    }
    first.send(kGraphicJob.substr(20));
    first.endJob();
    ASSERT_TRUE(p.finished(1)) << p.err();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(p.jobs())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"job-1-check.txt", "job-1-label-1-2.png",
                                               "job-1.zpl", "job-2-check.txt",
                                               "job-2-label-1.png", "job-2.zpl"}));
    EXPECT_EQ(readFile(p.job(1, ".zpl")), kGraphicJob);
    EXPECT_EQ(readFile(p.job(2, ".zpl")), kBoxJob);
    EXPECT_EQ(difference(kGraphicPicture, readPng(p.job(1, "-label-1-2.png")).picture), "");
    EXPECT_EQ(difference(kBoxPicture, readPng(p.job(2, "-label-1.png")).picture), "");

    // The report is what --check says of the job's stream.
    const std::string report = readFile(p.job(1, "-check.txt"));
    EXPECT_EQ(report.substr(0, report.find("darkness")),
              "label 1-2: 16 x 2 dots (0.08 x 0.01 in at 203 dpi), printed 2 times\n"
              "labels: 2, from 1 format\n");
    const testsupport::programResult check = preview({"--check", p.job(1, ".zpl").string()});
    EXPECT_EQ(report, check.out + check.err);
    EXPECT_NE(p.out().find("job 1: " + std::to_string(kGraphicJob.size()) +
                           " bytes, 2 labels, no faults\n"),
              std::string::npos)
        << p.out();
    EXPECT_NE(p.out().find(p.job(2, "-label-1.png").string() + "\n"), std::string::npos);
    EXPECT_EQ(p.stop(), 0) << p.err();
}

TEST(Server, AnswersQueriesInsideAJobWhileItIsOpen) {
    printer p({"--label-length", "800"});
    const std::string inFormat = answer("030,0,0,0002,000,0,0,1,000,0,0,0");
    client job(p.port());
    job.send("^XA^PW8^LL2^FO0,0^GB4,2,2^FS~HS");
    EXPECT_EQ(job.receive(kAnswerSize), inFormat);
    // Another connection sees the format that is open on the first.
    EXPECT_EQ(query(p.port()), inFormat);
    job.send("^XZ");
    job.endJob();
    ASSERT_TRUE(p.finished(1)) << p.err();
    EXPECT_EQ(difference(kBoxPicture, readPng(p.job(1, "-label-1.png")).picture), "");
    EXPECT_EQ(readFile(p.job(1, ".zpl")), "^XA^PW8^LL2^FO0,0^GB4,2,2^FS~HS^XZ");
    EXPECT_NE(readFile(p.job(1, "-check.txt")).find("\nhost queries: ~HS once\n"),
              std::string::npos);
    EXPECT_EQ(query(p.port()), answer("030,0,0,0002,000,0,0,0,000,0,0,0"));
}

TEST(Server, IdleClientsAreClosedAndHoldUpNoOneForLong) {
    // Two connections that send nothing fill the two places; a query waits
    // until the idle timeout frees one.
    printer p({"--label-length", "800", "--idle-timeout", "3", "--max-connections", "2"});
    client idle1(p.port());
    client idle2(p.port());
    client waiting(p.port());
    waiting.send("~HS");
    EXPECT_EQ(waiting.receive(kAnswerSize, 300ms), "") << "served beyond --max-connections";
    EXPECT_EQ(waiting.receive(kAnswerSize), kReady);
    EXPECT_TRUE(idle1.closed());
    EXPECT_TRUE(idle2.closed());
    EXPECT_NE(p.err().find("zplpreview: job 1: connection closed (idle) with nothing received\n"),
              std::string::npos)
        << p.err();
    EXPECT_FALSE(fs::exists(p.job(1, ".zpl")));
}

TEST(Server, AFloodOfQueriesIsAnsweredInFullWhileOthersAreServed) {
    // The flood's answers far exceed what the server buffers for a client:
    // it reads no further until they are taken, and loses none.
    printer p({"--label-length", "800"}, false);
    constexpr std::size_t kQueries = 50000;
    client flood(p.port());
    std::string queries;
    for (std::size_t i = 0; i < kQueries; i++) {
        queries += "~HS";
    }
    std::thread sender([&] { flood.send(queries); });
    EXPECT_EQ(query(p.port()), kReady);
    const std::string answers = flood.receive(kQueries * kAnswerSize, 60s);
    sender.join();
    ASSERT_EQ(answers.size(), kQueries * kAnswerSize);
    for (std::size_t i = 0; i < kQueries; i += 997) {
        ASSERT_EQ(answers.substr(i * kAnswerSize, kAnswerSize), kReady) << "answer " << i;
    }
}

TEST(Server, FaultyStreamsAreReportedAndTheServerGoesOn) {
    printer p({});
    const std::string faulty = "hello" + kBoxJob;
    for (const std::string& stream : {faulty, kBoxJob}) {
        client c(p.port());
        c.send(stream);
        c.endJob();
    }
    ASSERT_TRUE(p.finished(1) && p.finished(2)) << p.err();
    const std::string fault = "error: at byte 0: 5 bytes of text outside any command: \"hello\"\n";
    EXPECT_NE(p.err().find("zplpreview: job 1: " + fault), std::string::npos) << p.err();
    EXPECT_NE(readFile(p.job(1, "-check.txt")).find("\nzplpreview: " + fault), std::string::npos);
    EXPECT_NE(p.out().find("job 1: 36 bytes, 1 label, faults\n"), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("job 2: 31 bytes, 1 label, no faults\n"), std::string::npos);
    EXPECT_EQ(difference(kBoxPicture, readPng(p.job(1, "-label-1.png")).picture), "");
    EXPECT_EQ(p.stop(), 0) << p.err();
}

TEST(Server, StopsByItselfAndRefusesWhatItCannotDo) {
    printer p({"--exit-after-seconds", "1"});
    EXPECT_EQ(p.waitFor(20s), 0) << p.err();

    // A port already taken.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof a;
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"--listen", busy}, "zplpreview: cannot listen on 127.0.0.1:"},
        {{"--listen", "127.0.0.1"}, "zplpreview: --listen takes HOST:PORT, not \"127.0.0.1\""},
        {{"--listen", "127.0.0.1:65536"}, "zplpreview: --listen's port takes 0 to 65535"},
        {{"--listen", "printer.invalid:9100"},
         "zplpreview: --listen: \"printer.invalid\" is not a numeric address or localhost"},
        {{"--listen", "127.0.0.1:0", "--state", "jammed"},
         "zplpreview: --state: unknown printer state \"jammed\""},
        {{"--listen", "127.0.0.1:0", "--check"}, "zplpreview: --listen takes no FILE"},
        {{"--listen", "127.0.0.1:0", "-o", "/nonexistent/jobs"},
         "zplpreview: -o: /nonexistent/jobs is not a folder"},
        {{"--state", "ready"}, "zplpreview: --state, --state-file,"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--exit-after-seconds", "5"});
        const testsupport::programResult result = preview(args);
        EXPECT_EQ(result.status, 2) << r.message;
        EXPECT_EQ(result.err.rfind(r.message, 0), 0u) << result.err;
    }
    close(taken);
}

}  // namespace
