/*
 * Works out when a printer is polled next: each recorded poll feeds the tracker and the count of
 * unanswered polls, which sets the wait.
 */
#include "status/poll_schedule.h"

#include <algorithm>

void pollSchedule::record(const printerstatus::answerScan& scan, timePoint now) {
    tracker_.record(scan);
    if (scan.host || scan.extended) {
        unanswered_ = 0;
    } else if (unanswered_ < UINT32_MAX) {
        unanswered_++;
    }
    scheduleAfter(now);
}

void pollSchedule::missed(timePoint now) {
    record(printerstatus::answerScan{}, now);
}

void pollSchedule::skipped(timePoint now) {
    due_ = now + interval_;
}

void pollSchedule::scheduleAfter(timePoint now) {
    std::chrono::milliseconds wait = interval_;
    // From 5 s, three unanswered polls give 40 s; a fourth gives 80 s, cut to 60 s. An interval
    // above kLongestWait is kept whole.
    for (uint32_t i = 0; i < unanswered_ && wait < kLongestWait; i++) {
        wait *= 2;
    }
    due_ = now + std::min(wait, std::max(kLongestWait, interval_));
}
