// A mutex the thread safety analysis knows (thread_safety.h): a class that
// owns one marks its members GUARDED_BY it and the functions that need it
// REQUIRES it, and clang's -Wthread-safety checks every use.
//
// appLock holds the mutex for its scope; its waits give the mutex up while
// they wait and hold it again on return, as a condition variable's do (the
// analysis sees it held throughout, which is what the code around a wait
// may assume).
#ifndef ZPL_PRINTER_APP_SERVER_APP_MUTEX_H
#define ZPL_PRINTER_APP_SERVER_APP_MUTEX_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/thread_safety.h"

class CAPABILITY("mutex") appMutex {
   public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

   private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY appLock {
   public:
    explicit appLock(appMutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~appLock() RELEASE() = default;
    appLock(const appLock&) = delete;
    appLock& operator=(const appLock&) = delete;

    // Waits on `changed` until told or until `deadline`; false on the
    // deadline.
    bool waitUntil(std::condition_variable& changed, std::chrono::steady_clock::time_point deadline) {
        return changed.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }
    void wait(std::condition_variable& changed) { changed.wait(lock_); }

    // Gives the mutex up for a call that must not hold it, and takes it back.
    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

   private:
    std::unique_lock<std::mutex> lock_;
};

#endif  // ZPL_PRINTER_APP_SERVER_APP_MUTEX_H
