// Job ids never given twice, across restarts and kills.
//
// libpappl keeps each printer's next job id in its state file, which it
// writes some time after a change: a server killed in between starts again
// at an id it already gave. The application keeps its own small file
// (beside the state file, "printer ID next N" a line): the ids a printer
// may give are reserved there a block at a time before they are given, so
// that a restart goes on past every id a job had (a restart may skip up to
// a block of ids, never reuse one).
#ifndef ZPL_PRINTER_APP_JOB_IDS_H
#define ZPL_PRINTER_APP_JOB_IDS_H

#include <map>
#include <string>

#include "server/app_mutex.h"

class jobIdReserve {
   public:
    static constexpr int kBlock = 100;

    // Reads the reservations in `path` (none when it is missing or not
    // ours); later reservations are written there.
    explicit jobIdReserve(std::string path);
    jobIdReserve(const jobIdReserve&) = delete;
    jobIdReserve& operator=(const jobIdReserve&) = delete;

    // The first id printer `printerId` has not reserved (1 when none is).
    int reservedEnd(int printerId) const EXCLUDES(mutex_);
    // Printer `printerId` gives job id `jobId`: when it reaches the end of
    // the reserved block, the next block is reserved (written durably)
    // first. False when the file cannot be written.
    bool give(int printerId, int jobId) EXCLUDES(mutex_);

   private:
    bool write() const REQUIRES(mutex_);

    const std::string path_;
    mutable appMutex mutex_;
    std::map<int, int> end_ GUARDED_BY(mutex_);  // printer -> first id not reserved
};

// The text of the file, and back.
std::string formatJobIds(const std::map<int, int>& ends);
std::map<int, int> parseJobIds(const std::string& text);

#endif  // ZPL_PRINTER_APP_JOB_IDS_H
