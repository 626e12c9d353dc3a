// Every job of libpappl through the printers' job gate (job_gate.h).
//
// libpappl 1.3.1 starts a job's thread at its function _papplJobProcess,
// which it exports and whose address it takes through its global offset
// table; it prints a PWG or Apple raster document in the request's own
// thread as the document arrives (_papplJobCopyDocumentData, which it calls
// through its procedure linkage table), and turns the request away with
// "Currently printing another job" while the printer is busy; it releases a
// held job in papplJobRelease. The program's definitions below are the ones
// libpappl reaches, and each hands on to libpappl's own (found past the
// program): a job thread once through the gate, with the oldest job that
// waits; a raster document once through the gate (it waits its turn in
// place of being turned away), after the jobs that came before it; a
// release once the job's new place in the line is noted.
//
// A libpappl linked so that its own calls stay inside it would bypass all
// this: jobGateFault() reads libpappl's relocations at start, and each job
// callback asks jobCameThroughGate() before it prints.
#include "jobs/job_thread.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "jobs/interposition_check.h"
#include "jobs/job_failure.h"
#include "jobs/job_gate.h"
#include "server/printers.h"
#include "server/system.h"

namespace {

using jobProcessFunction = void* (*)(pappl_job_t*);
using copyDocumentFunction = void (*)(pappl_client_t*, pappl_job_t*);
using releaseFunction = bool (*)(pappl_job_t*, const char*);

constexpr const char* kJobProcess = "_papplJobProcess";
constexpr const char* kCopyDocument = "_papplJobCopyDocumentData";

jobProcessFunction libpapplJobProcess() {
    static const auto function = reinterpret_cast<jobProcessFunction>(dlsym(RTLD_NEXT, kJobProcess));
    return function;
}

copyDocumentFunction libpapplCopyDocument() {
    static const auto function =
        reinterpret_cast<copyDocumentFunction>(dlsym(RTLD_NEXT, kCopyDocument));
    return function;
}

releaseFunction libpapplRelease() {
    static const auto function = reinterpret_cast<releaseFunction>(dlsym(RTLD_NEXT, "papplJobRelease"));
    return function;
}

void collectWaiting(pappl_job_t* job, void* context) {
    if (papplJobGetState(job) == IPP_JSTATE_PENDING) {
        static_cast<std::vector<int>*>(context)->push_back(papplJobGetID(job));
    }
}

// The printer's jobs that wait to be printed (not held, not printing).
std::vector<int> waitingJobs(pappl_printer_t* printer) {
    std::vector<int> waiting;
    papplPrinterIterateActiveJobs(printer, collectWaiting, &waiting, 1, 0);
    return waiting;
}

// The job a thread started for job `jobId` prints once through the gate:
// its own when libpappl marked it processing before it started the thread
// (a libpappl without the race does so, and then starts no other thread
// for the printer), otherwise the oldest that waits; 0 for none.
int chooseJob(const appContext* app, pappl_printer_t* printer, int jobId) {
    pappl_job_t* own = papplPrinterFindJob(printer, jobId);
    if (own != nullptr && papplJobGetState(own) == IPP_JSTATE_PROCESSING) {
        return jobId;
    }
    return app->arrivals.oldest(papplPrinterGetID(printer), waitingJobs(printer));
}

// libpappl's processing of job `jobId` of `printer`, in this thread.
void processJob(pappl_printer_t* printer, int jobId, int startedFor) {
    pappl_job_t* job = papplPrinterFindJob(printer, jobId);
    // Looked at again just before libpappl takes it: a job cancelled since
    // it was chosen is left as it is (libpappl would mark it processing).
    if (job == nullptr || papplJobGetState(job) != IPP_JSTATE_PENDING) {
        return;
    }
    if (jobId != startedFor) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Printed before job %d, which came later", startedFor);
    }
    libpapplJobProcess()(job);
}

// Prints, in this thread, the printer's waiting jobs that came before job
// `jobId` (a raster document about to be printed as it arrives), oldest
// first.
void printOlderJobs(const appContext* app, pappl_printer_t* printer, int jobId) {
    const int printerId = papplPrinterGetID(printer);
    std::vector<int> waiting = waitingJobs(printer);
    // Each job printed leaves the line: at most as many rounds as jobs now.
    for (std::size_t round = waiting.size(); round > 0; round--) {
        waiting.push_back(jobId);
        const int oldest = app->arrivals.oldest(printerId, waiting);
        if (oldest == jobId || oldest == 0) {
            return;
        }
        processJob(printer, oldest, jobId);
        waiting = waitingJobs(printer);
    }
}

