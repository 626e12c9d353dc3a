/*
 * Keeps a map from job to owning thread under one mutex; release erases the entry and wakes the
 * threads waiting in claim.
 */
#include "job_claims.h"

#include <chrono>

bool jobClaims::claim(int id) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto [at, bNew] = owners_.emplace(id, std::this_thread::get_id());
    if (bNew || at->second == std::this_thread::get_id()) {
        return true;
    }
    // False follows whether the owner finished or the minute ran out: a waiter never takes the job
    // over, and needs a new claim.
    released_.wait_for(lock, std::chrono::minutes(1),
                       [&] { return owners_.find(id) == owners_.end(); });
    return false;
}

bool jobClaims::holds(int id) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto at = owners_.find(id);
    return at != owners_.end() && at->second == std::this_thread::get_id();
}

bool jobClaims::release(int id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto at = owners_.find(id);
    if (at == owners_.end() || at->second != std::this_thread::get_id()) {
        return false;
    }
    owners_.erase(at);
    released_.notify_all();
    return true;
}
