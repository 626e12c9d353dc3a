// Which thread prints which job. libpappl 1.3.1 can start the same job on
// two threads at once (seen when a held job is released while another job
// arrives): both would then share the job's driver data, and one would free
// it under the other. The first thread to claim a job prints it; a second
// one waits until the first is done (at most a minute), so that libpappl's
// own ending of the second start does not overlap the printing, and is
// then turned away, having touched nothing of the job's.
#ifndef ZPL_PRINTER_APP_JOB_CLAIMS_H
#define ZPL_PRINTER_APP_JOB_CLAIMS_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class jobClaims {
   public:
    // True when the calling thread now holds job `id` (or held it already);
    // false, once the thread holding it has given it up, for another.
    bool claim(int id);
    // Whether the calling thread holds job `id`.
    bool holds(int id) const;
    // Gives job `id` up; true when the calling thread held it.
    bool release(int id);

   private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<int, std::thread::id> owners_;
};

#endif  // ZPL_PRINTER_APP_JOB_CLAIMS_H
