// Many printers and many clients on one server: what the application adds
// to libpappl's listeners and memory use so that a burst of jobs to every
// printer at once is taken whole, answered in time and leaves the server as
// small as before.
#ifndef ZPL_PRINTER_APP_SCALE_H
#define ZPL_PRINTER_APP_SCALE_H

#include "server/pappl_include.h"

// The connections that may wait on each listening socket to be taken.
// libpappl listens with a queue of 128: a burst of more clients than that
// (five jobs to each of a hundred printers) overflows it, the kernel drops
// their connection attempts and they try again a second or more later, and
// some give up.
inline constexpr int kListenBacklog = 4096;

// Gives every listening socket of the process the longer queue (a second
// listen() on a listening socket changes only its queue). Called once
// libpappl's listeners are open, before anything else listens; the number
// of sockets changed.
int lengthenListenQueues();

// How often the server hands the memory that malloc keeps free back to the
// system, in seconds.
inline constexpr int kMemoryTrimSeconds = 5;

// From now on, every kMemoryTrimSeconds: after a burst the memory its
// threads freed is kept by malloc in their arenas (hundreds of MiB after a
// hundred printers' jobs) until it is handed back.
void startMemoryTrim(pappl_system_t* system);

#endif  // ZPL_PRINTER_APP_SCALE_H
