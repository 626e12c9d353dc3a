// The printer's state as the printer itself reports it: the printer
// application run as a server with the project's virtual printer, whose
// reported state the test changes; the application's printer-state-reasons
// and supplies read with ipptool within seconds of each change. A printer
// that falls silent is reported offline only after a few polls while IPP
// requests go on being answered; a printer that answers garbage and half
// answers does not stop the server; a label length that disagrees with
// the loaded media is a warning, not a change; a printer deleted while its
// poll waits goes cleanly.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app_server.h"
#include "virtual_printer.h"
#include "web_client.h"

namespace {

using namespace std::chrono_literals;
using stateMap = std::map<std::string, std::string>;

std::set<std::string> reasonsOf(const stateMap& state) {
    std::set<std::string> reasons;
    const auto found = state.find("printer-state-reasons");
    std::istringstream list(found == state.end() ? std::string() : found->second);
    std::string reason;
    while (std::getline(list, reason, ',')) {
        reasons.insert(reason);
    }
    return reasons;
}

std::string show(const std::set<std::string>& reasons) {
    std::string text;
    for (const std::string& r : reasons) {
        text += (text.empty() ? "" : ",") + r;
    }
    return text;
}

// The application with one printer, "labels", on a virtual printer.
class PrinterStatus : public ::testing::Test {
   protected:
    void startWith(unsigned labelLengthDots) {
        printer_ = std::make_unique<apptest::virtualPrinter>(dir_.path("printer"), labelLengthDots);
        ASSERT_TRUE(printer_->running());
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer_->deviceUri()));
        uri_ = server_.printerUri("labels");
    }
    void TearDown() override {
        if (server_.running()) {
            EXPECT_EQ(server_.stop(), 0) << server_.output();
        }
        EXPECT_FALSE(apptest::holdsSanitizerReport(server_.output())) << server_.output();
    }

    // Waits until the reasons are `wanted`; the reasons last read.
    std::set<std::string> waitForReasons(const std::set<std::string>& wanted, std::chrono::seconds timeout) {
        return reasonsOf(apptest::waitForState(
            uri_, [&](const stateMap& s) { return reasonsOf(s) == wanted; }, timeout));
    }

    // The printer's status paragraph on its label settings page.
    std::string statusOnPage() {
        const apptest::httpReply page = apptest::httpRequest(server_.port(), "GET", "/labels/label-settings");
        const std::size_t at = page.body.find("id=\"printer-status\"");
        if (at == std::string::npos) {
            return "HTTP status " + std::to_string(page.status) + ": " + page.body;
        }
        return page.body.substr(at, page.body.find("</p>", at) - at);
    }

    apptest::scratchDir dir_;
    apptest::appServer server_{dir_};
    std::unique_ptr<apptest::virtualPrinter> printer_;
    std::string uri_;
};

TEST_F(PrinterStatus, EachConditionIsReportedWithinSeconds) {
    startWith(1218);
    EXPECT_EQ(show(waitForReasons({"none"}, 30s)), "none");
    struct row {
        const char* state;  // as the virtual printer takes it
        std::set<std::string> reasons;
        const char* words;  // in the log and on the printer's page
    };
    const std::vector<row> rows{
        {"paper-out", {"media-empty"}, "Out of media"},
        {"head-open", {"cover-open"}, "Print head open"},
        {"ribbon-out", {"marker-supply-empty"}, "Out of ribbon"},
        {"paused", {"other"}, "Paused"},
        {"too-hot", {"other"}, "Print head too hot"},
        {"paper-out,head-open", {"media-empty", "cover-open"}, "Out of media; Print head open"},
        {"ready", {"none"}, "ready"},
    };
    for (const row& r : rows) {
        printer_->setState(r.state);
        // The words first: two conditions may share their reasons.
        const auto giveUp = std::chrono::steady_clock::now() + 15s;
        std::string shown = statusOnPage();
        while (shown.find(r.words) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(250ms);
            shown = statusOnPage();
        }
        EXPECT_NE(shown.find(r.words), std::string::npos) << r.state << ": " << shown;
        EXPECT_EQ(show(waitForReasons(r.reasons, 5s)), show(r.reasons)) << r.state;
        if (std::string(r.state) == "ribbon-out") {
            // The ribbon, reported as a supply at level 0.
            const stateMap state = apptest::printerState(uri_);
            EXPECT_NE(state.count("printer-supply"), 0U);
            EXPECT_NE(state.count("printer-supply") ? state.at("printer-supply").find("level=0;") : std::string::npos,
                      std::string::npos);
            EXPECT_EQ(state.count("printer-supply-description") ? state.at("printer-supply-description") : "",
                      "Ribbon");
        }
    }
    const std::string log = server_.log();
    EXPECT_NE(log.find("The printer reports: Out of media\n"), std::string::npos);
    EXPECT_NE(log.find("The printer reports: Out of media; Print head open"), std::string::npos);
    EXPECT_NE(log.find("The printer reports it is ready"), std::string::npos);
}

