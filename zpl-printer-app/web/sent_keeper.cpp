/*
 * Passes work from job threads to one worker through a bounded queue, or keeps it on the caller's
 * thread when the queue cannot take it. The mutex guards the queue, the flags and the system
 * pointer. It is released while a copy is being kept, so jobs can queue more meanwhile.
 */
#include "web/sent_keeper.h"

#include <cstdio>
#include <utility>

sentKeeper::sentKeeper(std::size_t maxWaiting, keepFunction keep)
    : maxWaiting_(maxWaiting), keep_(std::move(keep)) {}

sentKeeper::~sentKeeper() {
    stop();
}

bool sentKeeper::keepSentWork(const sentWork& work, std::string* error) {
    return keepSentJob(work.folder, work.job, work.copy, kKeptJobs, work.dpi, error);
}

void sentKeeper::start(pappl_system_t* system) {
    const appLock lock(mutex_);
    system_ = system;
    if (bRunning_) {
        return;
    }
    bRunning_ = true;
    bStop_ = false;
    thread_ = std::thread([this] { run(); });
}

void sentKeeper::stop() {
    {
        const appLock lock(mutex_);
        if (!bRunning_) {
            system_ = nullptr;
            return;
        }
        bStop_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, which run() needs to empty the queue. system_ is cleared only
    // afterwards, so failures during the drain still reach its log.
    thread_.join();
    const appLock lock(mutex_);
    bRunning_ = false;
    system_ = nullptr;
}

bool sentKeeper::keep(sentWork work) {
    {
        const appLock lock(mutex_);
        if (bRunning_ && !bStop_ && waiting_.size() < maxWaiting_) {
            waiting_.push_back(std::move(work));
            wake_.notify_one();
            return true;
        }
    }
    keepNow(work);
    return false;
}

void sentKeeper::keepNow(const sentWork& work) {
    std::string error;
    if (keep_(work, &error)) {
        return;
    }
    const appLock lock(mutex_);
    if (system_ != nullptr) {
        papplLog(system_, PAPPL_LOGLEVEL_WARN, "Job %d: the copy of the labels sent is not kept: %s",
                 work.job.jobId, error.c_str());
    } else {
        std::fprintf(stderr, "Job %d: the copy of the labels sent is not kept: %s\n", work.job.jobId,
                     error.c_str());
    }
}

void sentKeeper::run() {
    appLock lock(mutex_);
    for (;;) {
        while (waiting_.empty() && !bStop_) {
            lock.wait(wake_);
        }
        // The queue is empty here only on a stop, so copies still waiting are kept before the
        // worker ends.
        if (waiting_.empty()) {
            return;
        }
        sentWork work = std::move(waiting_.front());
        waiting_.pop_front();
        // keepNow() takes the mutex itself to log a failure, so holding it here would deadlock.
        lock.unlock();
        keepNow(work);
        lock.lock();
    }
}
