// The printer's state as the printer itself reports it: the printer
// application run as a server (its printers asked every 250 ms) with the
// project's virtual printer, whose reported state the test changes; the
// application's printer-state-reasons and supplies read with ipptool
// within seconds of each change. A printer that falls silent is reported
// offline while IPP requests go on being answered; a printer that answers
// garbage and half answers does not stop the server; a label length that
// disagrees with the loaded media is a warning, not a change; a printer
// deleted while its poll waits goes cleanly. A job waits for a printer out
// of media or with its head open, and its cancel ends the wait; a printer
// that stops reading ends its job within seconds of a cancel (or of the
// stall timeout) and counts only the labels it took; after a connection
// dropped inside a graphic download the next job ends the download first.
#include <arpa/inet.h>
#include <dirent.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app_server.h"
#include "documents.h"
#include "loopback_port.h"
#include "virtual_printer.h"
#include "web_client.h"
#include "zpl_stream.h"

namespace {

using namespace std::chrono_literals;
using stateMap = std::map<std::string, std::string>;

// Printers asked every 250 ms: the tests see each change at once.
const std::string kFastPolls = "status-interval=250";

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

// The local sockets in `folder`, by name.
std::string socketsIn(const std::string& folder) {
    std::string names;
    DIR* dir = opendir(folder.c_str());
    for (const dirent* e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir)) {
        struct stat info {};
        if (lstat((folder + "/" + e->d_name).c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            names += std::string(names.empty() ? "" : " ") + e->d_name;
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return names;
}

// The application with one printer, "labels", on a virtual printer.
class PrinterStatus : public ::testing::Test {
   protected:
    void startWith(unsigned labelLengthDots) {
        printer_ = std::make_unique<apptest::virtualPrinter>(dir_.path("printer"), labelLengthDots);
        ASSERT_TRUE(printer_->running());
        ASSERT_TRUE(server_.start({kFastPolls}));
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

    // The printer's supplies, "DESCRIPTION LEVEL, ...", as printer-supply
    // and printer-supply-description give them (the same count each).
    std::string supplies() {
        const stateMap state = apptest::printerState(uri_);
        const std::string values = state.count("printer-supply") ? state.at("printer-supply") : "";
        const std::string names =
            state.count("printer-supply-description") ? state.at("printer-supply-description") : "";
        std::istringstream valueList(values);
        std::istringstream nameList(names);
        std::string value;
        std::string name;
        std::string text;
        const std::string both = names + " / " + values;
        while (std::getline(nameList, name, ',')) {
            if (!std::getline(valueList, value, ',')) {
                return "more descriptions than supplies: " + both;
            }
            const std::size_t at = value.find("level=");
            const std::string level =
                at == std::string::npos ? "?" : value.substr(at + 6, value.find(';', at) - at - 6);
            text += text.empty() ? "" : ", ";
            text += name;
            text += " ";
            text += level;
        }
        if (std::getline(valueList, value, ',')) {
            return "more supplies than descriptions: " + both;
        }
        return text;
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
        const char* supplies;  // description and level of each
    };
    const std::vector<row> rows{
        {"paper-out", {"media-empty"}, "Out of media", "Labels 0"},
        {"head-open", {"cover-open"}, "Print head open", "Labels -1"},
        {"ribbon-out", {"marker-supply-empty"}, "Out of ribbon", "Labels -1, Ribbon 0"},
        {"paused", {"other"}, "Paused", "Labels -1"},
        {"too-hot", {"other"}, "Print head too hot", "Labels -1"},
        {"paper-out,head-open", {"media-empty", "cover-open"}, "Out of media; Print head open", "Labels 0"},
        {"ready", {"none"}, "ready", "Labels -1"},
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
        // The supplies: the label roll always, the ribbon when the printer
        // prints with one (the virtual printer reports direct thermal
        // unless its ribbon is out); a level 0 only for what is out.
        EXPECT_EQ(supplies(), r.supplies) << r.state;
    }
    // The status sub-command, in words set off from each other.
    printer_->setState("paper-out,head-open");
    waitForReasons({"media-empty", "cover-open"}, 15s);
    const apptest::commandResult status = server_.run({"status"});
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_TRUE(std::regex_search(status.out, std::regex("^Server: running, [a-z]+ since [^;]+ GMT; 1 printer\\.\n"
                                                          "labels: [a-z]+ since [^;]+ GMT; "
                                                          "(media-empty, cover-open|cover-open, media-empty)\\.\n")))
        << status.out;
    // printer-supply-info-uri's page, libpappl's, is there.
    const apptest::httpReply page = apptest::httpRequest(server_.port(), "GET", "/labels/supplies");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Labels"), std::string::npos) << page.body;
    const std::string log = server_.log();
    // Stopped, the server leaves no local socket behind.
    EXPECT_EQ(server_.stop(), 0) << server_.output();
    EXPECT_EQ(socketsIn(server_.tmpDir()), "");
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

TEST_F(PrinterStatus, ASilentPrinterIsShownOfflineAndRequestsGoOn) {
    startWith(1218);
    EXPECT_EQ(show(waitForReasons({"none"}, 30s)), "none");
    printer_->setState("silent");
    // Offline after a few unanswered polls; every Get-Printer-Attributes
    // meanwhile answered (ipptool fails the read otherwise).
    const std::set<std::string> offline = reasonsOf(apptest::waitForState(
        uri_, [](const stateMap& s) { return reasonsOf(s).count("offline") != 0; }, 60s));
    ASSERT_EQ(offline.count("offline"), 1U) << show(offline);
    EXPECT_NE(server_.log().find("The printer reports: Printer not responding"), std::string::npos);
    EXPECT_NE(statusOnPage().find("Printer not responding"), std::string::npos);

    // Back: ready again, at the next (later) poll.
    printer_->setState("ready");
    EXPECT_EQ(show(waitForReasons({"none"}, 90s)), "none");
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
        socket_ = apptest::listenOnLoopback(8, 0, &port_);
        if (socket_ < 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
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
    ASSERT_TRUE(server_.start({kFastPolls}));
    ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    uri_ = server_.printerUri("labels");
    // The whole answer, fourth, is the first to count.
    const std::set<std::string> reasons = reasonsOf(apptest::waitForState(
        uri_, [](const stateMap& s) { return reasonsOf(s).count("media-empty") != 0; }, 60s));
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

// A printer on a port of the test's own with a small receive window, as a
// printer's: it answers status polls as a ready printer, and takes a job's
// stream as told: all of it, none (it stopped reading), `dropAfter` bytes
// and then drops the connection, or none for a second and then drops it.
class jobPrinter {
   public:
    enum class behaviour { reads, stops, drops, dropsUnread };

    jobPrinter() {
        socket_ = apptest::listenOnLoopback(8, 4096, &port_);
        if (socket_ < 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~jobPrinter() {
        bStop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        close(socket_);
    }
    jobPrinter(const jobPrinter&) = delete;
    jobPrinter& operator=(const jobPrinter&) = delete;

    std::string deviceUri() const { return "raw://127.0.0.1:" + std::to_string(port_); }
    // Status polls left unanswered (the connection held until the
    // application closes it), or answered as a ready printer.
    void silent(bool bSilent) { bSilent_ = bSilent; }
    int polls() const { return polls_; }
    // Counts the polls that come while `other` holds a poll open.
    void beside(const jobPrinter* other) { other_ = other; }
    int pollsBesideOther() const { return pollsBeside_; }
    void set(behaviour b, std::size_t dropAfter = 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        behaviour_ = b;
        dropAfter_ = dropAfter;
    }
    // Jobs begun (connections that were no status poll).
    std::size_t jobsBegun() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return streams_.size() + (bInJob_ ? 1 : 0);
    }
    // The streams of the jobs that ended, in order; of a stopped job what
    // its connection held.
    std::vector<std::string> streams() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }
    bool waitForStreams(std::size_t count, std::chrono::seconds timeout) const {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (streams().size() < count && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(20ms);
        }
        return streams().size() >= count;
    }

   private:
    // Reads what comes within `wait` into `stream`, at most `limit` bytes
    // in all; false once the connection ended.
    bool take(int connection, std::string* stream, std::size_t limit, std::chrono::milliseconds wait) {
        std::array<char, 4096> buffer{};
        pollfd reading{connection, POLLIN, 0};
        if (stream->size() >= limit || poll(&reading, 1, static_cast<int>(wait.count())) <= 0) {
            return true;
        }
        const std::size_t want = std::min(buffer.size(), limit - stream->size());
        const ssize_t n = recv(connection, buffer.data(), want, 0);
        if (n <= 0) {
            return false;
        }
        stream->append(buffer.data(), static_cast<std::size_t>(n));
        return true;
    }

    void serveJob(int connection, std::string stream) {
        behaviour b = behaviour::reads;
        std::size_t dropAfter = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            b = behaviour_;
            dropAfter = dropAfter_;
            bInJob_ = true;
        }
        bool bOpen = true;
        while (!bStop_ && bOpen) {
            switch (b) {
                case behaviour::reads:
                    bOpen = take(connection, &stream, SIZE_MAX, 100ms);
                    break;
                case behaviour::drops:
                    bOpen = take(connection, &stream, dropAfter, 100ms) && stream.size() < dropAfter;
                    break;
                case behaviour::dropsUnread:
                    std::this_thread::sleep_for(1s);
                    bOpen = false;
                    break;
                case behaviour::stops: {
                    // Nothing read; the end seen as a hang-up.
                    pollfd p{connection, POLLRDHUP, 0};
                    bOpen = poll(&p, 1, 100) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
                    break;
                }
            }
        }
        if (b == behaviour::stops) {
            // What the connection held: all the printer's side took.
            while (take(connection, &stream, SIZE_MAX, 0ms) && !bStop_) {
                pollfd p{connection, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0) {
                    break;
                }
            }
        }
        close(connection);
        const std::lock_guard<std::mutex> lock(mutex_);
        streams_.push_back(std::move(stream));
        bInJob_ = false;
    }

    void serve() {
        while (!bStop_) {
            pollfd listening{socket_, POLLIN, 0};
            if (poll(&listening, 1, 100) <= 0) {
                continue;
            }
            const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // A status poll sends its query alone, at once.
            std::string first;
            const std::string query = apptest::kStatusPollStream;
            while (first.size() < query.size() && take(connection, &first, query.size(), 500ms) &&
                   query.compare(0, first.size(), first) == 0 && !first.empty()) {
            }
            if (first == query) {
                polls_++;
                const jobPrinter* other = other_;
                if (other != nullptr && other->bPollOpen_) {
                    pollsBeside_++;
                }
                bPollOpen_ = true;
                if (!bSilent_) {
                    send(connection, apptest::kReadyHostStatus, std::strlen(apptest::kReadyHostStatus),
                         MSG_NOSIGNAL);
                }
                std::string rest;
                while (!bStop_ && take(connection, &rest, SIZE_MAX, 100ms)) {
                }
                bPollOpen_ = false;
                close(connection);
                continue;
            }
            serveJob(connection, first);
        }
    }

    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> bStop_{false};
    std::atomic<bool> bSilent_{false};
    std::atomic<int> polls_{0};
    std::atomic<bool> bPollOpen_{false};
    std::atomic<int> pollsBeside_{0};
    std::atomic<const jobPrinter*> other_{nullptr};
    mutable std::mutex mutex_;
    behaviour behaviour_ = behaviour::reads;
    std::size_t dropAfter_ = 0;
    bool bInJob_ = false;
    std::vector<std::string> streams_;
    std::thread thread_;
};

// A job's integer attribute; -1 when it has none.
int jobInteger(const std::string& printerUri, int jobId, const char* name) {
    ipp_t* response = apptest::jobAttributes(printerUri, jobId);
    ipp_attribute_t* found = ippFindAttribute(response, name, IPP_TAG_INTEGER);
    const int value = found != nullptr ? ippGetInteger(found, 0) : -1;
    ippDelete(response);
    return value;
}

// A job's text attribute; empty when it has none.
std::string jobText(const std::string& printerUri, int jobId, const char* name) {
    ipp_t* response = apptest::jobAttributes(printerUri, jobId);
    ipp_attribute_t* found = ippFindAttribute(response, name, IPP_TAG_TEXT);
    const char* text = found != nullptr ? ippGetString(found, 0, nullptr) : nullptr;
    std::string value = text != nullptr ? text : "";
    ippDelete(response);
    return value;
}

// Labels whose print format the printer received whole, as the preview's
// parser reads them.
int wholeLabels(const std::string& stream) {
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label label;
    int labels = 0;
    while (parser.nextLabel(label)) {
        labels++;
    }
    return labels;
}

class StalledPrinter : public ::testing::Test {
   protected:
    void start(const std::vector<std::string>& options) {
        ASSERT_TRUE(server_.start(options));
        ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer_.deviceUri()));
        uri_ = server_.printerUri("labels");
    }
    void TearDown() override {
        if (server_.running()) {
            EXPECT_EQ(server_.stop(), 0) << server_.output();
        }
        EXPECT_FALSE(apptest::holdsSanitizerReport(server_.output())) << server_.output();
    }
    // A few small labels the printer's side takes whole, then labels of
    // noise, far more stream than the connection holds.
    std::string longJob(uint32_t pages) {
        std::vector<apptest::rasterPage> document;
        for (uint32_t i = 0; i < pages; i++) {
            document.push_back({i < 4 ? apptest::patternPicture(64, 32, 20 + i)
                                      : apptest::noisePicture(406, 203, 20 + i),
                                apptest::rasterKind::black1});
        }
        std::string path = dir_.path("long.pwg");
        apptest::writeRaster(path, document);
        return path;
    }
    // Print-Job beside the test (libpappl answers once it read the whole
    // document); the job's id once the printer has begun taking it.
    int startJob(const std::string& path, std::thread* sender) {
        *sender = std::thread([this, path] { apptest::printJob(uri_, path, "image/pwg-raster"); });
        const std::size_t before = printer_.jobsBegun();
        int jobId = 0;
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while ((jobId == 0 || printer_.jobsBegun() == before) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(20ms);
            if (jobId == 0) {
                jobId = apptest::processingJob(uri_);
            }
        }
        if (jobId == 0) {
            sender->join();
        }
        return jobId;
    }

    apptest::scratchDir dir_;
    apptest::appServer server_{dir_};
    jobPrinter printer_;
    std::string uri_;
};

TEST_F(StalledPrinter, ACancelEndsTheJobWithinSecondsAndCountsOnlyTheLabelsTaken) {
    start({kFastPolls});
    printer_.set(jobPrinter::behaviour::stops);
    std::thread sender;
    const int jobId = startJob(longJob(60), &sender);
    ASSERT_GT(jobId, 0);
    // The job's writes wait for the printer.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(apptest::processingJob(uri_), jobId);
    ASSERT_TRUE(apptest::cancelJob(uri_, jobId));
    // Well within the stall timeout (30 s): ended by the cancel.
    const apptest::jobEnd ended = apptest::waitForJob(uri_, jobId, 20s);
    sender.join();
    EXPECT_EQ(ended.state, IPP_JSTATE_CANCELED) << ended.message;
    ASSERT_TRUE(printer_.waitForStreams(1, 20s));
    const int taken = wholeLabels(printer_.streams()[0]);
    const int counted = jobInteger(uri_, jobId, "job-impressions-completed");
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 60);
    // Counted: the labels whose every byte the printer's side took, so
    // perhaps one fewer than the print formats it holds whole.
    EXPECT_LE(counted, taken);
    EXPECT_GE(counted, taken - 1);
}

TEST_F(StalledPrinter, WithoutACancelTheJobEndsAfterTheStallTimeoutAndSaysWhy) {
    start({kFastPolls, "stall-timeout=2"});
    printer_.set(jobPrinter::behaviour::stops);
    std::thread sender;
    const int jobId = startJob(longJob(60), &sender);
    ASSERT_GT(jobId, 0);
    // A stalled printer answers nothing else either, until the test says
    // so (a poll answered in between would end the offline too soon to
    // be seen on a busy machine).
    printer_.silent(true);
    const apptest::jobEnd ended = apptest::waitForJob(uri_, jobId, 30s);
    sender.join();
    EXPECT_EQ(ended.state, IPP_JSTATE_ABORTED);
    EXPECT_NE(ended.message.find("the printer took nothing for 2 s"), std::string::npos) << ended.message;
    // Offline, and why, until the printer answers again.
    const std::set<std::string> reasons = reasonsOf(apptest::printerState(uri_));
    EXPECT_EQ(reasons.count("offline"), 1U) << show(reasons);
    EXPECT_NE(server_.log().find("The printer reports: The printer stopped taking data"), std::string::npos);
    printer_.silent(false);
    EXPECT_EQ(show(reasonsOf(apptest::waitForState(
                  uri_, [](const stateMap& s) { return reasonsOf(s).count("offline") == 0; }, 20s))),
              "none");
}

TEST_F(StalledPrinter, AConnectionDroppedInsideADownloadIsEndedByTheNextJob) {
    start({kFastPolls});
    const std::string label = dir_.path("label.zpl");
    apptest::writeFile(label, "^XA^FO10,10^GB20,30,20^FS^XZ\n");
    apptest::writeRaster(dir_.path("small.pwg"), {{apptest::patternPicture(64, 32, 3), apptest::rasterKind::black1}});
    // The job after a drop, raster or raw, ends the download first; the
    // one after it begins as usual.
    const struct {
        bool bDropFirst;
        std::string file;
        const char* format;
        std::string begins;
    } rows[] = {
        {true, dir_.path("small.pwg"), "image/pwg-raster", "~DN\x10" "CT~~CD,"},
        {true, label, "application/x-zpl", "~DN^XA^FO10"},
        {false, label, "application/x-zpl", "^XA^FO10"},
    };
    for (const auto& r : rows) {
        if (r.bDropFirst) {
            // Well inside the first label's graphic download.
            printer_.set(jobPrinter::behaviour::drops, 3000);
            const std::size_t count = printer_.streams().size() + 1;
            const apptest::ippReply sent = apptest::printJob(uri_, longJob(5), "image/pwg-raster");
            ASSERT_GT(sent.jobId, 0) << sent.message;
            const apptest::jobEnd ended = apptest::waitForJob(uri_, sent.jobId, 30s);
            EXPECT_EQ(ended.state, IPP_JSTATE_ABORTED) << ended.message;
            ASSERT_TRUE(printer_.waitForStreams(count, 20s));
            const std::string dropped = printer_.streams().back();
            ASSERT_EQ(dropped.size(), 3000U);
            ASSERT_NE(dropped.find("~DG000.GRF,"), std::string::npos) << dropped.substr(0, 200);
        }
        printer_.set(jobPrinter::behaviour::reads);
        const std::size_t count = printer_.streams().size() + 1;
        const apptest::ippReply job = apptest::printJob(uri_, r.file, r.format);
        ASSERT_EQ(job.status, IPP_STATUS_OK) << job.message;
        EXPECT_EQ(apptest::waitForJob(uri_, job.jobId, 30s).state, IPP_JSTATE_COMPLETED) << r.format;
        ASSERT_TRUE(printer_.waitForStreams(count, 20s));
        EXPECT_EQ(printer_.streams().back().substr(0, r.begins.size()), r.begins) << r.format;
    }
}

TEST_F(StalledPrinter, AJobThePrinterDroppedUnreadIsNotCompleted) {
    // More than the printer's window, less than what the system holds for
    // the connection: the writes all succeed, and only the printer's
    // acknowledgement tells that it never took the job.
    start({kFastPolls});
    const std::string label = dir_.path("label.zpl");
    apptest::writeFile(label, "^XA^FO10,10^GB20,30,20^FS" + std::string(20000, ' ') + "^XZ\n");
    apptest::writeRaster(dir_.path("noise.pwg"), {{apptest::noisePicture(406, 203, 3), apptest::rasterKind::black1}});
    const struct {
        std::string file;
        const char* format;
    } rows[] = {{label, "application/x-zpl"}, {dir_.path("noise.pwg"), "image/pwg-raster"}};
    for (const auto& r : rows) {
        printer_.set(jobPrinter::behaviour::dropsUnread);
        const apptest::ippReply job = apptest::printJob(uri_, r.file, r.format);
        ASSERT_EQ(job.status, IPP_STATUS_OK) << job.message;
        const apptest::jobEnd ended = apptest::waitForJob(uri_, job.jobId, 30s);
        EXPECT_EQ(ended.state, IPP_JSTATE_ABORTED) << r.format;
        // Seen at the end (or, on a busy machine, by a write still going).
        EXPECT_TRUE(ended.message == "The printer did not take the end of the job: it dropped the connection" ||
                    ended.message.find("Connection reset by peer") != std::string::npos)
            << r.format << ": " << ended.message;
        EXPECT_EQ(jobInteger(uri_, job.jobId, "job-impressions-completed"), 0) << r.format;
    }
}

TEST(Printers, OneSilentPrinterHoldsUpNeitherAnothersPollsNorItsOwnJobs) {
    apptest::scratchDir dir;
    apptest::appServer server{dir};
    jobPrinter silent;
    jobPrinter ready;
    silent.silent(true);
    ASSERT_TRUE(server.start({kFastPolls}));
    ASSERT_TRUE(server.addPrinter("silent", "zpl_203dpi", silent.deviceUri()));
    ASSERT_TRUE(server.addPrinter("ready", "zpl_203dpi", ready.deviceUri()));
    // Each poll of the silent printer waits out its whole answer time; the
    // other printer is asked on its own meanwhile (polled in turn, it would
    // be asked only between them).
    ready.beside(&silent);
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (silent.polls() < 4 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(silent.polls(), 4);
    EXPECT_GE(ready.pollsBesideOther(), 2) << ready.polls() << " polls against " << silent.polls();
    // A job to the silent printer takes its device from the poll.
    const std::string label = dir.path("label.zpl");
    apptest::writeFile(label, "^XA^FO10,10^GB20,30,20^FS^XZ\n");
    const std::string uri = server.printerUri("silent");
    const apptest::ippReply job = apptest::printJob(uri, label, "application/x-zpl");
    ASSERT_EQ(job.status, IPP_STATUS_OK) << job.message;
    EXPECT_EQ(apptest::waitForJob(uri, job.jobId, 30s).state, IPP_JSTATE_COMPLETED);
    ASSERT_TRUE(silent.waitForStreams(1, 20s));
    EXPECT_EQ(silent.streams()[0], "^XA^FO10,10^GB20,30,20^FS^XZ\n");
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

TEST_F(PrinterStatus, AJobWaitsForAPrinterThatCannotPrintAndItsCancelEndsTheWait) {
    startWith(1218);
    EXPECT_EQ(show(waitForReasons({"none"}, 30s)), "none");
    const std::string label = dir_.path("label.zpl");
    apptest::writeFile(label, "^XA^PW100^LL50^FO10,10^GB20,30,20^FS^XZ\n");
    const struct {
        const char* state;
        const char* shown;   // the reason the poll shows
        const char* reason;  // shown while the job waits
        const char* words;   // the job's message while it waits
        bool bCancel;
    } rows[] = {
        {"paper-out", "media-empty", "media-needed", "Out of media", false},
        {"head-open", "cover-open", "cover-open", "Print head open", true},
        {"ribbon-out", "marker-supply-empty", "marker-supply-empty", "Out of ribbon", false},
    };
    // A ribbon is waited for in thermal transfer only: the printer set to
    // it by a job first.
    const std::string transfer = dir_.path("transfer.zpl");
    apptest::writeFile(transfer, "^XA^MTT^XZ\n");
    const apptest::ippReply setup = apptest::printJob(uri_, transfer, "application/x-zpl");
    ASSERT_EQ(setup.status, IPP_STATUS_OK) << setup.message;
    EXPECT_EQ(apptest::waitForJob(uri_, setup.jobId, 30s).state, IPP_JSTATE_COMPLETED);
    std::size_t printed = 1;
    ASSERT_TRUE(printer_->waitForJobs(printed, 30s));
    for (const auto& r : rows) {
        printer_->setState(r.state);
        EXPECT_EQ(show(waitForReasons({r.shown}, 15s)), r.shown) << r.state;
        const apptest::ippReply job = apptest::printJob(uri_, label, "application/x-zpl");
        ASSERT_EQ(job.status, IPP_STATUS_OK) << job.message;
        const stateMap waiting = apptest::waitForState(
            uri_, [&](const stateMap& s) { return reasonsOf(s).count(r.reason) != 0; }, 15s);
        EXPECT_EQ(reasonsOf(waiting).count(r.reason), 1U) << r.state << ": " << show(reasonsOf(waiting));
        // Still waiting a few polls later, nothing printed, and saying why.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(apptest::processingJob(uri_), job.jobId) << r.state;
        EXPECT_EQ(jobText(uri_, job.jobId, "job-state-message"),
                  std::string("Waiting for the printer: ") + r.words);
        EXPECT_EQ(printer_->jobStreams().size(), printed) << r.state;
        if (r.bCancel) {
            ASSERT_TRUE(apptest::cancelJob(uri_, job.jobId));
            EXPECT_EQ(apptest::waitForJob(uri_, job.jobId, 15s).state, IPP_JSTATE_CANCELED) << r.state;
            printer_->setState("ready");
            EXPECT_EQ(show(waitForReasons({"none"}, 15s)), "none");
            continue;
        }
        printer_->setState("ready");
        const apptest::jobEnd done = apptest::waitForJob(uri_, job.jobId, 30s);
        EXPECT_EQ(done.state, IPP_JSTATE_COMPLETED) << r.state;
        EXPECT_EQ(done.message, std::string("The printer is ready again (it was: ") + r.words + ")");
        ASSERT_TRUE(printer_->waitForJobs(++printed, 30s)) << r.state;
        EXPECT_EQ(printer_->jobStreams().back(), "^XA^PW100^LL50^FO10,10^GB20,30,20^FS^XZ\n") << r.state;
        EXPECT_EQ(show(waitForReasons({"none"}, 15s)), "none") << r.state;
    }
}

}  // namespace
