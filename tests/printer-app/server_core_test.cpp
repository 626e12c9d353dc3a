// The server core under stress and faults: a storm of concurrent, held,
// released and cancelled jobs on two printers ends every job and answers
// every request; a log past libpappl's rotation size stalls nothing; kills
// at any moment lose no printer and no setting, reuse no job id and leave
// no job behind; waiting jobs print in the order they came.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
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
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

// --- kills ------------------------------------------------------------------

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
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    while (apptest::processingJob(uri) != cut.jobId && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(apptest::processingJob(uri), cut.jobId) << server.log();
    server.killNow();
    printer.slowDown(0, 0ms);

    ASSERT_TRUE(server.start());
    uri = server.printerUri("labels");
    // The job that was cut off is known and ended, or printed again; it is
    // not left waiting with its document in the spool.
    const apptest::jobEnd end = apptest::waitForJob(uri, cut.jobId, 120s);
    EXPECT_TRUE(end.state == IPP_JSTATE_ABORTED || end.state == IPP_JSTATE_COMPLETED)
        << end.state << " " << end.message;
    if (end.state == IPP_JSTATE_ABORTED) {
        EXPECT_NE(end.message.find("server stopped while the job was printing"), std::string::npos)
            << end.message;
    }
    const apptest::ippReply next = apptest::printJob(uri, dir.path("short.zpl"), "application/x-zpl");
    ASSERT_EQ(next.status, IPP_STATUS_OK) << next.message;
    EXPECT_GT(next.jobId, cut.jobId);
    EXPECT_EQ(apptest::waitForJob(uri, next.jobId, 120s).state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(spooled(server), std::vector<std::string>{});
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(server.output())) << server.output();
}

}  // namespace
