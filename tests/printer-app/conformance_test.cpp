// CUPS's IPP Everywhere conformance tests (ipptool's ipp-everywhere.test,
// which takes in ipp-2.0.test and ipp-1.1.test) against the built printer
// application, one printer of each resolution on a file device, run by the
// test as an ordinary user on localhost.
//
// The tests come with no sample documents at 203 dpi: -f names a document
// at the printer's resolution, rendered by ghostscript from the sample label
// (PWG raster, and a JPEG), for the print tests that take one. For the 300
// and 600 dpi printers the tests' own print tests run as well, on labels at
// those resolutions placed where the tests look for their samples (a folder
// of the build tree that links to the system's test files).
//
// Every test must pass, but for the failures of libpappl itself, each named
// below with its reason; a named failure that no longer fails fails the
// test, so that the list stays true. Afterwards every job the tests made has
// completed or was cancelled by them, and every stream the printers got
// reads cleanly.
#include <dirent.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "documents.h"
#include "zpl_stream.h"

namespace {

using namespace std::chrono_literals;

// A failure of libpappl 1.3.1 that the application cannot mend: the test it
// fails, the expectation, and why.
struct knownFailure {
    const char* test;
    const char* expectation;  // the start of the EXPECTED line, past "EXPECTED: "
    const char* reason;
};

constexpr knownFailure kLibpapplFailures[] = {
    {"PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes", "overrides-supported",
     "libpappl 1.3.1 has no overrides (other attributes for some pages or documents of a job): it "
     "takes the attribute in a job and ignores it, and hands its driver one set of options for the "
     "whole job. The application does not claim what would be ignored."},
    {"Print-Job with job-hold-until", "job-state-reasons",
     "libpappl 1.3.1 answers a Print-Job whose job it holds (job-hold-until) without the job's "
     "job-state-reasons: it sends that attribute only when the job has a reason, and gives a held "
     "job none (job-hold-until-specified)."},
};

struct failedExpectation {
    std::string file;  // the test file, as ipptool names it
    std::string test;
    std::string expectation;
};

struct ipptoolRun {
    int status = -1;
    std::string out;
    int passed = 0;
    int skipped = 0;
    std::vector<std::string> passedTests;
    std::vector<std::string> failedTests;
    std::vector<failedExpectation> failures;
};

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Reads ipptool's test report (-t): a line per test file ("file":), a line
// per test ending in [PASS], [SKIP] or [FAIL], and under a failed test its
// EXPECTED lines.
ipptoolRun readReport(const std::string& out) {
    ipptoolRun run;
    run.out = out;
    std::istringstream lines(out);
    std::string line;
    std::string file;
    std::string failing;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '"' && line.back() == ':') {
            file = line.substr(1, line.size() - 3);
            failing.clear();
        } else if (line.size() > 6 && line.compare(line.size() - 6, 6, "[PASS]") == 0) {
            run.passed++;
            run.passedTests.push_back(trim(line.substr(0, line.size() - 6)));
            failing.clear();
        } else if (line.size() > 6 && line.compare(line.size() - 6, 6, "[SKIP]") == 0) {
            run.skipped++;
            failing.clear();
        } else if (line.size() > 6 && line.compare(line.size() - 6, 6, "[FAIL]") == 0) {
            failing = trim(line.substr(0, line.size() - 6));
            run.failedTests.push_back(file + ": " + failing);
        } else if (!failing.empty()) {
            const std::size_t at = line.find("EXPECTED: ");
            if (at != std::string::npos) {
                run.failures.push_back({file, failing, line.substr(at + 10)});
            }
        }
    }
    return run;
}

// Runs ipptool's conformance tests `testFile` on `uri` with `document`,
// with the variables `defines` ("NAME=VALUE").
ipptoolRun runEverywhere(const apptest::scratchDir& dir, const std::string& uri,
                         const std::string& testFile, const std::string& document,
                         const std::vector<std::string>& defines = {}) {
    static int runs = 0;
    std::vector<std::string> argv{ZPL_IPPTOOL_PATH, "-t", "-I", "-T", "60", "-f", document};
    for (const std::string& define : defines) {
        argv.push_back("-d");
        argv.push_back(define);
    }
    argv.push_back(uri);
    argv.push_back(testFile);
    const apptest::commandResult result = apptest::runCommand(
        argv,
        {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "LC_ALL=C"},
        dir.path("ipptool-" + std::to_string(++runs) + ".out"), 600);
    ipptoolRun run = readReport(result.out);
    run.status = result.status;
    return run;
}

