// A mutex the thread safety analysis knows (std::mutex carries no
// annotations in libstdc++), its scoped lock, and a condition variable
// that waits on it.
#ifndef ZPL_PRINTER_APP_STATUS_GUARDED_MUTEX_H
#define ZPL_PRINTER_APP_STATUS_GUARDED_MUTEX_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/thread_safety.h"

class CAPABILITY("mutex") guardedMutex {
   public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

   private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY guardedLock {
   public:
    explicit guardedLock(guardedMutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~guardedLock() RELEASE() = default;
    guardedLock(const guardedLock&) = delete;
    guardedLock& operator=(const guardedLock&) = delete;

    // Waits on `condition` until `deadline` (or a notify); the lock is held
    // again on return.
    void waitUntil(std::condition_variable& condition, std::chrono::steady_clock::time_point deadline) {
        condition.wait_until(lock_, deadline);
    }
    void wait(std::condition_variable& condition) { condition.wait(lock_); }

   private:
    std::unique_lock<std::mutex> lock_;
};

#endif  // ZPL_PRINTER_APP_STATUS_GUARDED_MUTEX_H
