// What the application remembers of each printer's connection from one
// job to the next: whether the last stream may have ended inside a graphic
// download (a connection that dropped or stalled in one, a cancel whose
// ending did not go out). A printer that keeps its parser's state across
// connections would take the next job's first bytes as graphic data; the
// next job then begins by ending the download.
#ifndef ZPL_PRINTER_APP_DEVICE_CONNECTION_NOTES_H
#define ZPL_PRINTER_APP_DEVICE_CONNECTION_NOTES_H

#include <set>

#include "server/app_mutex.h"
#include "server/thread_safety.h"

class connectionNotes {
   public:
    void setDownloadOpen(int printerId, bool bOpen) EXCLUDES(mutex_);
    bool downloadOpen(int printerId) const EXCLUDES(mutex_);

   private:
    mutable appMutex mutex_;
    std::set<int> openDownloads_ GUARDED_BY(mutex_);  // printers whose last stream may end inside one
};

#endif  // ZPL_PRINTER_APP_DEVICE_CONNECTION_NOTES_H
