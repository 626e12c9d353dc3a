// One job at a time on each printer, whatever libpappl's scheduler does.
//
// libpappl 1.3.1 marks a printer busy only once a job's thread has begun,
// so when a job ends (and its thread looks for the next) while a request
// also looks (a new or released job), both can start a thread: for two
// jobs, or twice for the same one. Both threads then share the printer's
// device, the first to end closes it under the other (the server crashes),
// and two jobs' labels interleave. Every job thread passes this gate before
// libpappl touches anything of the job: one job thread per printer goes on
// at a time, and a thread whose job is no longer waiting when its turn
// comes (another thread printed it, it was held or cancelled) ends without
// doing anything.
//
// A thread gives up waiting after `kGateWait`: its job still waits, and the
// thread that prints meanwhile looks for it when it ends. Only a second
// start waits long; the thread of the job that ends is at its very end.
#ifndef ZPL_PRINTER_APP_JOB_GATE_H
#define ZPL_PRINTER_APP_JOB_GATE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

inline constexpr std::chrono::seconds kGateWait{60};

enum class gatePass {
    ran,         // the job was still waiting and `process` ran
    notWaiting,  // it no longer waited: nothing ran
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

    // Waits (up to `wait`) until no other thread passes the gate for
    // printer `printerId`, then, while holding it, runs `process` if
    // `stillWaiting()` (asked once the gate is held) says the job still
    // waits to be printed. `waited` is told, once, when another thread held
    // the gate on arrival.
    gatePass pass(int printerId, const std::function<bool()>& stillWaiting,
                  const std::function<void()>& process, const std::function<void()>& waited = {},
                  std::chrono::milliseconds wait = kGateWait);

   private:
    std::mutex mutex_;
    std::condition_variable freed_;  // a printer's gate freed, or the gate closed
    std::condition_variable left_;   // a thread has left
    std::set<int> busy_;             // the printers whose gate is held
    std::size_t nThreads_ = 0;       // the threads inside pass()
    bool bClosed_ = false;
};

#endif  // ZPL_PRINTER_APP_JOB_GATE_H
