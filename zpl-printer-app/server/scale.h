// Many printers and many clients on one server: what the application adds
// to libpappl's listeners and memory use so that a burst of jobs to every
// printer at once is taken whole, answered in time and leaves the server as
// small as before.
#ifndef ZPL_PRINTER_APP_SCALE_H
#define ZPL_PRINTER_APP_SCALE_H

#include <atomic>
#include <cstdint>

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

// The malloc arenas the server's threads share. glibc gives threads up to
// eight arenas a core; each keeps what its threads freed. After a hundred
// printers' PDF jobs at once (a hundred job threads, each rendering a
// label) the server kept 280 MiB where it had used 30 before the burst,
// and trimming handed back little of it; with four arenas it comes back
// to about 40 MiB, and the burst peaks lower (about 270 MiB against 500).
// Two arenas do as well for memory, with the jobs a little slower.
inline constexpr int kMallocArenas = 4;

// Limits the arenas; called before libpappl starts its threads.
void limitMallocArenas();

// How often the server hands the memory that malloc keeps free back to the
// system, in seconds.
inline constexpr int kMemoryTrimSeconds = 5;

// From now on, every kMemoryTrimSeconds: after a burst the memory its
// threads freed is kept by malloc in their arenas (hundreds of MiB after a
// hundred printers' jobs) until it is handed back.
void startMemoryTrim(pappl_system_t* system);

// The shortest time between two saves of the state while the server runs,
// in milliseconds.
inline constexpr int64_t kStateSaveGapMs = 1000;

// The state saved at most once a second while jobs run. libpappl's main
// loop saves the whole state (every printer and every job it keeps) after
// each change, and takes no connection meanwhile: with five jobs arriving
// at each of a hundred printers it saved hundreds of times, and clients
// waited seconds for an answer. Changes of jobs and of the printers' state
// that come within a second of a save, while jobs still run, are saved
// together a second after it; a change of settings (a printer added,
// deleted or set up), and the change that leaves no job running, are saved
// at once, with all before them. So a stop saves every job as it ended; a
// kill may lose the changes of the last second while jobs run.
class stateSaves {
   public:
    // From now on the changes of `system` are saved by `save` (with `data`);
    // libpappl's events are also told to `events` (with `eventData`) when
    // given (libpappl has one event callback).
    void start(pappl_system_t* system, pappl_save_cb_t save, void* data, pappl_event_cb_t events = nullptr,
               void* eventData = nullptr);

   private:
    static bool changed(pappl_system_t* system, void* self);
    static bool due(pappl_system_t* system, void* self);
    static void noticed(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event,
                        void* self);
    bool saveNow(pappl_system_t* system);

    pappl_save_cb_t save_ = nullptr;
    void* data_ = nullptr;
    pappl_event_cb_t events_ = nullptr;
    void* eventData_ = nullptr;
    std::atomic<int64_t> lastSaveMs_{0};
    std::atomic<bool> bPending_{false};
    std::atomic<bool> bSettings_{false};  // settings changed since the last save
};

#endif  // ZPL_PRINTER_APP_SCALE_H
