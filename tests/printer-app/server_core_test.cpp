// The server core under stress and faults: a storm of concurrent, held,
// released and cancelled jobs on two printers ends every job and answers
// every request; a log past libpappl's rotation size stalls nothing; kills
// at any moment lose no printer and no setting, reuse no job id and leave
// no job behind; waiting jobs print in the order they came.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "documents.h"

namespace {

using namespace std::chrono_literals;

// Only a server that hangs takes this long to answer (a machine with every
// core busy answers in far less).
constexpr auto kAnswer = 60s;

// Runs `request` in a thread of its own: its result, or a failure when it
// is not answered within `kAnswer` (the server is then killed, so that the
// request ends).
template <class Result>
Result answered(apptest::appServer& server, const char* what, const std::function<Result()>& request) {
    auto reply = std::async(std::launch::async, request);
    if (reply.wait_for(kAnswer) != std::future_status::ready) {
        ADD_FAILURE() << what << ": no answer within " << kAnswer.count() << " s";
        const pid_t pid = server.applicationPid();
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }
    return reply.get();
}

void holdIndefinitely(ipp_t* request) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
}

apptest::ippReply jobRequest(const std::string& uri, ipp_op_t op, int jobId) {
    return apptest::ippRequest(uri, op, [jobId](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    });
}

// The lines of `log` that hold `what`.
std::string linesAbout(const std::string& log, const std::string& what) {
    std::istringstream lines(log);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.find(what) != std::string::npos) {
            found += line + "\n";
        }
    }
    return found;
}

// What differs between the printer's ended jobs, as Get-Jobs lists them,
// and the jobs sent: "" when each sent job is listed once, and no other.
std::string endedJobsDiffer(const std::string& printerUri, const std::multiset<int>& sent) {
    std::multiset<int> listed;
    for (const apptest::listedJob& job : apptest::listedJobs(printerUri, "completed")) {
        listed.insert(job.id);
    }
    std::string difference;
    for (const int id : std::set<int>(listed.begin(), listed.end())) {
        if (listed.count(id) != sent.count(id)) {
            difference += " job " + std::to_string(id) + " listed " + std::to_string(listed.count(id)) + " times;";
        }
    }
    for (const int id : sent) {
        if (listed.count(id) == 0) {
            difference += " job " + std::to_string(id) + " not listed;";
        }
    }
    return difference;
}

// Whether job `jobId` of the printer is being printed within a minute.
bool becomesProcessing(const std::string& printerUri, int jobId) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (apptest::processingJob(printerUri) != jobId && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
    }
    return apptest::processingJob(printerUri) == jobId;
}

std::string zplLabel(const std::string& text, std::size_t padding = 0) {
    std::string label = "^XA^FO20,20^A0N,30,30^FD" + text + "^FS";
    while (label.size() < padding) {
        label += "^FO20,60^A0N,20,20^FDpadding padding padding padding^FS\n";
    }
    return label + "^XZ\n";
}

// --- a storm of jobs ---------------------------------------------------------

