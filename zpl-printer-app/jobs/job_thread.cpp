// Every job thread of libpappl through the printers' job gate (job_gate.h).
//
// libpappl starts a job's thread at its function _papplJobProcess, which it
// exports and whose address it takes through its global offset table: the
// program's definition below is the one the threads start at, and it hands
// the job to libpappl's own once through the gate. main() checks at start
// that the threads do start here (jobThreadsGated()).
#include "jobs/job_thread.h"

#include <dlfcn.h>

#include "server/printers.h"
#include "server/system.h"
#include "jobs/job_gate.h"

namespace {

using jobProcessFunction = void* (*)(pappl_job_t*);

jobProcessFunction libpapplJobProcess() {
    static const auto function =
        reinterpret_cast<jobProcessFunction>(dlsym(RTLD_NEXT, "_papplJobProcess"));
    return function;
}

// Job `jobId` of printer `printerId` if it still waits to be printed.
pappl_job_t* waitingJob(pappl_system_t* system, int printerId, int jobId) {
    pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
    pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, jobId) : nullptr;
    return job != nullptr && papplJobGetState(job) == IPP_JSTATE_PENDING ? job : nullptr;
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
    pappl_job_t* waiting = nullptr;
    void* result = nullptr;
    const gatePass pass = app->gate.pass(
        printerId, [&] { return (waiting = waitingJob(system, printerId, jobId)) != nullptr; },
        [&] { result = process(waiting); },
        [&] {
            papplLogJob(
                job, PAPPL_LOGLEVEL_DEBUG,
                "Another job of the printer is still printing or ending: this job waits for it");
        });
    switch (pass) {
        case gatePass::ran:
            break;
        case gatePass::notWaiting:
            papplLog(system, PAPPL_LOGLEVEL_DEBUG,
                     "Job %d of printer %d was started a second time or is no longer waiting: this "
                     "start ends",
                     jobId, printerId);
            break;
        case gatePass::closed:
            break;  // the server stops
        case gatePass::timedOut:
            papplLog(system, PAPPL_LOGLEVEL_DEBUG,
                     "Job %d of printer %d waits on: the printer is still busy with another job",
                     jobId, printerId);
            break;
    }
    return result;
}

bool jobThreadsGated() {
    return dlsym(RTLD_DEFAULT, "_papplJobProcess") == reinterpret_cast<void*>(&_papplJobProcess) &&
           libpapplJobProcess() != nullptr;
}
