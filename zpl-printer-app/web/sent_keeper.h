// Keeps the copies of the jobs' printer streams for the Sent Labels page
// away from the jobs: a job hands its copy over and ends, and one worker
// thread writes it, reads its labels and draws their pictures.
//
// Bounds: at most `maxWaiting` copies wait (each at most kMaxSentBytes);
// when that many wait, or the worker is not running, the job's own thread
// keeps its copy, as it did before the worker. stop() keeps the copies
// still waiting and ends the worker; it runs before the system is deleted
// (a failure is logged with the system while there is one, on standard
// error after).
#ifndef ZPL_PRINTER_APP_SENT_KEEPER_H
#define ZPL_PRINTER_APP_SENT_KEEPER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "server/app_mutex.h"
#include "server/pappl_include.h"
#include "server/thread_safety.h"
#include "web/sent_labels.h"

// One job's copy and what keeping it needs (nothing of libpappl's).
struct sentWork {
    std::string folder;
    sentJob job;
    streamCopy copy;
    unsigned dpi = 203;
};

class sentKeeper {
   public:
    // How a copy is kept: keepSentJob's result (false with `error`).
    using keepFunction = std::function<bool(const sentWork& work, std::string* error)>;

    explicit sentKeeper(std::size_t maxWaiting = 4, keepFunction keep = keepSentWork);
    ~sentKeeper();
    sentKeeper(const sentKeeper&) = delete;
    sentKeeper& operator=(const sentKeeper&) = delete;

    // Starts the worker; failures are logged with `system` (may be null).
    void start(pappl_system_t* system) EXCLUDES(mutex_);
    // Keeps what waits, ends the worker and forgets the system.
    void stop() EXCLUDES(mutex_);

    // Hands `work` over: true when the worker keeps it, false when it was
    // kept here, on the caller's thread, before returning.
    bool keep(sentWork work) EXCLUDES(mutex_);

    // keepSentJob with kKeptJobs jobs kept.
    static bool keepSentWork(const sentWork& work, std::string* error);

   private:
    void run() EXCLUDES(mutex_);
    void keepNow(const sentWork& work) EXCLUDES(mutex_);

    const std::size_t maxWaiting_;
    const keepFunction keep_;
    std::thread thread_;  // started and joined by start() and stop() only

    appMutex mutex_;
    std::condition_variable wake_;  // work waits, or stop
    pappl_system_t* system_ GUARDED_BY(mutex_) = nullptr;
    std::deque<sentWork> waiting_ GUARDED_BY(mutex_);
    bool bRunning_ GUARDED_BY(mutex_) = false;
    bool bStop_ GUARDED_BY(mutex_) = false;
};

#endif  // ZPL_PRINTER_APP_SENT_KEEPER_H