TEST_F(PrinterStatus, MediaOutIsMediaNeededWhileAJobWaits) {
    startWith(1218);
    EXPECT_EQ(show(waitForReasons({"none"}, 30s)), "none");
    // Stopped, the printer keeps the job waiting and is polled meanwhile.
    ASSERT_EQ(apptest::ippRequest(uri_, IPP_OP_PAUSE_PRINTER, {}).status, IPP_STATUS_OK);
    printer_->setState("paper-out");
    const std::string label = dir_.path("label.zpl");
    {
        std::ofstream(label) << "^XA^PW100^LL50^FO10,10^GB20,30,20^FS^XZ\n";
    }
    const apptest::ippReply job = apptest::printJob(uri_, label, "application/x-zpl");
    ASSERT_EQ(job.status, IPP_STATUS_OK) << job.message;
    const std::set<std::string> waiting = reasonsOf(apptest::waitForState(
        uri_, [](const stateMap& s) { return reasonsOf(s).count("media-needed") != 0; }, 15s));
    EXPECT_EQ(waiting.count("media-empty"), 1U) << show(waiting);
    EXPECT_EQ(waiting.count("media-needed"), 1U) << show(waiting);

    printer_->setState("ready");
    ASSERT_EQ(apptest::ippRequest(uri_, IPP_OP_RESUME_PRINTER, {}).status, IPP_STATUS_OK);
    EXPECT_EQ(apptest::waitForJob(uri_, job.jobId, 60s).state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(show(waitForReasons({"none"}, 15s)), "none");
    ASSERT_TRUE(printer_->waitForJobs(1, 30s));
    EXPECT_EQ(printer_->jobStreams().back(), "^XA^PW100^LL50^FO10,10^GB20,30,20^FS^XZ\n");
}

TEST_F(PrinterStatus, ASilentPrinterIsOfflineOnlyAfterAFewPollsAndRequestsGoOn) {
    startWith(1218);
    EXPECT_EQ(show(waitForReasons({"none"}, 30s)), "none");
    printer_->setState("silent");
    const auto silent = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration slowest{};
    std::chrono::steady_clock::duration offlineAfter{};
    while (std::chrono::steady_clock::now() - silent < 150s) {
        const auto asked = std::chrono::steady_clock::now();
        const std::set<std::string> reasons = reasonsOf(apptest::printerState(uri_));
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        if (reasons.count("offline") != 0) {
            offlineAfter = std::chrono::steady_clock::now() - silent;
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_GT(offlineAfter.count(), 0) << "never reported offline";
    // Not at the first unanswered poll: each waits out libpappl's 10 s read.
    EXPECT_GT(offlineAfter, 20s);
    // Every Get-Printer-Attributes came back promptly, the printer silent.
    EXPECT_LT(slowest, 5s);
    EXPECT_NE(server_.log().find("The printer reports: Printer not responding"), std::string::npos);
    EXPECT_NE(statusOnPage().find("Printer not responding"), std::string::npos);

    // Back: ready again, at the next (slower) poll.
    printer_->setState("ready");
    EXPECT_EQ(show(waitForReasons({"none"}, 60s)), "none");
}

TEST_F(PrinterStatus, ALabelLengthOtherThanTheMediaIsAWarningOnly) {
    // The printer measured 400-dot labels; 4 x 6 in labels are loaded.
    startWith(400);
    // (libpappl writes the apostrophe of "printer's" as \' in its log.)
    const std::string warning = "label length is 400 dots (50.0 mm) but the loaded media is 152.4 mm long";
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (server_.log().find(warning) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_NE(server_.log().find(warning), std::string::npos) << server_.log();
    EXPECT_NE(statusOnPage().find("label length is 400 dots"), std::string::npos) << statusOnPage();
    const stateMap state = apptest::printerState(uri_);
    EXPECT_EQ(show(reasonsOf(state)), "none");
    EXPECT_NE(state.at("media-col-ready").find("y-dimension=15240"), std::string::npos) << state.at("media-col-ready");
}

// A printer on a port of the test's own that answers every status query
// with the next of a script: garbage, half an answer, a frame without end,
// and then a whole answer with the paper out.
class scriptedStatusPrinter {
   public:
    scriptedStatusPrinter() {
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(socket_, 8) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~scriptedStatusPrinter() {
        bStop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        close(socket_);
    }
    std::string deviceUri() const { return "raw://127.0.0.1:" + std::to_string(port_); }
    int answered() const { return answered_; }

   private:
    void serve() {
        const std::string paperOut = std::string("\x02") + "030,1,0,1218,000,0,0,0,000,0,0,0\x03\r\n" +
                                     "\x02" + "001,0,0,0,0,2,6,0,00000000,1,000\x03\r\n" +
                                     "\x02" + "1234,0\x03\r\n";
        const std::vector<std::string> script{
            "\x02ERROR ERROR ERROR\x03\r\n\xff\xfe garbage",
            paperOut.substr(0, paperOut.size() / 2),
            std::string("\x02") + std::string(300, '9'),
            paperOut,
        };
        while (!bStop_) {
            pollfd listening{socket_, POLLIN, 0};
            if (poll(&listening, 1, 100) <= 0) {
                continue;
            }
            const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            std::array<char, 256> query{};
            pollfd reading{connection, POLLIN, 0};
            if (poll(&reading, 1, 5000) > 0 && recv(connection, query.data(), query.size(), 0) > 0) {
                const std::size_t next = static_cast<std::size_t>(answered_.load());
                const std::string& reply = script[std::min(next, script.size() - 1)];
                send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
                answered_++;
            }
            // Held open, as a printer does, until the application closes it.
            while (!bStop_ && poll(&reading, 1, 100) >= 0) {
                if ((reading.revents & (POLLIN | POLLHUP)) != 0 &&
                    recv(connection, query.data(), query.size(), 0) <= 0) {
                    break;
                }
            }
            close(connection);
        }
    }

    int socket_ = -1;
    int port_ = 0;
    std::atomic<int> answered_{0};
    std::atomic<bool> bStop_{false};
    std::thread thread_;
};

TEST_F(PrinterStatus, GarbageAndHalfAnswersDoNotStopTheServer) {
    scriptedStatusPrinter printer;
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    uri_ = server_.printerUri("labels");
    // The whole answer, fourth, is the first to count.
    const std::set<std::string> reasons = reasonsOf(apptest::waitForState(
        uri_, [](const stateMap& s) { return reasonsOf(s).count("media-empty") != 0; }, 120s));
    EXPECT_EQ(show(reasons), "media-empty");
    EXPECT_GE(printer.answered(), 4);
    // Three unusable answers in a row made it "not responding" on the way.
    EXPECT_NE(server_.log().find("The printer reports: Printer not responding"), std::string::npos);
    EXPECT_NE(server_.log().find("Status answer: "), std::string::npos);
}

TEST_F(PrinterStatus, APrinterDeletedWhileItsPollWaitsGoesCleanly) {
    startWith(1218);
    EXPECT_EQ(show(waitForReasons({"none"}, 30s)), "none");
    printer_->setState("silent");
    // Well inside a poll that waits for an answer that does not come.
    std::this_thread::sleep_for(5s);
    // Delete-Printer, as libpappl's web page and sub-command send it.
    const std::string system = "ipp://localhost:" + std::to_string(server_.port()) + "/ipp/system";
    http_t* http = httpConnect2("localhost", server_.port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 30000, nullptr);
    ASSERT_NE(http, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_DELETE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, system.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", 1);
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    EXPECT_EQ(cupsLastError(), IPP_STATUS_OK) << cupsLastErrorString();
    httpClose(http);
    const apptest::commandResult printers = server_.run(
        {"printers", "-u", system}, 60);
    EXPECT_EQ(printers.status, 0) << printers.out;
    EXPECT_EQ(printers.out.find("labels"), std::string::npos) << printers.out;
    EXPECT_EQ(apptest::httpRequest(server_.port(), "GET", "/labels/label-settings").status, 404);
}

}  // namespace
