// One printer's status poll without the printer: what its answers (or
// their absence) mean and when it is asked next. No thread, no clock of
// its own: the poller hands in the time of each poll, so that tests run
// many polls in no time.
//
// A printer that answers is asked every `interval`. One that does not is
// asked less and less often: the wait doubles with each poll in a row
// without a usable answer, up to kLongestWait, and is `interval` again at
// its first answer. It is shown offline once pollTracker's few polls went
// unanswered (printers may be silent while media or ribbon is out or the
// head is open).
#ifndef ZPL_PRINTER_APP_STATUS_POLL_SCHEDULE_H
#define ZPL_PRINTER_APP_STATUS_POLL_SCHEDULE_H

#include <chrono>
#include <cstdint>

#include "printer_state.h"

inline constexpr std::chrono::milliseconds kLongestWait{60000};

class pollSchedule {
   public:
    using timePoint = std::chrono::steady_clock::time_point;

    explicit pollSchedule(std::chrono::milliseconds interval) : interval_(interval) {}

    // The answers one poll read at `now` (nothing read: an empty scan).
    void record(const printerstatus::answerScan& scan, timePoint now);
    // A poll that could not ask (no connection) at `now`.
    void missed(timePoint now);
    // A poll skipped at `now` because the device is a job's: asked again
    // one interval later, the count of unanswered polls kept.
    void skipped(timePoint now);

    timePoint due() const { return due_; }
    uint32_t unanswered() const { return unanswered_; }
    const printerstatus::pollTracker& tracker() const { return tracker_; }

   private:
    void scheduleAfter(timePoint now);

    std::chrono::milliseconds interval_;
    printerstatus::pollTracker tracker_;
    uint32_t unanswered_ = 0;  // polls in a row without a usable answer
    timePoint due_{};
};

#endif  // ZPL_PRINTER_APP_STATUS_POLL_SCHEDULE_H