TEST(ServerCore, AStormOfJobsOnTwoPrintersEndsEveryJobAndAnswersEveryRequest) {
    apptest::scratchDir dir;
    apptest::printerListener printers[2];
    apptest::appServer server(dir);
    ASSERT_TRUE(server.start());
    const std::vector<std::string> names{"left", "right"};
    for (std::size_t p = 0; p < names.size(); p++) {
        ASSERT_TRUE(server.addPrinter(names[p], "zpl_203dpi", printers[p].deviceUri()));
    }
    const apptest::bitPicture picture = apptest::patternPicture(406, 203, 11);
    apptest::writeRaster(dir.path("page.pwg"), {{picture, apptest::rasterKind::sgray8}});
    apptest::writePng(dir.path("page.png"), picture.width, picture.height, apptest::greyOf(picture));

    constexpr int kRounds = 3;
    constexpr int kJobs = 15;  // a printer, a round
    std::map<std::string, std::multiset<int>> sentIds;  // a printer's URI: its jobs
    std::atomic<bool> bProbing{true};
    // Requests of every kind meanwhile: the printers' attributes, a setting
    // (each saves the state), the jobs.
    auto prober = std::async(std::launch::async, [&] {
        int round = 0;
        while (bProbing && !::testing::Test::HasFailure()) {
            const std::string uri = server.printerUri(names[static_cast<std::size_t>(round % 2)]);
            const std::string attributes = answered<std::string>(
                server, "Get-Printer-Attributes", [&] { return apptest::printerAttributes(uri); });
            EXPECT_NE(attributes.find("printer-state="), std::string::npos);
            const apptest::ippReply set = answered<apptest::ippReply>(server, "Set-Printer-Attributes", [&] {
                return apptest::setPrinterAttributes(uri, [round](ipp_t* request) {
                    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured",
                                  10 + round % 80);
                });
            });
            EXPECT_EQ(set.status, IPP_STATUS_OK) << set.message;
            round++;
        }
    });
    for (int round = 0; round < kRounds; round++) {
        struct sent {
            std::string uri;
            int jobId = 0;
            bool bHeld = false;
            bool bCancelled = false;
        };
        std::vector<std::future<sent>> submitters;
        for (const std::string& name : names) {
            for (int i = 0; i < kJobs; i++) {
                submitters.push_back(std::async(std::launch::async, [&, name, i] {
                    sent s;
                    s.uri = server.printerUri(name);
                    // libpappl prints a raster document as it arrives: only
                    // the pictures are held.
                    const bool bRaster = i % 2 == 0;
                    s.bHeld = i % 4 == 1;
                    const apptest::ippReply reply = answered<apptest::ippReply>(server, "Print-Job", [&] {
                        return apptest::printJob(s.uri, dir.path(bRaster ? "page.pwg" : "page.png"),
                                                 bRaster ? "image/pwg-raster" : "image/png",
                                                 s.bHeld ? holdIndefinitely : std::function<void(ipp_t*)>{});
                    });
                    EXPECT_EQ(reply.status, IPP_STATUS_OK) << name << " job " << i << ": " << reply.message;
                    s.jobId = reply.jobId;
                    if (s.jobId > 0 && i % 7 == 3) {
                        s.bCancelled = true;
                        answered<apptest::ippReply>(server, "Cancel-Job",
                                                    [&] { return jobRequest(s.uri, IPP_OP_CANCEL_JOB, s.jobId); });
                    }
                    return s;
                }));
            }
        }
        std::vector<sent> jobs;
        jobs.reserve(submitters.size());
        for (auto& submitter : submitters) {
            jobs.push_back(submitter.get());
        }
        for (const sent& s : jobs) {
            if (s.bHeld && s.jobId > 0) {
                const apptest::ippReply released = answered<apptest::ippReply>(
                    server, "Release-Job", [&] { return jobRequest(s.uri, IPP_OP_RELEASE_JOB, s.jobId); });
                EXPECT_EQ(released.status, IPP_STATUS_OK) << released.message;
            }
        }
        for (const sent& s : jobs) {
            if (s.jobId <= 0) {
                continue;
            }
            sentIds[s.uri].insert(s.jobId);
            const apptest::jobEnd end = apptest::waitForJob(s.uri, s.jobId, 300s);
            if (s.bCancelled) {
                // A cancel may come after the job was printed.
                EXPECT_TRUE(end.state == IPP_JSTATE_CANCELED || end.state == IPP_JSTATE_COMPLETED)
                    << "job " << s.jobId << ": " << end.state << " " << end.message;
            } else {
                EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << "job " << s.jobId << ": " << end.message;
            }
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    bProbing = false;
    prober.get();
    // Each job listed once among the ended: a job cancelled just as it
    // started is neither printed after its cancel nor kept twice.
    for (const auto& [uri, ids] : sentIds) {
        EXPECT_EQ(endedJobsDiffer(uri, ids), "") << uri;
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

// An environment variable set for the scope (for a server started in it).
class scopedVariable {
   public:
    scopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~scopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    scopedVariable(const scopedVariable&) = delete;
    scopedVariable& operator=(const scopedVariable&) = delete;

   private:
    const char* name_;
    std::optional<std::string> old_;
};

// Each job sent to an idle printer is cancelled at once, while a library
// preloaded into the server holds open the moment between the job gate's
// last look at the job and libpappl's start of it: the cancel meets the job
// as it starts. Whichever comes first, the job ends once (cancelled, or
// printed when the cancel came too late), is listed once among the ended
// jobs, and the printer goes on to the next.
TEST(ServerCore, JobsCancelledAsTheyStartEndOnceEach) {
    apptest::scratchDir dir;
    apptest::printerListener printer;
    apptest::appServer server(dir);
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const scopedVariable preload("LD_PRELOAD", ZPL_START_DELAY_LIBRARY);
        // The sanitizers' runtime comes after the preloaded library.
        const scopedVariable asanOptions(
            "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
        ASSERT_TRUE(server.start());
    }
    ASSERT_TRUE(server.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    const std::string uri = server.printerUri("labels");
    const apptest::bitPicture picture = apptest::patternPicture(203, 203, 5);
    apptest::writePng(dir.path("page.png"), picture.width, picture.height, apptest::greyOf(picture));
    std::multiset<int> sent;
    constexpr int kJobs = 12;
    for (int i = 0; i < kJobs && !::testing::Test::HasFailure(); i++) {
        const apptest::ippReply reply = answered<apptest::ippReply>(
            server, "Print-Job", [&] { return apptest::printJob(uri, dir.path("page.png"), "image/png"); });
        ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
        answered<apptest::ippReply>(server, "Cancel-Job",
                                    [&] { return jobRequest(uri, IPP_OP_CANCEL_JOB, reply.jobId); });
        const apptest::jobEnd end = apptest::waitForJob(uri, reply.jobId, 120s);
        EXPECT_TRUE(end.state == IPP_JSTATE_COMPLETED || end.state == IPP_JSTATE_CANCELED)
            << "job " << reply.jobId << ": " << end.state << " " << end.message;
        sent.insert(reply.jobId);
    }
    EXPECT_EQ(endedJobsDiffer(uri, sent), "");
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

// A raster document waits at the gate while the printer prints a long job;
// its job, cancelled meanwhile, stays cancelled: the document is not
// printed when its turn comes, the request is answered, and the job is
// listed once among the ended jobs.
TEST(ServerCore, ARasterJobCancelledWhileItWaitsIsNotPrinted) {
    apptest::scratchDir dir;
    apptest::printerListener printer;
    apptest::appServer server(dir);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    const std::string uri = server.printerUri("labels");
    // The job stays printing until the printer took all of it: 256 KiB at
    // the printer's pace below is minutes.
    apptest::writeFile(dir.path("long.zpl"), zplLabel("long", 256 << 10));
    const apptest::bitPicture picture = apptest::patternPicture(203, 203, 3);
    apptest::writeRaster(dir.path("page.pwg"), {{picture, apptest::rasterKind::sgray8}});

    printer.slowDown(256, 100ms);
    const apptest::ippReply busy = apptest::printJob(uri, dir.path("long.zpl"), "application/x-zpl");
    ASSERT_EQ(busy.status, IPP_STATUS_OK) << busy.message;
    ASSERT_TRUE(becomesProcessing(uri, busy.jobId));
    auto raster = std::async(std::launch::async, [&] {
        return apptest::printJob(uri, dir.path("page.pwg"), "image/pwg-raster");
    });
    // The raster job, once its request waits.
    int waiting = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (waiting == 0 && std::chrono::steady_clock::now() < giveUp) {
        for (const apptest::listedJob& job : apptest::listedJobs(uri, "not-completed")) {
            if (job.id != busy.jobId) {
                waiting = job.id;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(waiting, 0);
    const apptest::ippReply cancelled = jobRequest(uri, IPP_OP_CANCEL_JOB, waiting);
    EXPECT_EQ(cancelled.status, IPP_STATUS_OK) << cancelled.message;
    printer.slowDown(0, 0ms);

    ASSERT_EQ(raster.wait_for(kAnswer), std::future_status::ready) << "the raster request was not answered";
    EXPECT_NE(raster.get().status, IPP_STATUS_OK);
    EXPECT_EQ(apptest::waitForJob(uri, busy.jobId, 120s).state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(apptest::waitForJob(uri, waiting, 120s).state, IPP_JSTATE_CANCELED);
    EXPECT_EQ(endedJobsDiffer(uri, {busy.jobId, waiting}), "");
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

// --- the log ----------------------------------------------------------------

TEST(ServerCore, ALogPastLibpapplsRotationSizeStallsNothing) {
    apptest::scratchDir dir;
    apptest::printerListener printer;
    apptest::appServer server(dir);
    // libpappl rotates a log that grows past 1 MiB, and hangs doing it:
    // this one is just short of it when the server starts.
    const std::string log = dir.folder("logs") + "/grown.log";
    constexpr std::size_t kStart = (1 << 20) - 2048;
    apptest::writeFile(log, std::string(kStart - 1, '.') + "\n");
    chmod(log.c_str(), 0666);  // the server's user writes it
    ASSERT_TRUE(server.start({"log-file=" + log}));
    ASSERT_TRUE(server.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    const std::string uri = server.printerUri("labels");
    apptest::writeFile(dir.path("label.zpl"), zplLabel("logged"));
    for (int i = 0; i < 3; i++) {
        const apptest::ippReply reply = answered<apptest::ippReply>(
            server, "Print-Job", [&] { return apptest::printJob(uri, dir.path("label.zpl"), "application/x-zpl"); });
        ASSERT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
        EXPECT_EQ(apptest::waitForJob(uri, reply.jobId, 120s).state, IPP_JSTATE_COMPLETED);
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
    // Logged on past the size, in the same file: not rotated.
    EXPECT_GT(apptest::readFile(log).size(), std::size_t{1 << 20});
    EXPECT_EQ(apptest::readFile(log + ".O"), "");
}

// --- kills ------------------------------------------------------------------

TEST(ServerCore, KillsAtAnyMomentOfSettingChangesLoseNoPrinterAndNoSetting) {
    apptest::scratchDir dir;
    apptest::printerListener printer;
    apptest::appServer server(dir);
    ASSERT_TRUE(server.start());
    for (const char* name : {"first", "second"}) {
        ASSERT_TRUE(server.addPrinter(name, "zpl_203dpi", printer.deviceUri()));
    }
    std::mt19937 random(20270101);
    // The values each setting was given: after a kill it holds one of them
    // (the last changes may not have been saved yet), never none.
    std::set<std::string> darkness{"printer-darkness-configured=-1\n"};
    std::set<std::string> speed{""};
    for (int round = 0; round < 8 && !::testing::Test::HasFailure(); round++) {
        std::atomic<bool> bChanging{true};
        std::mutex given;
        auto changer = std::async(std::launch::async, [&] {
            for (int k = 0; bChanging; k++) {
                const int dark = (round * 17 + k) % 101;
                const int fast = 2540 * (1 + (round + k) % 5);
                {
                    const std::lock_guard<std::mutex> lock(given);
                    darkness.insert("printer-darkness-configured=" + std::to_string(dark) + "\n");
                    speed.insert("print-speed-default=" + std::to_string(fast) + "\n");
                }
                apptest::setPrinterAttributes(server.printerUri(k % 2 == 0 ? "first" : "second"), [&](ipp_t* request) {
                    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", dark);
                    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", fast);
                });
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 1500)(random)));
        server.killNow();
        bChanging = false;
        changer.get();

        ASSERT_TRUE(server.start());
        for (const char* name : {"first", "second"}) {
            const std::string attributes = apptest::printerAttributes(server.printerUri(name));
            ASSERT_NE(attributes.find("printer-name=" + std::string(name) + "\n"), std::string::npos)
                << "round " << round << ": printer " << name << " is gone";
            bool bKnownDarkness = false;
            for (const std::string& d : darkness) {
                bKnownDarkness = bKnownDarkness || attributes.find(d) != std::string::npos;
            }
            EXPECT_TRUE(bKnownDarkness) << "round " << round << ": " << name << "\n" << attributes;
            const std::size_t at = attributes.find("print-speed-default=");
            const std::string shown =
                at == std::string::npos ? "" : attributes.substr(at, attributes.find('\n', at) + 1 - at);
            EXPECT_EQ(speed.count(shown), 1U) << "round " << round << ": " << name << " " << shown;
        }
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

// The documents in the server's spool folder.
std::vector<std::string> spooled(const apptest::appServer& server) {
    std::vector<std::string> names;
    const std::string folder = server.home() + "/.config/zpl-printer-app.d";
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(d)) {
            if (entry->d_name[0] == 'p') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

TEST(ServerCore, AKillWhileAJobPrintsReusesNoJobIdAndLeavesNoJobBehind) {
    apptest::scratchDir dir;
    apptest::printerListener printer;
    apptest::appServer server(dir);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    std::string uri = server.printerUri("labels");
    apptest::writeFile(dir.path("short.zpl"), zplLabel("short"));
    apptest::writeFile(dir.path("long.zpl"), zplLabel("long", 16 << 20));
    const apptest::ippReply first = apptest::printJob(uri, dir.path("short.zpl"), "application/x-zpl");
    ASSERT_EQ(first.status, IPP_STATUS_OK) << first.message;
    EXPECT_EQ(apptest::waitForJob(uri, first.jobId, 120s).state, IPP_JSTATE_COMPLETED);

    // A job that is printing when the server dies: the printer reads it
    // slowly, and it is larger than the connection holds on its way.
    printer.slowDown(256, 100ms);
    const apptest::ippReply cut = apptest::printJob(uri, dir.path("long.zpl"), "application/x-zpl");
    ASSERT_EQ(cut.status, IPP_STATUS_OK) << cut.message;
    ASSERT_TRUE(becomesProcessing(uri, cut.jobId)) << server.log();
    server.killNow();
    printer.slowDown(0, 0ms);

    ASSERT_TRUE(server.start());
    uri = server.printerUri("labels");
    // The job that was cut off is aborted with its reason when the state
    // held it, or named in the log when the server died before it saved
    // the job; never left printing or waiting with its document in the
    // spool.
    const apptest::ippReply known = jobRequest(uri, IPP_OP_GET_JOB_ATTRIBUTES, cut.jobId);
    if (known.status == IPP_STATUS_OK) {
        // Saved while it waited, it prints again.
        const apptest::jobEnd end = apptest::waitForJob(uri, cut.jobId, 120s);
        EXPECT_TRUE(end.state == IPP_JSTATE_ABORTED || end.state == IPP_JSTATE_COMPLETED) << end.message;
        if (end.state == IPP_JSTATE_ABORTED) {
            // Printing, or saved while its document arrived.
            EXPECT_NE(end.message.find("The server stopped while the job"), std::string::npos)
                << end.message << "\n"
                << linesAbout(server.log(), "Job " + std::to_string(cut.jobId)) << "\nthe state file:\n"
                << apptest::readFile(server.statePath());
        }
    } else {
        EXPECT_NE(server.log().find("Job " + std::to_string(cut.jobId) + " of printer 1 was not finished"),
                  std::string::npos)
            << server.log();
    }
    const apptest::ippReply next = apptest::printJob(uri, dir.path("short.zpl"), "application/x-zpl");
    ASSERT_EQ(next.status, IPP_STATUS_OK) << next.message;
    EXPECT_GT(next.jobId, cut.jobId);
    EXPECT_EQ(apptest::waitForJob(uri, next.jobId, 120s).state, IPP_JSTATE_COMPLETED);
    std::array<char, 16> cutName{};
    std::snprintf(cutName.data(), cutName.size(), "j%09d-", cut.jobId);
    for (const std::string& name : spooled(server)) {
        EXPECT_EQ(name.find(cutName.data()), std::string::npos) << name << " is left in the spool";
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

// --- order ------------------------------------------------------------------

// The labels the printer got, in order: each raw job's ^FD text ("job
// N"), "raster" for any other (the picture) (libpappl keeps the connection open from one
// job to the next while jobs wait: one stream may hold several).
std::vector<std::string> labelsOf(const std::vector<std::string>& streams) {
    std::vector<std::string> labels;
    for (const std::string& stream : streams) {
        std::size_t at = 0;
        while ((at = stream.find("^XA", at)) != std::string::npos) {
            const std::size_t end = std::min(stream.find("^XZ", at), stream.size());
            const std::string label = stream.substr(at, end - at);
            const std::size_t text = label.find("^FDjob ");
            if (text != std::string::npos) {
                labels.push_back(label.substr(text + 3, label.find("^FS", text) - text - 3));
            } else if (labels.empty() || labels.back() != "raster") {
                labels.emplace_back("raster");  // a picture's formats, one label
            }
            at = end;
        }
    }
    return labels;
}

TEST(ServerCore, WaitingJobsPrintInTheOrderTheyCame) {
    apptest::scratchDir dir;
    apptest::printerListener printer;
    apptest::appServer server(dir);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.addPrinter("labels", "zpl_203dpi", printer.deviceUri()));
    const std::string uri = server.printerUri("labels");
    std::vector<int> printed;  // the jobs that are to print
    const auto send = [&](const std::string& name, const std::function<void(ipp_t*)>& fill = {}) {
        // The long job prints until the printer took it all: 256 KiB at the
        // printer's pace below is days (and its copy for Sent Labels is
        // drawn within the server's stop under the sanitizers).
        apptest::writeFile(dir.path(name + ".zpl"), zplLabel(name, name == "job long" ? 256 << 10 : 0));
        const apptest::ippReply reply = apptest::printJob(uri, dir.path(name + ".zpl"), "application/x-zpl", fill);
        EXPECT_EQ(reply.status, IPP_STATUS_OK) << name << ": " << reply.message;
        printed.push_back(reply.jobId);
        return reply.jobId;
    };
    // A long job holds the printer (which barely reads) while the others come.
    printer.slowDown(1, 1000ms);
    const int longJob = send("job long");
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    while (apptest::processingJob(uri) != longJob && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(apptest::processingJob(uri), longJob);
    const int held = send("job held", holdIndefinitely);
    send("job 1");
    send("job 2");
    const int kept = send("job kept", holdIndefinitely);  // held until the end
    printed.pop_back();
    send("job 3");
    ASSERT_EQ(jobRequest(uri, IPP_OP_RELEASE_JOB, held).status, IPP_STATUS_OK);
    send("job 4");
    send("job 5");
    // A raster page prints as it arrives, in its turn: its request is
    // answered once it has printed.
    const apptest::bitPicture picture = apptest::patternPicture(406, 203, 12);
    apptest::writeRaster(dir.path("page.pwg"), {{picture, apptest::rasterKind::sgray8}});
    auto raster = std::async(std::launch::async, [&] {
        return apptest::printJob(uri, dir.path("page.pwg"), "image/pwg-raster");
    });
    std::this_thread::sleep_for(2s);  // the raster job's place in the line; later is no fault
    printer.slowDown(0, 0ms);
    EXPECT_EQ(raster.get().status, IPP_STATUS_OK);
    for (const int id : printed) {
        EXPECT_EQ(apptest::waitForJob(uri, id, 180s).state, IPP_JSTATE_COMPLETED) << id;
    }
    // libpappl keeps the printer's connection open while a job waits, even
    // a held one: released last, it ends the stream.
    EXPECT_EQ(jobRequest(uri, IPP_OP_RELEASE_JOB, kept).status, IPP_STATUS_OK);
    EXPECT_EQ(apptest::waitForJob(uri, kept, 180s).state, IPP_JSTATE_COMPLETED);
    const auto shown = std::chrono::steady_clock::now() + 180s;
    while (labelsOf(printer.streams()).size() < 9 && std::chrono::steady_clock::now() < shown) {
        printer.waitForStreams(printer.streams().size() + 1, 1s);
    }
    EXPECT_EQ(labelsOf(printer.streams()), (std::vector<std::string>{"job long", "job 1", "job 2", "job 3", "job held", "job 4",
                                               "job 5", "raster", "job kept"}));
    EXPECT_EQ(server.stop(), 0) << server.output();
}

}  // namespace
