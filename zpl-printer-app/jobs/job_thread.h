// Whether libpappl's job threads start in the program's own
// _papplJobProcess, which passes them through the printers' job gate
// (job_gate.h), and libpappl's own is there to hand them on to.
#ifndef ZPL_PRINTER_APP_JOB_THREAD_H
#define ZPL_PRINTER_APP_JOB_THREAD_H

bool jobThreadsGated();

#endif  // ZPL_PRINTER_APP_JOB_THREAD_H
