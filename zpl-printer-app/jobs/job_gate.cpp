#include "jobs/job_gate.h"

namespace {

// A thread's time inside the gate, and its hold on a printer's place once
// it has one: both given up at the end of the scope, however it is left,
// and the threads waiting told.
class gateVisit {
   public:
    gateVisit(std::mutex& mutex, std::condition_variable& freed, std::condition_variable& left,
              std::set<int>& busy, std::size_t& nThreads)
        : mutex_(mutex), freed_(freed), left_(left), busy_(busy), nThreads_(nThreads) {}
    ~gateVisit() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (bHolds_) {
                busy_.erase(id_);
            }
            nThreads_--;
        }
        freed_.notify_all();
        left_.notify_all();
    }
    gateVisit(const gateVisit&) = delete;
    gateVisit& operator=(const gateVisit&) = delete;

    // With the mutex held.
    void hold(int id) {
        busy_.insert(id);
        id_ = id;
        bHolds_ = true;
    }

   private:
    std::mutex& mutex_;
    std::condition_variable& freed_;
    std::condition_variable& left_;
    std::set<int>& busy_;
    std::size_t& nThreads_;
    int id_ = 0;
    bool bHolds_ = false;
};

}  // namespace

printerJobGate::~printerJobGate() {
    std::unique_lock<std::mutex> lock(mutex_);
    bClosed_ = true;
    freed_.notify_all();
    left_.wait_for(lock, kGateWait, [&] { return nThreads_ == 0; });
}

gatePass printerJobGate::pass(int printerId, const std::function<bool()>& stillWaiting,
                              const std::function<void()>& process,
                              const std::function<void()>& waited, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (bClosed_) {
        return gatePass::closed;
    }
    nThreads_++;
    gateVisit visit(mutex_, freed_, left_, busy_, nThreads_);
    if (busy_.count(printerId) != 0 && waited) {
        lock.unlock();
        waited();
        lock.lock();
    }
    if (!freed_.wait_for(lock, wait, [&] { return bClosed_ || busy_.count(printerId) == 0; })) {
        lock.unlock();
        return gatePass::timedOut;
    }
    if (bClosed_) {
        lock.unlock();
        return gatePass::closed;
    }
    visit.hold(printerId);
    lock.unlock();
    if (!stillWaiting()) {
        return gatePass::notWaiting;
    }
    process();
    return gatePass::ran;
}