const knownFailure* knownFor(const failedExpectation& failure) {
    for (const knownFailure& known : kLibpapplFailures) {
        if (failure.test.rfind(known.test, 0) == 0 &&
            failure.expectation.rfind(known.expectation, 0) == 0) {
            return &known;
        }
    }
    return nullptr;
}

// Checks a run: no failure but the known ones, each of those seen, and at
// least `minimumPassed` tests passed (the report was read at all).
void checkRun(const ipptoolRun& run, int minimumPassed) {
    EXPECT_GE(run.passed, minimumPassed) << run.out;
    for (const failedExpectation& failure : run.failures) {
        EXPECT_NE(knownFor(failure), nullptr)
            << failure.file << ": " << failure.test << ": EXPECTED " << failure.expectation;
    }
    for (const knownFailure& known : kLibpapplFailures) {
        bool bSeen = false;
        for (const failedExpectation& failure : run.failures) {
            bSeen = bSeen || knownFor(failure) == &known;
        }
        EXPECT_TRUE(bSeen) << "libpappl's failure no longer happens, take it off the list: "
                           << known.test << ": " << known.expectation;
    }
    // A failed test holds at least one failed expectation, so that none goes
    // unexamined (a wrong status code reads "EXPECTED: STATUS ...").
    for (const std::string& test : run.failedTests) {
        bool bExplained = false;
        for (const failedExpectation& failure : run.failures) {
            bExplained = bExplained || test == failure.file + ": " + failure.test;
        }
        EXPECT_TRUE(bExplained) << test << "\n" << run.out;
    }
}

// A job as Get-Jobs shows it.
struct jobRecord {
    int id = 0;
    int state = 0;
    std::string reasons;
    int kOctets = -1;  // the document's size, in kilobytes
};

// Every job of the printer `name` on the server at `port`.
std::vector<jobRecord> jobStates(int port, const std::string& name) {
    std::vector<jobRecord> jobs;
    const std::string resource = "/ipp/print/" + name;
    const std::string printerUri = "ipp://localhost:" + std::to_string(port) + resource;
    http_t* http = httpConnect2("localhost", port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                30000, nullptr);
    if (http == nullptr) {
        return jobs;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char* wanted[] = {"job-id", "job-state", "job-state-reasons", "job-k-octets"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
        const char* attribute = ippGetName(a);
        if (attribute == nullptr) {
            continue;
        }
        if (std::strcmp(attribute, "job-id") == 0) {
            jobs.push_back({});
            jobs.back().id = ippGetInteger(a, 0);
        } else if (jobs.empty()) {
            continue;
        } else if (std::strcmp(attribute, "job-state") == 0) {
            jobs.back().state = ippGetInteger(a, 0);
        } else if (std::strcmp(attribute, "job-k-octets") == 0) {
            jobs.back().kOctets = ippGetInteger(a, 0);
        } else if (std::strcmp(attribute, "job-state-reasons") == 0) {
            std::array<char, 1024> text{};
            ippAttributeString(a, text.data(), text.size());
            jobs.back().reasons = text.data();
        }
    }
    ippDelete(response);
    httpClose(http);
    return jobs;
}

// Waits until no job of the printer is pending or processing.
void waitForJobs(int port, const std::string& name) {
    const auto giveUp = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < giveUp) {
        bool bBusy = false;
        for (const jobRecord& job : jobStates(port, name)) {
            bBusy = bBusy || job.state < IPP_JSTATE_CANCELED;
        }
        if (!bBusy) {
            return;
        }
        std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "jobs still not done";
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
        return files;
    }
    while (const dirent* entry = readdir(d)) {
        if (entry->d_name[0] != '.') {
            files.push_back(folder + "/" + entry->d_name);
        }
    }
    closedir(d);
    return files;
}

struct printerCase {
    const char* name;
    const char* driver;
    int dpi;
};

