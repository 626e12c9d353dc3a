/*
 * Keeps a mutex-guarded set of printer ids: setting or clearing one twice changes nothing, and an
 * unknown id reads false.
 */
#include "device/connection_notes.h"

void connectionNotes::setDownloadOpen(int printerId, bool bOpen) {
    const appLock lock(mutex_);
    if (bOpen) {
        openDownloads_.insert(printerId);
    } else {
        openDownloads_.erase(printerId);
    }
}

bool connectionNotes::downloadOpen(int printerId) const {
    const appLock lock(mutex_);
    return openDownloads_.count(printerId) != 0;
}
