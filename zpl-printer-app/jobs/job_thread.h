// Every job of libpappl through the printers' job gate (job_gate.h): its
// job threads, the raster documents it prints as they arrive, the order of
// the jobs that wait.
#ifndef ZPL_PRINTER_APP_JOB_THREAD_H
#define ZPL_PRINTER_APP_JOB_THREAD_H

#include <string>

#include "server/pappl_include.h"

struct appContext;

// Whether libpappl's jobs go through the gate: empty when they do,
// otherwise why not (for the start-up log).
std::string jobGateFault();

// Called by each job callback before it touches the job: whether the job
// is printed by a thread that came through the gate. A job that did not is
// failed with a message and the log says why; its callback returns false.
bool jobCameThroughGate(pappl_job_t* job);

// Called by a job callback as it returns to libpappl, which then ends the
// job: a cancel or hold of the printer's jobs waits until it has
// (jobTransitions, job_gate.h). jobEnding does so at the end of its scope.
void noteJobEnding(pappl_job_t* job);

class jobEnding {
   public:
    explicit jobEnding(pappl_job_t* job) : job_(job) {}
    ~jobEnding() { noteJobEnding(job_); }
    jobEnding(const jobEnding&) = delete;
    jobEnding& operator=(const jobEnding&) = delete;

   private:
    pappl_job_t* job_;
};

// libpappl's event callback, the gate's part (called with libpappl's locks
// held): a job created waits behind those before it, one marked processing
// or ended has made its transition, one that ended is forgotten.
void noteJobEvent(appContext* app, pappl_job_t* job, pappl_event_t event);

#endif  // ZPL_PRINTER_APP_JOB_THREAD_H