bool isRaster(const char* format) {
    return format != nullptr &&
           (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" void* _papplJobProcess(pappl_job_t* job) {
    const jobProcessFunction process = libpapplJobProcess();
    if (process == nullptr) {
        return nullptr;
    }
    pappl_printer_t* printer = papplJobGetPrinter(job);
    appContext* app = appOfPrinter(printer);
    if (app == nullptr) {
        return process(job);
    }
    pappl_system_t* system = papplPrinterGetSystem(printer);
    const int printerId = papplPrinterGetID(printer);
    const int jobId = papplJobGetID(job);
    const gatePass pass = app->gate.pass(
        printerId, [&] { return chooseJob(app, printer, jobId); },
        [&](int chosen) { processJob(printer, chosen, jobId); },
        [&] {
            papplLogJob(
                job, PAPPL_LOGLEVEL_DEBUG,
                "Another job of the printer is still printing or ending: this job waits for it");
        });
    switch (pass) {
        case gatePass::ran:
        case gatePass::closed:  // the server stops
            break;
        case gatePass::notWaiting:
            papplLog(system, PAPPL_LOGLEVEL_DEBUG,
                     "The thread started for job %d of printer %d found no job waiting: it ends", jobId,
                     printerId);
            break;
        case gatePass::timedOut:
            papplLog(system, PAPPL_LOGLEVEL_DEBUG,
                     "Job %d of printer %d waits on: the printer is still busy with another job",
                     jobId, printerId);
            break;
    }
    return nullptr;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job) {
    const copyDocumentFunction copy = libpapplCopyDocument();
    if (copy == nullptr) {
        return;
    }
    pappl_printer_t* printer = papplJobGetPrinter(job);
    appContext* app = appOfPrinter(printer);
    if (app == nullptr || !isRaster(papplJobGetFormat(job))) {
        copy(client, job);
        return;
    }
    const int jobId = papplJobGetID(job);
    bool bCopied = false;
    app->gate.pass(
        papplPrinterGetID(printer), [&] { return jobId; },
        [&](int /*chosen*/) {
            printOlderJobs(app, printer, jobId);
            copy(client, job);
            bCopied = true;
        },
        [&] {
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                        "The printer is busy with another job: this raster document waits for it");
        });
    if (!bCopied) {
        // The printer stayed busy past the gate's wait (libpappl answers
        // so) or the server stops.
        copy(client, job);
    }
}

extern "C" bool papplJobRelease(pappl_job_t* job, const char* username) {
    const releaseFunction release = libpapplRelease();
    if (release == nullptr) {
        return false;
    }
    pappl_printer_t* printer = papplJobGetPrinter(job);
    appContext* app = appOfPrinter(printer);
    if (app != nullptr && papplJobGetState(job) == IPP_JSTATE_HELD) {
        app->arrivals.arrived(papplPrinterGetID(printer), papplJobGetID(job));
    }
    return release(job, username);
}

std::string jobGateFault() {
    const jobProcessFunction theirs = libpapplJobProcess();
    if (theirs == nullptr || libpapplCopyDocument() == nullptr || libpapplRelease() == nullptr) {
        return "libpappl has no _papplJobProcess, _papplJobCopyDocumentData or papplJobRelease to "
               "hand jobs on to";
    }
    if (!libraryUsesProgramsDefinition(reinterpret_cast<const void*>(theirs), kJobProcess,
                                       reinterpret_cast<const void*>(&_papplJobProcess))) {
        return "libpappl starts its job threads at its own _papplJobProcess, not at this program's "
               "(it was linked to call its own functions directly)";
    }
    if (!libraryUsesProgramsDefinition(reinterpret_cast<const void*>(libpapplCopyDocument()),
                                       kCopyDocument,
                                       reinterpret_cast<const void*>(&_papplJobCopyDocumentData)) ||
        !libraryUsesProgramsDefinition(reinterpret_cast<const void*>(libpapplRelease()),
                                       "papplJobRelease",
                                       reinterpret_cast<const void*>(&papplJobRelease))) {
        return "libpappl copies raster documents or releases held jobs in its own functions, not "
               "this program's (it was linked to call its own functions directly)";
    }
    return {};
}

bool jobCameThroughGate(pappl_job_t* job) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const appContext* app = appOfPrinter(printer);
    if (app != nullptr && app->gate.holds(papplPrinterGetID(printer))) {
        return true;
    }
    failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
            "The job was started outside the application's job gate (by a libpappl it was not "
            "built for): it is not printed, so that it cannot print twice or into another job");
    return false;
}