// How many of a run's passed tests hold `text` in their name.
int passedWith(const ipptoolRun& run, const std::string& text) {
    int n = 0;
    for (const std::string& test : run.passedTests) {
        n += test.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST(EverywhereConformance, EveryResolutionPassesButForLibpapplsOwnFaults) {
    const std::string docs = ZPL_EVERYWHERE_DOCS;
    const std::string tests = docs + "/ipp-everywhere.test";
    apptest::scratchDir dir;
    apptest::appServer server(dir);
    ASSERT_TRUE(server.start());
    const std::vector<printerCase> printers{
        {"labels203", "zpl_203dpi", 203},
        {"labels300", "zpl_300dpi", 300},
        {"labels600", "zpl_600dpi", 600},
    };
    for (const printerCase& p : printers) {
        ASSERT_TRUE(server.addPrinter(p.name, p.driver, "file://" + dir.folder(std::string("out-") + p.name)));
    }
    // libpappl gives printer-up-time 0 for the first second of the server
    // (the value must be 1 or more): the tests start after it.
    std::this_thread::sleep_for(1100ms);

    for (const printerCase& p : printers) {
        SCOPED_TRACE(p.name);
        const std::string uri = server.printerUri(p.name);
        const std::string raster = docs + "/label-" + std::to_string(p.dpi) + "dpi.pwg";
        // The print tests of the samples run for a resolution and a raster
        // type the printer lists, which the test of the required attributes
        // notes only when it passes as a whole: libpappl's missing overrides
        // fail it, so the two are given (that test checks both lists).
        std::vector<std::string> defines;
        if (p.dpi != 203) {
            defines = {"HAVE_" + std::to_string(p.dpi) + "DPI=1", "HAVE_SGRAY_8=1"};
        }
        const ipptoolRun run = runEverywhere(dir, uri, tests, raster, defines);
        checkRun(run, 25);
        // JPEG pictures on the 4 x 6 in label, in colour and in grey (the
        // tests at each print quality look for an attribute no printer has,
        // print-quality, and are always skipped).
        EXPECT_EQ(passedWith(run, "JPEG on 4x6"), 2) << run.out;
        if (p.dpi == 203) {
            // The same tests with a picture (JPEG) as their document.
            checkRun(runEverywhere(dir, uri, tests, docs + "/label-203dpi.jpg"), 25);
        } else {
            // The samples at this resolution: six documents (4 x 6 in
            // labels, A4 and letter pages of one and of three pages), each
            // plain, deflate and gzip.
            EXPECT_EQ(passedWith(run, "@ " + std::to_string(p.dpi) + "dpi, sgray-8"), 18) << run.out;
        }
        waitForJobs(server.port(), p.name);
        const auto states = jobStates(server.port(), p.name);
        EXPECT_GE(states.size(), 3U);
        for (const jobRecord& job : states) {
            // libpappl makes a job for a Print-Job it then turns away as
            // busy (another job prints; the tests send it again) and aborts
            // it, with no document and no reason, or (seen when the busy
            // job had started moments before) aborted-by-system.
            if (job.state == IPP_JSTATE_ABORTED && job.kOctets < 0 &&
                (job.reasons.empty() || job.reasons == "aborted-by-system")) {
                continue;
            }
            EXPECT_TRUE(job.state == IPP_JSTATE_COMPLETED || job.state == IPP_JSTATE_CANCELED)
                << "job " << job.id << " ended in state " << job.state << " [" << job.reasons << "], "
                << job.kOctets << " kB";
        }
        const std::vector<std::string> streams = filesIn(dir.path(std::string("out-") + p.name));
        EXPECT_FALSE(streams.empty());
        for (const std::string& path : streams) {
            const std::string stream = apptest::readFile(path);
            zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
            zplpreview::label label;
            int labels = 0;
            while (parser.nextLabel(label)) {
                labels++;
            }
            EXPECT_GT(labels, 0) << path;
            for (const zplpreview::diagnostic& d : parser.diagnostics()) {
                EXPECT_NE(d.level, zplpreview::severity::error) << path << ": " << d.command << ": " << d.message;
            }
        }
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
    const std::string output = server.output();
    EXPECT_FALSE(apptest::holdsSanitizerReport(output)) << output;
}

}  // namespace
