#include "job_claims.h"

bool jobClaims::claim(int id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto [at, bNew] = owners_.emplace(id, std::this_thread::get_id());
    return bNew || at->second == std::this_thread::get_id();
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
    return true;
}
