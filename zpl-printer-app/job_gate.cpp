/*
 * Lets one thread at a time process a job for a given printer, while other printers can go on in
 * parallel. pass() waits for the printer's id to leave busy_, enters it, and leaves its removal to
 * heldGate.
 */
#include "job_gate.h"

namespace {

// Holds printer `id`'s place in `busy` for a scope, and frees it (waking
// the waiting threads) at its end, however the scope is left.
class heldGate {
   public:
    heldGate(std::mutex& mutex, std::condition_variable& freed, std::set<int>& busy, int id)
        : mutex_(mutex), freed_(freed), busy_(busy), id_(id) {}
    ~heldGate() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            busy_.erase(id_);
        }
        freed_.notify_all();
    }
    heldGate(const heldGate&) = delete;
    heldGate& operator=(const heldGate&) = delete;

   private:
    std::mutex& mutex_;
    std::condition_variable& freed_;
    std::set<int>& busy_;
    int id_;
};

}  // namespace

gatePass printerJobGate::pass(int printerId, const std::function<bool()>& stillWaiting,
                              const std::function<void()>& process, const std::function<void()>& waited,
                              std::chrono::milliseconds wait) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busy_.count(printerId) != 0 && waited) {
            // The callback runs unlocked so that it cannot hold up other threads; the wait below
            // tests busy_ again, since it may have changed meanwhile.
            lock.unlock();
            waited();
            lock.lock();
        }
        if (!freed_.wait_for(lock, wait, [&] { return busy_.count(printerId) == 0; })) {
            return gatePass::timedOut;
        }
        busy_.insert(printerId);
    }
    const heldGate held(mutex_, freed_, busy_, printerId);
    // Asked only once the place is held, as the answer may have changed during the wait.
    if (!stillWaiting()) {
        return gatePass::notWaiting;
    }
    process();
    return gatePass::ran;
}
