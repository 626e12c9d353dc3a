// Every job of libpappl through the printers' job gate (job_gate.h).
//
// libpappl 1.3.1 starts a job's thread at its function _papplJobProcess,
// which it exports and whose address it takes through its global offset
// table; it prints a PWG or Apple raster document in the request's own
// thread as the document arrives (_papplJobCopyDocumentData, which it calls
// through its procedure linkage table), and turns the request away with
// "Currently printing another job" while the printer is busy; it releases a
// held job in papplJobRelease, and cancels and holds jobs in papplJobCancel,
// papplPrinterCancelAllJobs and papplJobHold. The program's definitions
// below are the ones libpappl reaches, and each hands on to libpappl's own
// (found past the program): a job thread once through the gate, with the
// oldest job that waits; a raster document once through the gate (it waits
// its turn in place of being turned away), after the jobs that came before
// it; a release once the job's new place in the line is noted; a cancel or
// a hold once no job of the printer is being started or ended
// (jobTransitions).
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
using cancelFunction = void (*)(pappl_job_t*);
using cancelAllFunction = void (*)(pappl_printer_t*);
using holdFunction = bool (*)(pappl_job_t*, const char*, const char*, time_t);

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

cancelFunction libpapplCancel() {
    static const auto function = reinterpret_cast<cancelFunction>(dlsym(RTLD_NEXT, "papplJobCancel"));
    return function;
}

cancelAllFunction libpapplCancelAll() {
    static const auto function =
        reinterpret_cast<cancelAllFunction>(dlsym(RTLD_NEXT, "papplPrinterCancelAllJobs"));
    return function;
}

holdFunction libpapplHold() {
    static const auto function = reinterpret_cast<holdFunction>(dlsym(RTLD_NEXT, "papplJobHold"));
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

void logLateStart(pappl_printer_t* printer, int jobId) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                    "Job %d starts although a cancel or hold of the printer's jobs has not ended "
                    "within %lld s",
                    jobId, static_cast<long long>(kStartWait.count()));
}

// libpappl's processing of job `jobId` of `printer`, in this thread.
void processJob(appContext* app, pappl_printer_t* printer, int jobId, int startedFor) {
    const jobTransitionScope start(app->transitions, papplPrinterGetID(printer), jobId);
    if (start.waitedTooLong()) {
        logLateStart(printer, jobId);
    }
    pappl_job_t* job = papplPrinterFindJob(printer, jobId);
    // Looked at again just before libpappl takes it: a job cancelled or
    // held since it was chosen is left as it is (libpappl would mark it
    // processing), and none is until libpappl has marked it so. The
    // thread's own job may be processing already: a libpappl that marks it
    // so before it starts the thread.
    const ipp_jstate_t state = job != nullptr ? papplJobGetState(job) : IPP_JSTATE_ABORTED;
    if (state != IPP_JSTATE_PENDING && !(state == IPP_JSTATE_PROCESSING && jobId == startedFor)) {
        return;
    }
    if (state == IPP_JSTATE_PROCESSING) {
        app->transitions.end(papplPrinterGetID(printer), jobId);  // no start to wait for
    }
    if (jobId != startedFor) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Printed before job %d, which came later", startedFor);
    }
    libpapplJobProcess()(job);
}

// Prints, in this thread, the printer's waiting jobs that came before job
// `jobId` (a raster document about to be printed as it arrives), oldest
// first.
void printOlderJobs(appContext* app, pappl_printer_t* printer, int jobId) {
    const int printerId = papplPrinterGetID(printer);
    std::vector<int> waiting = waitingJobs(printer);
    // Each job printed leaves the line: at most as many rounds as jobs now.
    for (std::size_t round = waiting.size(); round > 0; round--) {
        waiting.push_back(jobId);
        const int oldest = app->arrivals.oldest(printerId, waiting);
        if (oldest == jobId || oldest == 0) {
            return;
        }
        processJob(app, printer, oldest, jobId);
        waiting = waitingJobs(printer);
    }
}

