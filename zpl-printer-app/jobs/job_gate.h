// One job at a time on each printer, the oldest waiting job first,
// whatever libpappl's scheduler does.
//
// libpappl 1.3.1 marks a printer busy only once a job's thread has begun,
// so when a job ends (and its thread looks for the next) while a request
// also looks (a new or released job), both can start a thread: for two
// jobs, or twice for the same one. Both threads then share the printer's
// device, the first to end closes it under the other (the server crashes),
// and two jobs' labels interleave. It also starts the newest waiting job
// first. Every job thread, and every raster document libpappl prints as it
// arrives, passes this gate before libpappl touches anything of the job:
// one at a time on a printer, in the order they came to the gate, and a job
// thread, once its turn comes, prints the oldest job that waits then (not
// necessarily the one it was started for; none when no job waits: another
// thread printed it, it was held or cancelled).
//
// A thread gives up waiting after `kGateWait`: its job still waits, and the
// thread that prints meanwhile starts another when it ends.
#ifndef ZPL_PRINTER_APP_JOB_GATE_H
#define ZPL_PRINTER_APP_JOB_GATE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "server/app_mutex.h"

inline constexpr std::chrono::seconds kGateWait{60};

enum class gatePass {
    ran,         // a job was chosen and `process` ran
    notWaiting,  // no job waited: nothing ran
    timedOut,    // the printer stayed busy: nothing ran
    closed,      // the application is stopping: nothing ran
};

class printerJobGate {
   public:
    printerJobGate() = default;
    // Ends the waits, and waits (up to `kGateWait`) for the threads still
    // passing to leave.
    ~printerJobGate();
    printerJobGate(const printerJobGate&) = delete;
    printerJobGate& operator=(const printerJobGate&) = delete;

    // Waits (up to `wait`) for this thread's turn on printer `printerId`
    // (turns go one at a time, in the order the threads arrived), then,
    // holding it, asks `choose` for the job to print (0: none) and runs
    // `process` with it. `waited` is told, once, when the thread arrived
    // while another held the printer or waited before it.
    gatePass pass(int printerId, const std::function<int()>& choose,
                  const std::function<void(int jobId)>& process, const std::function<void()>& waited = {},
                  std::chrono::milliseconds wait = kGateWait) EXCLUDES(mutex_);

    // Whether the calling thread holds printer `printerId`'s turn (is
    // inside `process` for it).
    bool holds(int printerId) const EXCLUDES(mutex_);

   private:
    struct printerTurns {
        uint64_t nextTicket = 0;
        std::set<uint64_t> waiting;  // tickets of the threads waiting, oldest first
        bool bHeld = false;
        std::thread::id holder;
    };

    // The turn of ticket `ticket` has come.
    bool myTurn(const printerTurns& turns, uint64_t ticket) const REQUIRES(mutex_);
    void leave(int printerId, uint64_t ticket, bool bHeld) EXCLUDES(mutex_);

    mutable appMutex mutex_;
    // A printer freed, a waiter gone, a thread left, the gate closed.
    std::condition_variable changed_;
    std::map<int, printerTurns> printers_ GUARDED_BY(mutex_);
    std::size_t nThreads_ GUARDED_BY(mutex_) = 0;  // the threads inside pass()
    bool bClosed_ GUARDED_BY(mutex_) = false;
};

// A job's start or end and a change of the printer's jobs (a cancel, a
// hold), one after the other.
//
// libpappl 1.3.1 changes a job's state without looking at it twice: as it
// starts to print the job (it marks it processing) and as it ends it (it
// marks it completed, and adds it to the printer's ended jobs). A job
// cancelled between the gate's last look at it and its start is printed all
// the same; one cancelled as it ends is ended again; either is then kept
// twice among the ended jobs (and freed twice when they are cleaned up). A
// job held in the moment of its start prints. So a change of a printer's
// jobs waits while one of them is in such a transition, until libpappl has
// made it (it tells so with a job-state or job-completed event), and a
// transition waits for a change under way. A wait ends after `kStartWait`
// whatever happens: libpappl is then left to it, with a log line.
inline constexpr std::chrono::seconds kStartWait{10};

class jobTransitions {
   public:
    // The calling thread is about to have libpappl start or end job
    // `jobId` of printer `printerId`: after a change under way, it is the
    // printer's job in transition. False when the wait timed out (the
    // transition goes on).
    bool begin(int printerId, int jobId) EXCLUDES(mutex_);
    // Job `jobId`'s transition is over: libpappl made it, or it was not
    // made after all.
    void end(int printerId, int jobId) EXCLUDES(mutex_);
    // A change of the printer's jobs is about to be made: after a
    // transition under way on another thread. False when the wait timed
    // out (the change goes on).
    bool changing(int printerId) EXCLUDES(mutex_);
    // The change is made.
    void changed(int printerId) EXCLUDES(mutex_);

   private:
    struct printerJobs {
        int moving = 0;  // the job in transition, 0 for none
        std::thread::id mover;
        int nChanging = 0;  // changes under way
    };

    mutable appMutex mutex_;
    std::condition_variable changed_;
    std::map<int, printerJobs> printers_ GUARDED_BY(mutex_);
};

// A transition for the scope (it ends at the latest with the scope).
class jobTransitionScope {
   public:
    jobTransitionScope(jobTransitions& transitions, int printerId, int jobId);
    ~jobTransitionScope() { transitions_.end(printerId_, jobId_); }
    jobTransitionScope(const jobTransitionScope&) = delete;
    jobTransitionScope& operator=(const jobTransitionScope&) = delete;
    bool waitedTooLong() const { return bTimedOut_; }

   private:
    jobTransitions& transitions_;
    int printerId_;
    int jobId_;
    bool bTimedOut_;
};

// A change for the scope.
class jobChangeScope {
   public:
    jobChangeScope(jobTransitions& transitions, int printerId);
    ~jobChangeScope() { transitions_.changed(printerId_); }
    jobChangeScope(const jobChangeScope&) = delete;
    jobChangeScope& operator=(const jobChangeScope&) = delete;
    bool waitedTooLong() const { return bTimedOut_; }

   private:
    jobTransitions& transitions_;
    int printerId_;
    bool bTimedOut_;
};

// The order in which a printer's jobs came to wait: when they were created,
// or, for a job that was held, when it was released (it then waits behind
// the jobs sent before its release). A job not told of (one loaded from
// the state file) counts as older than every job told of, by its id.
class jobArrivals {
   public:
    // Job `jobId` of printer `printerId` now waits, behind every job told of
    // before.
    void arrived(int printerId, int jobId) EXCLUDES(mutex_);
    // It ended: forgotten.
    void ended(int printerId, int jobId) EXCLUDES(mutex_);
    // The job of `waiting` (job ids of printer `printerId`) that came
    // first; 0 when `waiting` is empty.
    int oldest(int printerId, const std::vector<int>& waiting) const EXCLUDES(mutex_);

   private:
    // Jobs kept at most: past it the oldest are forgotten (jobs of printers
    // deleted while they waited are never told ended).
    static constexpr std::size_t kMaxJobs = 65536;

    mutable appMutex mutex_;
    uint64_t next_ GUARDED_BY(mutex_) = 1;
    std::map<std::pair<int, int>, uint64_t> order_ GUARDED_BY(mutex_);  // (printer, job) -> place
};

#endif  // ZPL_PRINTER_APP_JOB_GATE_H
