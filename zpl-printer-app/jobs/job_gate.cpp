#include "jobs/job_gate.h"

#include <tuple>

namespace {

// A thread's time inside the gate: its ticket (or, once its turn came, the
// printer's turn) given up at the end of the scope, however it is left.
class gateVisit {
   public:
    explicit gateVisit(std::function<void(bool)> leave) : leave_(std::move(leave)) {}
    ~gateVisit() { leave_(bHeld_); }
    gateVisit(const gateVisit&) = delete;
    gateVisit& operator=(const gateVisit&) = delete;
    void held() { bHeld_ = true; }

   private:
    std::function<void(bool)> leave_;
    bool bHeld_ = false;
};

}  // namespace

printerJobGate::~printerJobGate() {
    appLock lock(mutex_);
    bClosed_ = true;
    changed_.notify_all();
    const auto giveUp = std::chrono::steady_clock::now() + kGateWait;
    while (nThreads_ != 0 && lock.waitUntil(changed_, giveUp)) {
    }
}

bool printerJobGate::myTurn(const printerTurns& turns, uint64_t ticket) const {
    return !turns.bHeld && !turns.waiting.empty() && *turns.waiting.begin() == ticket;
}

void printerJobGate::leave(int printerId, uint64_t ticket, bool bHeld) {
    {
        appLock lock(mutex_);
        printerTurns& turns = printers_[printerId];
        if (bHeld) {
            turns.bHeld = false;
            turns.holder = {};
        } else {
            turns.waiting.erase(ticket);
        }
        if (!turns.bHeld && turns.waiting.empty()) {
            printers_.erase(printerId);
        }
        nThreads_--;
    }
    changed_.notify_all();
}

gatePass printerJobGate::pass(int printerId, const std::function<int()>& choose,
                              const std::function<void(int jobId)>& process,
                              const std::function<void()>& waited, std::chrono::milliseconds wait) {
    uint64_t ticket = 0;
    bool bWaits = false;
    {
        appLock lock(mutex_);
        if (bClosed_) {
            return gatePass::closed;
        }
        nThreads_++;
        printerTurns& turns = printers_[printerId];
        ticket = turns.nextTicket++;
        turns.waiting.insert(ticket);
        bWaits = !myTurn(turns, ticket);
    }
    gateVisit visit([this, printerId, ticket](bool bHeld) { leave(printerId, ticket, bHeld); });
    if (bWaits && waited) {
        waited();
    }
    {
        appLock lock(mutex_);
        const auto giveUp = std::chrono::steady_clock::now() + wait;
        bool bTimedOut = false;
        while (!bClosed_ && !myTurn(printers_[printerId], ticket)) {
            if (!lock.waitUntil(changed_, giveUp)) {
                bTimedOut = !bClosed_ && !myTurn(printers_[printerId], ticket);
                break;
            }
        }
        if (bClosed_) {
            return gatePass::closed;
        }
        if (bTimedOut) {
            return gatePass::timedOut;
        }
        printerTurns& turns = printers_[printerId];
        turns.waiting.erase(ticket);
        turns.bHeld = true;
        turns.holder = std::this_thread::get_id();
        visit.held();
    }
    const int jobId = choose();
    if (jobId == 0) {
        return gatePass::notWaiting;
    }
    process(jobId);
    return gatePass::ran;
}

bool printerJobGate::holds(int printerId) const {
    appLock lock(mutex_);
    const auto turns = printers_.find(printerId);
    return turns != printers_.end() && turns->second.bHeld &&
           turns->second.holder == std::this_thread::get_id();
}

void jobArrivals::arrived(int printerId, int jobId) {
    appLock lock(mutex_);
    if (order_.size() >= kMaxJobs) {
        auto oldest = order_.begin();
        for (auto at = order_.begin(); at != order_.end(); ++at) {
            if (at->second < oldest->second) {
                oldest = at;
            }
        }
        order_.erase(oldest);
    }
    order_[{printerId, jobId}] = next_++;
}

void jobArrivals::ended(int printerId, int jobId) {
    appLock lock(mutex_);
    order_.erase({printerId, jobId});
}

int jobArrivals::oldest(int printerId, const std::vector<int>& waiting) const {
    appLock lock(mutex_);
    int best = 0;
    std::tuple<uint64_t, int> bestKey{};
    for (const int jobId : waiting) {
        const auto known = order_.find({printerId, jobId});
        const std::tuple<uint64_t, int> key{known != order_.end() ? known->second : 0, jobId};
        if (best == 0 || key < bestKey) {
            best = jobId;
            bestKey = key;
        }
    }
    return best;
}

bool jobTransitions::begin(int printerId, int jobId) {
    appLock lock(mutex_);
    const auto giveUp = std::chrono::steady_clock::now() + kStartWait;
    bool bInTime = true;
    while (printers_[printerId].nChanging > 0 && bInTime) {
        bInTime = lock.waitUntil(changed_, giveUp);
    }
    printerJobs& jobs = printers_[printerId];
    jobs.moving = jobId;
    jobs.mover = std::this_thread::get_id();
    return bInTime || jobs.nChanging == 0;
}

void jobTransitions::end(int printerId, int jobId) {
    {
        appLock lock(mutex_);
        const auto found = printers_.find(printerId);
        if (found == printers_.end() || found->second.moving != jobId) {
            return;
        }
        found->second.moving = 0;
        found->second.mover = {};
        if (found->second.nChanging == 0) {
            printers_.erase(found);
        }
    }
    changed_.notify_all();
}

bool jobTransitions::changing(int printerId) {
    appLock lock(mutex_);
    const auto giveUp = std::chrono::steady_clock::now() + kStartWait;
    const auto movingElsewhere = [&] {
        const printerJobs& jobs = printers_[printerId];
        return jobs.moving != 0 && jobs.mover != std::this_thread::get_id();
    };
    bool bInTime = true;
    while (movingElsewhere() && bInTime) {
        bInTime = lock.waitUntil(changed_, giveUp);
    }
    printers_[printerId].nChanging++;
    return bInTime || !movingElsewhere();
}

void jobTransitions::changed(int printerId) {
    {
        appLock lock(mutex_);
        printerJobs& jobs = printers_[printerId];
        jobs.nChanging--;
        if (jobs.nChanging == 0 && jobs.moving == 0) {
            printers_.erase(printerId);
        }
    }
    changed_.notify_all();
}

jobTransitionScope::jobTransitionScope(jobTransitions& transitions, int printerId, int jobId)
    : transitions_(transitions),
      printerId_(printerId),
      jobId_(jobId),
      bTimedOut_(!transitions.begin(printerId, jobId)) {}

jobChangeScope::jobChangeScope(jobTransitions& transitions, int printerId)
    : transitions_(transitions), printerId_(printerId), bTimedOut_(!transitions.changing(printerId)) {}