// A raster document that is not printed: its data is read and dropped, so
// that the connection can go on, and the client is told why.
void refuseRasterDocument(pappl_client_t* client, ipp_status_t status, const char* why) {
    httpFlush(papplClientGetHTTP(client));
    papplClientRespondIPP(client, status, "%s", why);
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
        [&](int chosen) { processJob(app, printer, chosen, jobId); },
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
    const int printerId = papplPrinterGetID(printer);
    // libpappl starts the job in here (marks it processing, then prints);
    // a job cancelled while its document waited is not brought back.
    const auto startCopy = [&] {
        const jobTransitionScope start(app->transitions, printerId, jobId);
        if (start.waitedTooLong()) {
            logLateStart(printer, jobId);
        }
        if (papplJobGetState(job) != IPP_JSTATE_HELD || papplJobIsCanceled(job)) {
            refuseRasterDocument(client, IPP_STATUS_ERROR_NOT_POSSIBLE,
                                 "The job was cancelled before its document was printed");
            return;
        }
        copy(client, job);
    };
    // The document waits for its turn as long as the printer is busy (a
    // copy outside the gate could meet another job on the device).
    pappl_system_t* system = papplPrinterGetSystem(printer);
    gatePass pass = gatePass::timedOut;
    while (pass == gatePass::timedOut && papplSystemIsRunning(system)) {
        pass = app->gate.pass(
            printerId, [&] { return jobId; },
            [&](int /*chosen*/) {
                printOlderJobs(app, printer, jobId);
                startCopy();
            },
            [&] {
                papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                            "The printer is busy with another job: this raster document waits for it");
            });
    }
    if (pass != gatePass::ran) {
        refuseRasterDocument(client, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE,
                             "The server is stopping: the document was not printed");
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

namespace {

bool hasEnded(pappl_job_t* job) {
    return papplJobGetState(job) >= IPP_JSTATE_CANCELED;
}

// A change of `printer`'s jobs, once no job of it is being started or ended.
template <class Change>
void changeJobs(pappl_printer_t* printer, const char* what, Change change) {
    appContext* app = appOfPrinter(printer);
    if (app == nullptr) {
        change();
        return;
    }
    const jobChangeScope scope(app->transitions, papplPrinterGetID(printer));
    if (scope.waitedTooLong()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "A %s goes on although a job's start or end has not been made within %lld s", what,
                        static_cast<long long>(kStartWait.count()));
    }
    change();
}

}  // namespace

extern "C" void papplJobCancel(pappl_job_t* job) {
    const cancelFunction cancel = libpapplCancel();
    if (cancel == nullptr || job == nullptr) {
        return;
    }
    // libpappl 1.3.1 ends a job that has ended already once more (and keeps
    // it twice among the ended jobs): a job that ended while the cancel
    // came (or waited) is left as it ended.
    changeJobs(papplJobGetPrinter(job), "cancel", [&] {
        if (!hasEnded(job)) {
            cancel(job);
        }
    });
}

extern "C" void papplPrinterCancelAllJobs(pappl_printer_t* printer) {
    const cancelAllFunction cancelAll = libpapplCancelAll();
    if (cancelAll == nullptr || printer == nullptr) {
        return;
    }
    changeJobs(printer, "cancel of every job", [&] { cancelAll(printer); });
}

extern "C" bool papplJobHold(pappl_job_t* job, const char* username, const char* until, time_t until_time) {
    const holdFunction hold = libpapplHold();
    if (hold == nullptr || job == nullptr) {
        return false;
    }
    bool bHeld = false;
    changeJobs(papplJobGetPrinter(job), "hold", [&] { bHeld = hold(job, username, until, until_time); });
    return bHeld;
}

void noteJobEnding(pappl_job_t* job) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    appContext* app = appOfPrinter(printer);
    if (app == nullptr) {
        return;
    }
    const int printerId = papplPrinterGetID(printer);
    const int jobId = papplJobGetID(job);
    if (!app->transitions.begin(printerId, jobId)) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                    "The job ends although a cancel or hold of the printer's jobs has not ended "
                    "within %lld s",
                    static_cast<long long>(kStartWait.count()));
    }
}

void noteJobEvent(appContext* app, pappl_job_t* job, pappl_event_t event) {
    const int printerId = papplPrinterGetID(papplJobGetPrinter(job));
    const int jobId = papplJobGetID(job);
    if ((event & PAPPL_EVENT_JOB_CREATED) != 0) {
        app->arrivals.arrived(printerId, jobId);
    }
    if ((event & (PAPPL_EVENT_JOB_STATE_CHANGED | PAPPL_EVENT_JOB_COMPLETED)) != 0) {
        // A job in transition changes state only as libpappl starts or
        // ends it: every change of it waits meanwhile.
        app->transitions.end(printerId, jobId);
    }
    if ((event & PAPPL_EVENT_JOB_COMPLETED) != 0) {
        app->arrivals.ended(printerId, jobId);
    }
}

std::string jobGateFault() {
    const jobProcessFunction theirs = libpapplJobProcess();
    if (theirs == nullptr || libpapplCopyDocument() == nullptr || libpapplRelease() == nullptr ||
        libpapplCancel() == nullptr || libpapplCancelAll() == nullptr || libpapplHold() == nullptr) {
        return "libpappl has no _papplJobProcess, _papplJobCopyDocumentData, papplJobRelease, "
               "papplJobCancel, papplPrinterCancelAllJobs or papplJobHold to hand jobs on to";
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
    if (!libraryUsesProgramsDefinition(reinterpret_cast<const void*>(libpapplCancel()), "papplJobCancel",
                                       reinterpret_cast<const void*>(&papplJobCancel)) ||
        !libraryUsesProgramsDefinition(reinterpret_cast<const void*>(libpapplCancelAll()),
                                       "papplPrinterCancelAllJobs",
                                       reinterpret_cast<const void*>(&papplPrinterCancelAllJobs)) ||
        !libraryUsesProgramsDefinition(reinterpret_cast<const void*>(libpapplHold()), "papplJobHold",
                                       reinterpret_cast<const void*>(&papplJobHold))) {
        return "libpappl cancels or holds jobs in its own functions, not this program's (it was "
               "linked to call its own functions directly)";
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
